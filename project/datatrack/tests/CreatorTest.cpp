// The data track creator: start address after other tracks, passes, fixed size, sources that
// changed, small-file collecting, and image saving that only reports what it achieved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "base/streams/Bigfiles.h"
#include "base/appsettings/Settings.h"
#include "engine/StatusDisplay.h"
#include "project/datatrack/CreateDataTrack.h"
#include "project/datatrack/ImageSave.h"
#include "platform/win/DialogService.h"
#include "project/datatrack/tests/DtFixture.h"
#include "tests/support/TestSupport.h"

using namespace orv::datatrack;
namespace fs = std::filesystem;

namespace {

class TRecordingDisplay : public TStatusDisplay {
 public:
  std::vector<std::string> Boxes;
  std::vector<std::string> Texts;          // texts shown or logged (SetText)
  std::vector<std::int32_t> StatusCodes;   // codes of the status line (kind 0)
  int CancelAfterProgress = -1;  // cancel once the progress reaches this value
  void EnableCancel(bool) override {}
  void AttachReader(TDataReader*) override {}
  void ShowStatus(int kind, std::int32_t code, int) override {
    if (kind == 0) StatusCodes.push_back(code);
  }
  void ShowStatusArgs(int, std::int32_t, int, const TFormatArgs&) override {}
  void ShowStatusEx(int, int, int, std::int32_t) override {}
  void ShowStatusArgsEx(int, int, int, const TFormatArgs&, std::int32_t) override {}
  void AddText(int, const QString&) override {}
  void SetText(int, int, const QString& text) override { Texts.push_back(text.toStdString()); }
  void ShowException(const std::exception&) override {}
  void SetProgress(std::int32_t t, std::int32_t total) override {
    TStatusDisplay::SetProgress(t, total);
    if (CancelAfterProgress >= 0 && t >= CancelAfterProgress) Cancelled = true;
  }
  int MessageBox(const QString& text, const QString&, unsigned) override {
    Boxes.push_back(text.toStdString());
    return 6;
  }
  int Query(std::int32_t, const TFormatArgs&, unsigned) override { return 1; }
  void StartFakeProgress(std::int32_t) override {}
  void StopFakeProgress() override {}
  void ReservedHook1() override {}
  void ReservedHook2(const void*) override {}
};

class TList : public TCreateTrackList {
 public:
  void Prepare() override {}
  void CheckSpace() override {}
  void Finish() override {}
  void Truncate() override {}
};

class TOtherTrack : public TCreateCDTrack {
 public:
  void Prepare(bool) override {}
  void Open(bool, std::int32_t) override {}
  void Reset() override {}
  void BeginPart(std::int32_t) override {}
  std::int32_t ReadSectors(std::uint8_t*, std::int32_t c, std::int32_t, std::uint8_t*, std::int32_t) override { return c; }
  void EndPart() override {}
};

std::string ReadAll(TCreateDataTrack& c, int step) {
  std::string out;
  c.BeginPart(tpData);
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(step) * c.SectorSize);
  for (int pos = 0; pos < c.Length;) {
    const int n = std::min(step, c.Length - pos);
    c.ReadSectors(buf.data(), n, c.SectorSize, nullptr, 0);
    out.append(reinterpret_cast<char*>(buf.data()), static_cast<std::size_t>(n) * c.SectorSize);
    pos += n;
  }
  c.EndPart();
  return out;
}

std::uint32_t LE32(const std::string& b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

struct Source {
  dttest::TDtProject p;
  std::string src = p.dir + "/src";
  Source() {
    fs::create_directories(src + "/d1/d2");
    dttest::WritePattern(src + "/a.bin", 5000, 1);
    dttest::WritePattern(src + "/d1/b.bin", 70000, 2);
    dttest::WritePattern(src + "/d1/d2/c.bin", 2048, 3);
    p.AddContents(src);
  }
};

}  // namespace

