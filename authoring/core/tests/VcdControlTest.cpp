// The Video CD control files byte by byte: disc address arithmetic, the project's INFO and
// ENTRIES records and their folder tree, and the creator's PSD, LOT, INFO and ENTRIES for 0, 1
// and 3 play sequence descriptors.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "authoring/core/VCDTypes.h"
#include "authoring/core/VcdControl.h"
#include "authoring/core/Vcdutil.h"
#include "authoring/core/VideoCD.h"
#include "tests/support/TestSupport.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::uint8_t B(const QByteArray& a, int i) { return static_cast<std::uint8_t>(a[i]); }
std::uint32_t BE16(const QByteArray& a, int i) { return (std::uint32_t(B(a, i)) << 8) | B(a, i + 1); }

TEST(VcdTypes, AddressesAndWaitTimes) {
  const struct {
    std::int32_t lba;
    TMsf msf;
  } cases[] = {{0, {0x00, 0x02, 0x00}}, {1500, {0x00, 0x22, 0x00}}, {44850, {0x10, 0x00, 0x00}},
               {2860, {0x00, 0x40, 0x10}}, {359849, {0x79, 0x59, 0x74}}};
  for (const auto& c : cases) {
    EXPECT_EQ(LBAToMSF(c.lba), c.msf) << c.lba;
    EXPECT_EQ(MSFToLBA(c.msf), c.lba);
  }
  const std::pair<int, int> waits[] = {{0, 0}, {60, 60}, {61, 60}, {70, 61}, {2000, 254}, {2001, 255}, {-5, 0}};
  for (auto [t, code] : waits) EXPECT_EQ(EncodeWaitTime(t), code) << t;
  EXPECT_EQ(ByteToBcd(99), 0x99);
  EXPECT_EQ(BcdToByte(0x47), 47);
}

std::unique_ptr<TVideoCD> ProjectWith(int videos, std::int64_t sectors) {
  auto p = std::make_unique<TVideoCD>();
  p->NumTracks = videos + 1;
  for (int i = 0; i < videos; ++i) {
    auto v = std::make_unique<TVideoObject>();
    v->SectorCount = sectors;
    v->ProcessedFileVideoStandard = i == 1 ? QStringLiteral("NTSC") : QStringLiteral("PAL");
    p->Videos.push_back(std::move(v));
  }
  return p;
}

TEST(ProjectRecords, InfoAndEntriesOfAVideoCd) {
  auto p = ProjectWith(10, 1000);
  p->VideoCDVersion = 1;
  p->SetAlbumname(QStringLiteral("My album #1 with a long name"));
  p->NumOfVolsInAlbum = 2;
  p->AlbumSetSeqNum = 1;
  BuildVcdControlRecords(*p);
  const auto& info = p->InfoRecord;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data()), 8), "VIDEO_CD");
  EXPECT_EQ(info[8], 2);
  EXPECT_EQ(info[9], 0);
  // 16 characters, "#" is not among the allowed ones.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&info[10]), 16), "My album  1 with");
  EXPECT_EQ(info[26] * 256 + info[27], 2);
  EXPECT_EQ(info[28] * 256 + info[29], 1);
  // PAL bits: track i is bit i; video 2 is NTSC.
  EXPECT_EQ(info[30], 0xFD);
  EXPECT_EQ(info[31], 0x03);
  EXPECT_EQ(info[51], 8);
  const auto& e = p->EntriesRecord;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data()), 8), "ENTRYVCD");
  EXPECT_EQ(e[10] * 256 + e[11], 10);
  // The first entry at 00:40:10 (5 MB data track: 5 x 512 + 450 frames), then each
  // 1000 + 150 + 90 frames later.
  EXPECT_EQ(e[12], 0x02);
  EXPECT_EQ(e[13], 0x00);
  EXPECT_EQ(e[14], 0x40);
  EXPECT_EQ(e[15], 0x10);
  EXPECT_EQ(MSFToLBA({e[17], e[18], e[19]}), 2860 + 1240);
  EXPECT_EQ(e[12 + 4 * 8], 0x10);  // the ninth video is track 10
  EXPECT_EQ(e[12 + 4 * 10], 0);    // unused entries stay 0

  p->VideoCDVersion = 0;
  BuildVcdControlRecords(*p);
  EXPECT_EQ(p->InfoRecord[8], 1);
  EXPECT_EQ(p->InfoRecord[9], 1);
  EXPECT_EQ(p->EntriesRecord[9], 1);
  p->WorkMode = wmSuperVCD;
  BuildSvcdControlRecords(*p);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->InfoRecord.data()), 8), "SUPERVCD");
  EXPECT_EQ(p->InfoRecord[8], 1);
  EXPECT_EQ(p->InfoRecord[9], 0);
  EXPECT_EQ(p->EntriesRecord[8], 1);
  EXPECT_EQ(p->EntriesRecord[9], 0);

  auto one = ProjectWith(1, 10);
  BuildVcdControlRecords(*one);
  EXPECT_EQ(one->EntriesRecord[10], 0x00);
  EXPECT_EQ(one->EntriesRecord[11], 0x01);
}

