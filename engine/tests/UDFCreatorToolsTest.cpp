// A track laid out through TUDFCreator, with names answered by its events, read by isoinfo.
#include "engine/UDFCreator.h"

#include "TestSupport.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The address of a File serves as the layout's object pointer, so the vector that holds these must
// not grow or shrink once entries have been sent.
struct File {
  std::u16string name;
  std::string data;
};

TEST(UDFCreatorTools, NamesAnsweredByTheEventsReachTheDisc) {
  ORV_REQUIRE_TOOL("isoinfo");
  // The first name has 104 UTF-16 units, over the 64 that the wide event is given as its limit,
  // while "plain.txt" fits. That is why the wide event is expected once, and for files[0] only.
  std::vector<File> files = {{std::u16string(100, u'L') + u".txt", "long name\n"},
                             {u"plain.txt", std::string(5000, 'p')}};
  TUDFCreator c;
  int wideAsked = 0;
  c.OnWideName = [&](TUDFCreator*, bool&, uint32_t extra, void* object, std::u16string& name) {
    ++wideAsked;
    EXPECT_EQ(object, &files[0]);
    EXPECT_EQ(extra, 64u);
    name = u"Answered by the handler.txt";
  };
  c.OnAnsiName = [&](TUDFCreator*, bool&, uint32_t, void* object, std::string& name) {
    name = object == &files[0] ? "HANDLER.TXT" : "PLAIN.TXT";
  };
  TUdfParams p{};
  p.FileSystems = 1 | ZDR_FS_JOLIET;
  p.MediumType = 255;
  p.SectorSize = 2048;
  const char label[] = "CREATOR";
  // The terminating zero is left out of the copy; the record was zero-filled above.
  std::memcpy(p.VolumeLabel, label, sizeof label - 1);
  c.Init(p);
  c.StartAllFileDir();
  c.SetParentDirectory(nullptr);
  for (auto& f : files) {
    TUdfEntry e{};
    e.Object = &f;
    e.IsFile = 1;
    e.ShortName = "";
    e.LongName = f.name.data();
    // The length is in bytes, two for each UTF-16 unit: 208 for the long name.
    e.LongNameBytes = static_cast<uint16_t>(f.name.size() * 2);
    e.Size = f.data.size();
    c.SendFileDir(e);
  }
  c.EndAllFileDir();
  EXPECT_EQ(wideAsked, 1);
  TUdfInfos infos{};
  c.GetInfos(infos);
  // Read the track the way the data track creator does: leading area, files and gaps, trailing area.
  std::string image(static_cast<size_t>(infos.TotalSectors) * 2048, '\0');
  // The image has its full size from the start, so the pointers returned here stay valid through
  // all the calls below.
  auto at = [&](uint32_t sector) { return image.data() + static_cast<size_t>(sector) * 2048; };
  c.GetStartSectors(0, infos.StartSectors, at(0));
  uint32_t sector = infos.StartSectors;
  TUdfFilePosition pos{};
  for (bool more = c.GetFirstFilePosition(pos); more; more = c.GetNextFilePosition(pos)) {
    // Sectors between the end of the last file and the start of this one are passed through the
    // library too, so that it can fill the gap.
    if (pos.FirstSector > sector) c.ConvertFileData(pos.Object, sector, pos.FirstSector - sector, at(sector));
    auto* f = static_cast<File*>(pos.Object);
    // Rounds up to whole sectors: 5000 bytes give (5000 + 2047) / 2048 = 3, and the 10 bytes of
    // the other file give 1.
    uint32_t n = static_cast<uint32_t>((f->data.size() + 2047) / 2048);
    // The data goes in before the conversion call, which works on the same buffer. The image began
    // as zeros, so the rest of a file's last sector is already padded.
    std::memcpy(at(pos.FirstSector), f->data.data(), f->data.size());
    c.ConvertFileData(pos.Object, pos.FirstSector, n, at(pos.FirstSector));
    sector = pos.FirstSector + n;
  }
  uint32_t trailing = infos.TotalSectors - infos.EndSectors;
  // The last file may end before the trailing area; this gap belongs to no file, hence the null
  // object.
  if (trailing > sector) c.ConvertFileData(nullptr, sector, trailing - sector, at(sector));
  c.GetEndSectors(trailing, infos.EndSectors, at(trailing));
  std::string img = orv::test::MakeTempDir("creator") + "/t.img";
  orv::test::WriteFileBytes(img, image);

  auto j = orv::test::RunCommand({"isoinfo", "-J", "-l", "-i", img});
  ASSERT_EQ(j.exitCode, 0) << j.err;
  EXPECT_NE(j.out.find("Answered by the handler.txt"), std::string::npos) << j.out;
  // Without -J isoinfo lists the ISO 9660 names, which are the answers of the ANSI event.
  auto l = orv::test::RunCommand({"isoinfo", "-l", "-i", img});
  EXPECT_NE(l.out.find("HANDLER.TXT"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("PLAIN.TXT"), std::string::npos) << l.out;
  auto x = orv::test::RunCommand({"isoinfo", "-J", "-i", img, "-x", "/plain.txt"});
  EXPECT_TRUE(x.out == files[1].data);
}

}  // namespace