TEST(DataTrackCreator, LaidOutAfterPrecedingTracks) {
  Source s;
  TList list;
  auto other = std::make_unique<TOtherTrack>();
  other->Length = 1000;
  other->Pregap = 150;
  other->Postgap = 2;
  list.Add(std::move(other));
  auto data = std::make_unique<TCreateDataTrack>(&list, [] { return TLayoutTarget{1, 0, 150}; }, nullptr, s.p.track);
  TCreateDataTrack* c = data.get();
  list.Add(std::move(data));
  c->Prepare(true);
  // 150 (first data) + 1000 + 2 (post-gap) + 150 (this track's pre-gap).
  EXPECT_EQ(c->LayoutAddress(), 1302u);
  const std::string track = ReadAll(*c, 40);
  // The primary volume descriptor's root directory names an absolute address inside the track.
  const std::string pvd = track.substr(16 * 2048, 2048);
  ASSERT_EQ(pvd.substr(1, 5), "CD001");
  const std::uint32_t root = LE32(pvd, 156 + 2);
  EXPECT_GE(root, 1302u);
  EXPECT_LT(root, 1302u + static_cast<std::uint32_t>(c->Length));
}

TEST(DataTrackCreator, PassesAreEqualAndFixedSizeIsExact) {
  Source s;
  {
    TCreateDataTrack c(nullptr, {}, nullptr, s.p.track);
    c.Prepare(true);
    const std::string first = ReadAll(c, 40);
    EXPECT_EQ(first.size(), static_cast<std::size_t>(c.Length) * 2048);
    EXPECT_EQ(ReadAll(c, 7), first);
    EXPECT_EQ(c.OpenSources(), 0);
    // The file data lies where the library put it.
    const std::string a = orv::test::ReadFileBytes(s.src + "/a.bin");
    EXPECT_NE(first.find(a), std::string::npos);
  }
  s.p.SetFixedSize(400);
  TCreateDataTrack c(nullptr, {}, nullptr, s.p.track);
  c.Prepare(true);
  EXPECT_EQ(c.Length, 400);
  const std::string fixed = ReadAll(c, 40);
  EXPECT_EQ(fixed.size(), 400u * 2048);
  // The sectors between the layout and the trailing area are zero.
  const std::size_t layoutEnd = static_cast<std::size_t>(c.Infos().TotalSectors - c.Infos().EndSectors) * 2048;
  EXPECT_EQ(fixed.find_first_not_of('\0', layoutEnd), std::string::npos);
}

TEST(DataTrackCreator, ShrunkSourceFailsNamingTheFile) {
  Source s;
  TCreateDataTrack c(nullptr, {}, nullptr, s.p.track);
  c.Prepare(true);
  dttest::WritePattern(s.src + "/d1/b.bin", 1000, 2);  // shrinks after the layout
  try {
    ReadAll(c, 40);
    FAIL() << "no error";
  } catch (const EReadError& e) {
    EXPECT_NE(std::string(e.what()).find(s.src + "/d1/b.bin"), std::string::npos) << e.what();
  }
}