TEST(ProjectRecords, TheFolderTreeAndItsErrors) {
  const std::string dir = orv::test::MakeTempDir("tree");
  auto p = ProjectWith(1, 10);
  p->CreateCDIDir = false;
  BuildVcdControlRecords(*p);
  WriteControlFileTree(*p, Q(dir + "/work"), QStringLiteral(".VCD"));
  EXPECT_EQ(orv::test::ReadFileBytes(dir + "/work/VCD/INFO.VCD").size(), 2048u);
  EXPECT_EQ(orv::test::ReadFileBytes(dir + "/work/VCD/ENTRIES.VCD").substr(0, 8), "ENTRYVCD");
  EXPECT_TRUE(QDir(Q(dir + "/work/EXT")).exists());
  EXPECT_TRUE(QDir(Q(dir + "/work/MPEGAV")).exists());
  EXPECT_FALSE(QDir(Q(dir + "/work/CDI")).exists());
  p->WorkMode = wmSuperVCD;
  p->CreateCDIDir = true;
  WriteControlFileTree(*p, Q(dir + "/s"), QStringLiteral(".SVD"));
  EXPECT_TRUE(QFile::exists(Q(dir + "/s/SVCD/INFO.SVD")));
  EXPECT_TRUE(QDir(Q(dir + "/s/MPEG2")).exists());
  EXPECT_TRUE(QDir(Q(dir + "/s/SEGMENT")).exists());
  // A control file that cannot be written is an error, not a skip.
  QDir().mkpath(Q(dir + "/bad/VCD/INFO.VCD/x"));
  p->WorkMode = wmVideoCD2;
  EXPECT_THROW(WriteControlFileTree(*p, Q(dir + "/bad"), QStringLiteral(".VCD")), EControlFileError);
  orv::test::WriteFileBytes(dir + "/file", "x");
  EXPECT_THROW(WriteControlFileTree(*p, Q(dir + "/file/sub"), QStringLiteral(".VCD")), EControlFileError);
}

TEST(ProjectRecords, VideoFileNamesOnTheDisc) {
  TVideoCD p;
  EXPECT_EQ(VideoDiscFileName(p, 1), QStringLiteral("AVSEQ01.dat"));
  EXPECT_EQ(VideoDiscFileName(p, 10), QStringLiteral("AVSEQ10.dat"));
  EXPECT_EQ(VideoDiscFileName(p, 98), QStringLiteral("AVSEQ98.dat"));
  p.WorkMode = wmSuperVCD;
  EXPECT_EQ(VideoDiscFileName(p, 2), QStringLiteral("AVSEQ02.MPG"));
}

// ---- The creator ------------------------------------------------------------------------------

class Creator : public ::testing::Test {
 protected:
  void SetUp() override {
    c.WorkFolder = Q(orv::test::MakeTempDir("creator"));
    c.Title = QStringLiteral("A title of twenty ch");
  }
  TVCDCreator c;
};

TEST_F(Creator, NoDescriptorsGiveTheEndListAlone) {
  c.WriteVCDFiles();
  EXPECT_EQ(c.PsdBytes.size(), 8);
  EXPECT_EQ(B(c.PsdBytes, 0), 0x1F);
  EXPECT_EQ(c.LotBytes.size(), 65536);
  EXPECT_EQ(BE16(c.LotBytes, 0), 0u);
  EXPECT_EQ(BE16(c.LotBytes, 2), 0u);       // the end list is list 1, at offset 0
  EXPECT_EQ(BE16(c.LotBytes, 4), 0xFFFFu);  // nothing else
  EXPECT_EQ(BE16(c.InfoBytes, 46), 8u);     // PSD size
  EXPECT_EQ(BE16(c.InfoBytes, 52), 1u);     // highest list id
  EXPECT_EQ(c.InfoBytes.mid(10, 16), QByteArray("A title of twent"));
  EXPECT_EQ(BE16(c.InfoBytes, 26), 1u);
  EXPECT_EQ(BE16(c.InfoBytes, 28), 1u);
  EXPECT_EQ(B(c.InfoBytes, 48), 0);  // no segments, no first segment address
  EXPECT_EQ(orv::test::ReadFileBytes(c.WorkFolder.toStdString() + "/VCD/PSD.VCD").size(), 8u);
  // The tree: SEGMENT first, then VCD with its four files at their places.
  ASSERT_EQ(c.RootFolder.Children.Count(), 2u);
  TVCDFSFolder* vcd = c.RootFolder.FindFolder(QStringLiteral("VCD"));
  ASSERT_TRUE(vcd);
  const int positions[] = {184, 152, 151, 150};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(vcd->Children.Item(std::size_t(i))->FilePosition, positions[i]);
    EXPECT_EQ(vcd->Children.Item(std::size_t(i))->SubheaderType, shtVCDFile);
  }
  c.DeleteFiles();
  EXPECT_FALSE(QFile::exists(c.WorkFolder + QStringLiteral("/VCD/INFO.VCD")));
}

TEST_F(Creator, OnePlayListOfASegmentAndAnEntry) {
  TVCDSegment* seg = c.AddSegment();
  seg->StillKind = 1;
  TVCDSegment* seg2 = c.AddSegment();
  seg2->Norm = 1;
  EXPECT_EQ(seg->FileName, QStringLiteral("SEGMENT/ITEM0001.DAT"));
  TVCDEntry* e = c.AddEntry();
  e->SourceFile = c.WorkFolder + QStringLiteral("/movie.mpg");
  orv::test::WriteFileBytes(e->SourceFile.toStdString(), std::string(2324 * 10, '\0'));
  EXPECT_EQ(e->TrackNumber, 2);
  auto list = std::make_unique<TVCDPlayList>();
  list->PlayItems = {seg, e, nullptr};
  list->SetWaitTime(70);
  c.Sequences.push_back(std::move(list));
  c.WriteVCDFiles();
  // 14 + 3 x 2 = 20 bytes, padded to 24, then the end list.
  ASSERT_EQ(c.PsdBytes.size(), 32);
  EXPECT_EQ(B(c.PsdBytes, 0), 0x10);
  EXPECT_EQ(B(c.PsdBytes, 1), 3);
  EXPECT_EQ(BE16(c.PsdBytes, 2), 1u);       // list id
  EXPECT_EQ(BE16(c.PsdBytes, 4), 0xFFFFu);  // no previous list
  EXPECT_EQ(BE16(c.PsdBytes, 6), 0xFFFFu);
  EXPECT_EQ(B(c.PsdBytes, 12), 61);
  EXPECT_EQ(BE16(c.PsdBytes, 14), 1000u);  // segment 1
  EXPECT_EQ(BE16(c.PsdBytes, 16), 100u);   // track 2
  EXPECT_EQ(BE16(c.PsdBytes, 18), 0u);
  EXPECT_EQ(B(c.PsdBytes, 24), 0x1F);
  EXPECT_EQ(BE16(c.LotBytes, 0), 0u);
  EXPECT_EQ(BE16(c.LotBytes, 2), 0u);  // list 1
  EXPECT_EQ(BE16(c.LotBytes, 4), 3u);  // the end list at 24 bytes
  EXPECT_EQ(BE16(c.LotBytes, 6), 0xFFFFu);
  EXPECT_EQ(BE16(c.InfoBytes, 52), 2u);
  EXPECT_EQ(BE16(c.InfoBytes, 54), 2u);
  // The first segment address is set with one segment or more: 1500 is 00:22:00.
  EXPECT_EQ(c.InfoBytes.mid(48, 3), QByteArray("\x00\x22\x00", 3));
  EXPECT_EQ(B(c.InfoBytes, 56), 8 + 16);  // high-resolution PAL still
  EXPECT_EQ(B(c.InfoBytes, 57), 4);       // low-resolution NTSC still
  EXPECT_EQ(B(c.InfoBytes, 30), 0x01);    // the entry is PAL: bit 0
  // The entry lies after the two segments (1500, 1650), the data track's end and the gaps.
  EXPECT_EQ(MSFToLBA(e->Address), 1800 + 150 + 150);
  EXPECT_EQ(BE16(c.EntriesBytes, 10), 1u);
  EXPECT_EQ(B(c.EntriesBytes, 12), 0x02);
  TVCDFSFolder* mpeg = c.RootFolder.FindFolder(QStringLiteral("MPEGAV"));
  ASSERT_TRUE(mpeg);
  const TVCDFSFile* link = mpeg->Children.Item(0);
  EXPECT_FALSE(link->FromDisk);
  EXPECT_EQ(link->Name, QStringLiteral("AVSEQ01.DAT"));
  EXPECT_EQ(link->Size, 2324 * 10);
  EXPECT_EQ(link->FilePosition, 2100);
  ASSERT_EQ(c.SegmentFolder->Children.Count(), 2u);
  EXPECT_EQ(c.SegmentFolder->Children.Item(1)->FilePosition, 1650);
}