// A source the job may not read is refused by the layout, before a sector is written, naming the
// file and the reason: met only once the track is written, it would spoil a write-once disc.
TEST(DataTrackCreator, ASourceTheJobMayNotReadIsRefusedBeforeAnythingIsWritten) {
  Source s;
  const std::string locked = s.src + "/a.bin", open = s.src + "/d1/b.bin";
  fs::permissions(locked, fs::perms::none);
  // Root reads every file whatever its mode: then the sources are looked at as nobody, whom the
  // folders let in.
  const bool root = ::geteuid() == 0;
  for (fs::path d = s.src; root && d.string().size() > 4; d = d.parent_path())
    fs::permissions(d, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  if (root) {
    ASSERT_EQ(::setegid(65534), 0);
    ASSERT_EQ(::seteuid(65534), 0);
  }
  const TSourceFacts lockedFacts = StatSource(locked), openFacts = StatSource(open);
  if (root) {
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_EQ(::setegid(0), 0);
  }
  EXPECT_TRUE(lockedFacts.Regular);
  EXPECT_EQ(lockedFacts.ReadError, EACCES);
  EXPECT_EQ(openFacts.ReadError, 0);
  TFolderFile* entry = nullptr;
  for (std::size_t i = 0; i < s.p.track->FileCount(); ++i)
    if (s.p.track->GetFileEntry(i)->FFileName == locked) entry = s.p.track->GetFileEntry(i);
  ASSERT_NE(entry, nullptr);
  TUDFCreator creator;
  try {
    SendFileToLayout(*entry, creator, *s.p.track, &lockedFacts, true);
    FAIL() << "laid out";
  } catch (const EUDFError& e) {
    EXPECT_NE(std::string(e.what()).find("\"" + locked + "\""), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("it cannot be read (Permission denied)"), std::string::npos) << e.what();
  }
}

// A source that grew after the layout: the track holds the bytes it had then, and that is told,
// once however many passes read it.
TEST(DataTrackCreator, GrownSourceIsToldAndKeepsItsLaidOutSize) {
  Source s;
  TRecordingDisplay display;
  TCreateDataTrack c(nullptr, {}, &display, s.p.track);
  c.Prepare(true);
  const std::string before = ReadAll(c, 40);
  std::ofstream(s.src + "/d1/b.bin", std::ios::app) << std::string(5000, 'x');
  EXPECT_EQ(ReadAll(c, 40), before);
  EXPECT_EQ(ReadAll(c, 7), before);
  int told = 0;
  for (const std::string& t : display.Texts)
    told += t == "The file \"" + s.src + "/d1/b.bin\" grew while it was written: the disc holds the 70000 bytes it "
                 "had when the track was prepared.";
  EXPECT_EQ(told, 1);
}

// Small files are read by several threads ahead of the track; one that went missing or shrank
// after the layout still fails the track at its own turn, with the error of reading it there,
// after every sector before it was delivered; stopping a pass midway ends the reading threads.
TEST(DataTrackCreator, SmallFilesReadAheadFailAtTheirTurn) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> spoil;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"removed", [](const std::string& f) { fs::remove(f); }, "Cannot open file "},
      {"shrunk", [](const std::string& f) { orv::test::WriteFileBytes(f, "short"); }, "could not be read completely"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    dttest::TDtProject p;
    const std::string src = p.dir + "/src";
    fs::create_directories(src);
    for (int i = 0; i < 400; ++i)
      dttest::WritePattern(src + "/f" + std::to_string(1000 + i) + ".bin", 3000 + 17 * static_cast<std::size_t>(i), static_cast<unsigned>(i));
    p.AddContents(src);
    TCreateDataTrack c(nullptr, {}, nullptr, p.track);
    c.Prepare(true);
    const std::string whole = ReadAll(c, 26);
    const std::string spoilt = src + "/f1300.bin";
    const std::size_t at = whole.find(orv::test::ReadFileBytes(spoilt));
    ASSERT_NE(at, std::string::npos);
    k.spoil(spoilt);
    std::string got;
    c.BeginPart(tpData);
    std::vector<std::uint8_t> buf(26 * 2048);
    try {
      for (int pos = 0; pos < c.Length; pos += 26) {
        const int n = std::min(26, c.Length - pos);
        c.ReadSectors(buf.data(), n, 2048, nullptr, 0);
        got.append(reinterpret_cast<char*>(buf.data()), static_cast<std::size_t>(n) * 2048);
      }
      FAIL() << "no error";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(k.text), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(spoilt), std::string::npos) << e.what();
    }
    c.EndPart();
    // Everything up to the step that holds the spoilt file was delivered, as in the whole track.
    EXPECT_GT(got.size() + 26 * 2048, at);
    EXPECT_LE(got.size(), at);
    EXPECT_EQ(got, whole.substr(0, got.size()));
    // A pass stopped after a few buffers (a cancel) ends its reading threads and leaves no
    // source open.
    c.BeginPart(tpData);
    c.ReadSectors(buf.data(), 26, 2048, nullptr, 0);
    c.ReadSectors(buf.data(), 26, 2048, nullptr, 0);
    c.EndPart();
    EXPECT_EQ(c.OpenSources(), 0);
  }
}