TEST_F(Creator, ThreeDescriptorsLinkedToEachOther) {
  auto a = std::make_unique<TVCDPlayList>();
  auto menu = std::make_unique<TVCDSelectionList>();
  auto b = std::make_unique<TVCDPlayList>();
  TVCDSegment* seg = c.AddSegment();
  a->PlayItems = {seg, seg, seg};
  b->PlayItems = {seg};
  menu->Selections = {a.get(), b.get()};
  menu->DisplayItem = seg;
  menu->ReturnList = menu.get();
  menu->SetTimeout(5);
  a->NextList = b.get();
  b->PreviousList = a.get();
  b->ReturnList = menu.get();
  TVCDPlaySequence *pa = a.get(), *pm = menu.get(), *pb = b.get();
  c.Sequences.push_back(std::move(a));
  c.Sequences.push_back(std::move(menu));
  c.Sequences.push_back(std::move(b));
  c.WriteVCDFiles();
  // Sizes 24, 24 (20 + 2 x 2), 16; the end list at 64.
  EXPECT_EQ(pa->Offset, 0);
  EXPECT_EQ(pm->Offset, 3);
  EXPECT_EQ(pb->Offset, 6);
  ASSERT_EQ(c.PsdBytes.size(), 72);
  EXPECT_EQ(BE16(c.PsdBytes, 6), 6u);  // a's next list is b
  const int m = 24;
  EXPECT_EQ(B(c.PsdBytes, m), 0x18);
  EXPECT_EQ(B(c.PsdBytes, m + 2), 2);
  EXPECT_EQ(BE16(c.PsdBytes, m + 4), 2u);
  EXPECT_EQ(BE16(c.PsdBytes, m + 10), 3u);      // returns to itself
  EXPECT_EQ(BE16(c.PsdBytes, m + 12), 0xFFFFu);  // no default list
  EXPECT_EQ(B(c.PsdBytes, m + 16), 5);
  EXPECT_EQ(B(c.PsdBytes, m + 17), 0x80);
  EXPECT_EQ(BE16(c.PsdBytes, m + 18), 1000u);
  EXPECT_EQ(BE16(c.PsdBytes, m + 20), 0u);
  EXPECT_EQ(BE16(c.PsdBytes, m + 22), 6u);
  EXPECT_EQ(BE16(c.PsdBytes, 48 + 4), 0u);  // b's previous list is a, at 0
  const std::uint32_t offsets[] = {0, 3, 6};
  for (int lid = 1; lid <= 3; ++lid) EXPECT_EQ(BE16(c.LotBytes, 2 * lid), offsets[lid - 1]);
  EXPECT_EQ(BE16(c.LotBytes, 8), 8u);
  EXPECT_EQ(BE16(c.LotBytes, 10), 0xFFFFu);
  EXPECT_EQ(BE16(c.InfoBytes, 52), 4u);
  EXPECT_EQ(BE16(c.InfoBytes, 46), 72u);
}

}  // namespace