TEST(DataTrackCreator, CollectsRunsOfSmallFiles) {
  struct Case {
    std::vector<std::size_t> sizes;
    const char* marks;
  };
  const std::vector<Case> cases = {
      {{100, 200, 300, 400, 500, 40000}, "111110"},
      {{100, 200, 40000}, "000"},
      {{40000, 100, 200, 300, 400, 500}, "000000"},   // an open run at the end stays
      {{32768, 1, 2, 3, 4, 32769}, "111110"},         // 32768 is small, 32769 is not
  };
  WizardSettings().FOptimizeFiles = true;
  WizardSettings().FOptFileCount = 5;
  for (const Case& k : cases) {
    dttest::TDtProject p;
    const std::string src = p.dir + "/src";
    fs::create_directories(src);
    for (std::size_t i = 0; i < k.sizes.size(); ++i)
      dttest::WritePattern(src + "/f" + std::to_string(i) + ".bin", k.sizes[i], static_cast<unsigned>(i));
    p.AddContents(src);
    TCreateDataTrack c(nullptr, {}, nullptr, p.track);
    c.Prepare(true);
    EXPECT_EQ(p.CollectedMarks(), k.marks);
    // Collected files read back from the temporary image give the same track.
    const std::string collected = ReadAll(c, 40);
    TCreateDataTrack plain(nullptr, {}, nullptr, p.track);
    plain.FAllowCollecting = false;
    plain.Prepare(true);
    EXPECT_EQ(ReadAll(plain, 40), collected);
  }
}

TEST(DataTrackImage, CancelKeepsOldFileAndLeavesNoPart) {
  Source s;
  const std::string out = s.p.dir + "/out.iso";
  // Success: the file is there and the caller's display heard nothing but progress.
  TRecordingDisplay ok;
  EXPECT_TRUE(SaveImage(*s.p.track, out, &ok));
  EXPECT_TRUE(ok.Boxes.empty());
  const std::string good = orv::test::ReadFileBytes(out);
  EXPECT_FALSE(good.empty());

  // Cancelled half-way: false, no new file, the old one untouched, nothing left in the folder.
  TRecordingDisplay cancel;
  cancel.CancelAfterProgress = 40;
  EXPECT_FALSE(SaveImage(*s.p.track, out, &cancel));
  EXPECT_TRUE(cancel.Boxes.empty());
  EXPECT_EQ(orv::test::ReadFileBytes(out), good);

  for (const auto& e : fs::directory_iterator(s.p.dir))
    EXPECT_EQ(e.path().extension().string() == ".part", false) << e.path();
}

// Laying the image out scans no file: the status says "Preparing image..." (33) even with the
// scan setting on, never "...scanning files..." (32).
TEST(DataTrackImage, LayoutAnnouncesPreparingNotScanning) {
  Source s;
  const bool scan = WizardSettings().FVirusScanFiles;
  WizardSettings().FVirusScanFiles = true;
  TRecordingDisplay display;
  EXPECT_TRUE(SaveImage(*s.p.track, s.p.dir + "/prep.iso", &display));
  WizardSettings().FVirusScanFiles = scan;
  EXPECT_NE(std::find(display.StatusCodes.begin(), display.StatusCodes.end(), 33), display.StatusCodes.end());
  EXPECT_EQ(std::find(display.StatusCodes.begin(), display.StatusCodes.end(), 32), display.StatusCodes.end());
}

TEST(DataTrackImage, ReadErrorDuringSaveIsReportedNotAnnounced) {
  Source s;
  const std::string out = s.p.dir + "/bad.iso";
  // A display that shrinks a source once the layout is done (the first progress of the write).
  class TShrinking : public TRecordingDisplay {
   public:
    std::string file;
    int calls = 0;
    void SetTrackTotal(std::int32_t n) override {
      TStatusDisplay::SetTrackTotal(n);
      // Totals: the estimate, the layout's file count, the creator's length (after the layout).
      if (++calls == 3) orv::test::WriteFileBytes(file, "short");
    }
  } d;
  d.file = s.src + "/d1/b.bin";
  MakeImageDisplay = [] { return std::make_unique<TRecordingDisplay>(); };
  EXPECT_FALSE(SaveImage(*s.p.track, out, &d));
  MakeImageDisplay = nullptr;
  ASSERT_EQ(d.Boxes.size(), 1u);
  EXPECT_NE(d.Boxes[0].find("b.bin"), std::string::npos);
  EXPECT_EQ(d.Boxes[0].find("successfully"), std::string::npos);
  EXPECT_FALSE(fs::exists(out));
}

TEST(DataTrackCreator, Mode2TrackWithForm2File) {
  dttest::TDtProject p;
  const std::string src = p.dir + "/src";
  fs::create_directories(src);
  dttest::WritePattern(src + "/video.dat", 10 * 2324 + 100, 11);
  dttest::WritePattern(src + "/menu.bin", 3000, 12);
  p.AddContents(src);
  p.SetDataType(4);
  p.SetForm2("video.dat");
  TCreateDataTrack c(nullptr, {}, nullptr, p.track);
  c.Prepare(true);
  EXPECT_EQ(c.SectorSize, 2336);
  const std::string track = ReadAll(c, 40);
  EXPECT_EQ(track.size(), static_cast<std::size_t>(c.Length) * 2336);
  const std::string video = orv::test::ReadFileBytes(src + "/video.dat");
  // Every 2324-byte piece sits 8 bytes into a sector.
  const std::size_t at = track.find(video.substr(0, 2324));
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(at % 2336, 8u);
  EXPECT_EQ(track.compare(at + 2336, 2324, video, 2324, 2324), 0);
  const std::string menu = orv::test::ReadFileBytes(src + "/menu.bin");
  const std::size_t m = track.find(menu.substr(0, 2048));
  ASSERT_NE(m, std::string::npos);
  EXPECT_EQ(m % 2336, 8u);
}

TEST(DataTrackCreator, EmptyTrack) {
  dttest::TDtProject p;
  TCreateDataTrack c(nullptr, {}, nullptr, p.track);
  c.Prepare(true);
  EXPECT_GT(c.Length, 16);
  const std::string track = ReadAll(c, 40);
  EXPECT_EQ(track.substr(16 * 2048 + 1, 5), "CD001");
}

TEST(DataTrackImage, BackgroundSaveReportsWhenDone) {
  Source s;
  TRecordingDisplay display;
  std::mutex m;
  std::condition_variable cv;
  int result = -1;
  StartBackgroundImageSave(*s.p.track, s.p.dir + "/bg.iso", &display, [&](bool ok) {
    std::lock_guard<std::mutex> l(m);
    result = ok ? 1 : 0;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> l(m);
  ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return result != -1; }));
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(fs::exists(s.p.dir + "/bg.iso"));
}

TEST(DataTrackCreator, CueEntryIsrc) {
  struct Case {
    const char* isrc;
    const char* sent;  // empty: no ISRC
  };
  const std::vector<Case> cases = {{"DE-ABC-2003-12345", "DEABC0312345"},
                                   {"DE-ABC-03-12345", "DEABC0312345"},
                                   {"DE-ABC-2003-1234", ""},
                                   {"", ""}};
  for (const Case& k : cases) {
    dttest::TDtProject p;
    p.SetISRC(k.isrc);
    TCreateDataTrack c(nullptr, {}, nullptr, p.track);
    c.Prepare(true);
    TCueSheetEntry e{};
    c.FillCueEntry(e);
    if (*k.sent) {
      EXPECT_EQ(e.ISRCCodeValid, 255) << k.isrc;
      EXPECT_EQ(std::string(e.ISRC, 12), k.sent);
    } else {
      EXPECT_EQ(e.ISRCCodeValid, 0) << k.isrc;
    }
    EXPECT_EQ(e.NumOfIndexs, 0);
    EXPECT_NE(e.Indexes, nullptr);
    EXPECT_EQ(e.TrackLength, c.Length);
  }
}

// The console's display answers a question it has no text for as a box closed unanswered would
// be answered, and says so; it never answers OK on the user's behalf.
TEST(DataTrackImage, ConsoleAnswersUnknownQuestionsAsClosedBoxes) {
  const struct {
    unsigned flags;
    int answer;
  } cases[] = {{MB_OKCANCEL, IDCANCEL},
               {MB_YESNO, IDNO},
               {MB_YESNOCANCEL, IDCANCEL},
               {MB_ABORTRETRYIGNORE, IDABORT},
               {MB_OK, IDOK}};
  for (const auto& c : cases) {
    std::ostringstream log;
    auto display = orv::datatrack::MakeConsoleImageDisplay(log, false, nullptr);
    EXPECT_EQ(display->Query(9999, {}, c.flags), c.answer) << c.flags;
    EXPECT_EQ(log.str(), "Unknown question 9999 answered with " + std::to_string(c.answer) + " without asking.\n");
  }
}
