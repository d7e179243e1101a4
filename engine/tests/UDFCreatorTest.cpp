// TUDFCreator over the real layout library (and a stand-in that lacks entry points): the shared
// binding, result checking, and the relay of name requests.
#include "engine/UDFCreator.h"

#include "TestSupport.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Points the library folder somewhere else for one test.
struct LibDir {
  std::string old;
  bool had;
  explicit LibDir(const char* dir) {
    const char* v = std::getenv("ORV_LIB_DIR");
    had = v != nullptr;
    if (had) old = v;
    setenv("ORV_LIB_DIR", dir, 1);
  }
  ~LibDir() {
    if (had) setenv("ORV_LIB_DIR", old.c_str(), 1); else unsetenv("ORV_LIB_DIR");
  }
};

TUdfParams Params(uint32_t fs = 1 | ZDR_FS_JOLIET) {
  TUdfParams p{};
  p.FileSystems = fs;
  p.MediumType = 255;
  p.SectorSize = 2048;
  return p;
}

struct Entry {
  TUdfEntry e{};
  std::u16string name;
  Entry(void* object, const std::u16string& n, uint64_t size) : name(n) {
    e.Object = object;
    e.IsFile = 1;
    e.LongName = name.data();
    e.LongNameBytes = static_cast<uint16_t>(name.size() * 2);
    e.ShortName = "";
    e.Size = size;
  }
};

int objects[8];

TEST(UDFCreator, LaysOutATrackAndHandsOutItsSectors) {
  ASSERT_FALSE(UDFLibraryLoaded());
  TUDFCreator c;
  EXPECT_GE(UdfGetVersion(), 2);
  c.Init(Params(1 | ZDR_FS_JOLIET | ZDR_FS_UDF102));
  EXPECT_NE(c.Handle(), 0u);
  c.StartAllFileDir();
  c.SetParentDirectory(nullptr);
  Entry a(&objects[0], u"a.bin", 5000), b(&objects[1], u"b.bin", 0);
  c.SendFileDir(a.e);
  c.SendFileDir(b.e);
  c.EndAllFileDir();
  TUdfInfos infos{};
  c.GetInfos(infos);
  TUdfFilePosition pos{};
  ASSERT_TRUE(c.GetFirstFilePosition(pos));
  EXPECT_EQ(pos.Object, &objects[0]);
  EXPECT_EQ(pos.FirstSector, infos.StartSectors);
  EXPECT_FALSE(c.GetNextFilePosition(pos));
  std::vector<uint8_t> buf(2048 * 17);
  c.GetStartSectors(0, 17, buf.data());
  EXPECT_EQ(std::memcmp(buf.data() + 16 * 2048 + 1, "CD001", 5), 0);
  c.GetEndSectors(infos.TotalSectors - 1, 1, buf.data());
  EXPECT_EQ(buf[0], 2);  // the UDF anchor's tag
  // A call out of order is the library's error, raised with its code.
  try {
    c.StartAllFileDir();
    FAIL() << "no error";
  } catch (const EUDFError& e) {
    // The library's code, then its own words.
    EXPECT_EQ(e.Message(), "UDF Library Error: 3 (0x00000003): udfStartAllFileDir called twice");
    // Both apart, for callers that tell them in their own words.
    EXPECT_EQ(e.Code(), 3);
    EXPECT_EQ(e.Reason(), "udfStartAllFileDir called twice");
  }
  // The files beyond the path limits of ISO 9660 and Joliet: none in this tree.
  TUdfPathLimits limits{};
  limits.Files = 7;
  ASSERT_TRUE(c.GetPathLimits(limits));
  EXPECT_EQ(limits.Files, 0u);
  EXPECT_EQ(limits.First, nullptr);
  c.DeInit();
  EXPECT_EQ(c.Handle(), 0u);
  EXPECT_THROW(c.StartAllFileDir(), EUDFError);  // handle 0 is refused, not followed
}

TEST(UDFCreator, TrackWithoutFilesHasNoPositions) {
  TUDFCreator c;
  c.Init(Params());
  c.StartAllFileDir();
  c.EndAllFileDir();
  TUdfFilePosition pos{};
  EXPECT_FALSE(c.GetFirstFilePosition(pos));
}

TEST(UDFCreator, ResultTexts) {
  EXPECT_NO_THROW(CheckUDFResult(0));
  struct Case { int32_t code; const char* text; } cases[] = {
      {768, "UDF Library Error: 768 (0x00000300)"},
      {-1, "UDF Library Error: -1 (0xFFFFFFFF)"},
      {11, "UDF Library Error: 11 (0x0000000B)"},
  };
  for (auto& c : cases) {
    try {
      CheckUDFResult(c.code);
      ADD_FAILURE() << c.code;
    } catch (const EUDFError& e) {
      EXPECT_EQ(e.Message(), c.text);
      EXPECT_EQ(e.Code(), c.code);
      EXPECT_EQ(e.Reason(), "");
    }
  }
}

TEST(UDFCreator, TwoCreatorsShareOneLoadedLibrary) {
  ASSERT_FALSE(UDFLibraryLoaded());
  auto first = std::make_unique<TUDFCreator>();
  auto second = std::make_unique<TUDFCreator>();
  EXPECT_TRUE(UDFLibraryLoaded());
  first.reset();
  EXPECT_TRUE(UDFLibraryLoaded());
  second.reset();
  EXPECT_FALSE(UDFLibraryLoaded());
}

TEST(UDFCreator, FailedBindingCountsNoUseAndIsRetried) {
  std::string empty = orv::test::MakeTempDir("nolib");
  {
    LibDir dir(empty.c_str());
    try {
      TUDFCreator c;
      FAIL() << "bound without a library";
    } catch (const EUDFError& e) {
      EXPECT_EQ(e.Message(), "UDF Library could not be loaded.");
    }
    EXPECT_THROW(UdfGetVersion(), EUDFError);
    EXPECT_FALSE(UDFLibraryLoaded());
  }
  TUDFCreator c;  // the next creator loads it
  EXPECT_TRUE(UDFLibraryLoaded());
}

// A library without most entry points and with a refused handle: errors, never a call through a
// missing entry point.
TEST(UDFCreator, MissingEntryPointsAndRefusedHandles) {
  LibDir dir(ZEDERU_STUB_DIR);
  TUDFCreator c;
  EXPECT_THROW(c.Init(Params()), EUDFError);  // udfInit gave 0
  EXPECT_EQ(c.Handle(), 0u);
  TUdfFilePosition pos{};
  TUdfInfos infos{};
  EXPECT_THROW(c.StartAllFileDir(), EUDFError);
  EXPECT_THROW(c.SetParentDirectory(nullptr), EUDFError);
  EXPECT_THROW(c.GetInfos(infos), EUDFError);
  EXPECT_THROW(c.GetFirstFilePosition(pos), EUDFError);
  EXPECT_THROW(c.ConvertFileData(nullptr, 0, 0, nullptr), EUDFError);
  // The count of files beyond the path limits is optional: without it nothing is counted.
  TUdfPathLimits limits{};
  limits.Files = 7;
  EXPECT_FALSE(c.GetPathLimits(limits));
  EXPECT_EQ(limits.Files, 0u);
  EXPECT_THROW(UdfGetVersion(), EUDFError);
}

// Names: the events get the entry's object and the library's extra value; long answers are cut
// at a character boundary; a cancel or a handler's exception ends the call with an error.
TEST(UDFCreator, NameRequestsReachTheEvents) {
  TUDFCreator c;
  std::vector<void*> wideObjects;
  std::vector<uint32_t> extras;
  c.OnWideName = [&](TUDFCreator* sender, bool&, uint32_t extra, void* object, std::u16string& name) {
    EXPECT_EQ(sender, &c);
    wideObjects.push_back(object);
    extras.push_back(extra);
    // 63 units, then a surrogate pair across the 64-unit buffer limit, then more.
    name = std::u16string(63, u'w') + u"\U0001F600" + u"tail.txt";
  };
  std::string ansiAnswer = std::string(127, 'A') + "\xC3\x84" + "BC";  // 'Ä' straddles byte 128
  c.OnAnsiName = [&](TUDFCreator*, bool&, uint32_t, void*, std::string& name) { name = ansiAnswer; };
  c.Init(Params(1 | ZDR_FS_JOLIET));
  c.StartAllFileDir();
  Entry e(&objects[3], std::u16string(90, u'x') + u".txt", 10);
  c.SendFileDir(e.e);
  ASSERT_EQ(wideObjects.size(), 1u);
  EXPECT_EQ(wideObjects[0], &objects[3]);
  EXPECT_EQ(extras[0], 64u);
  c.EndAllFileDir();

  // The cut itself, in the request record the library gets back.
  TUdfNameRequest r{};
  r.Kind = 0;
  r.UserValue = &c;
  std::memset(r.Name, 0xEE, sizeof r.Name);
  TUDFCreator::NameRoutine()(&r);
  EXPECT_EQ(r.NameBytes, 126);  // 63 units: the pair does not fit whole
  EXPECT_EQ(r.Cancel, 0);
  EXPECT_EQ(r.Name[126], 0);
  EXPECT_EQ(r.Name[127], 0);
  r.Kind = 1;
  TUDFCreator::NameRoutine()(&r);
  EXPECT_EQ(r.NameBytes, 127);  // 'A' x 127; the two-byte letter does not fit
  EXPECT_EQ(r.Name[127], 0);
  r.Kind = 7;  // other kinds: nothing changes
  r.NameBytes = 5;
  TUDFCreator::NameRoutine()(&r);
  EXPECT_EQ(r.NameBytes, 5);

  bool cancel = true;
  c.OnWideName = [&](TUDFCreator*, bool& Cancel, uint32_t, void*, std::u16string&) { Cancel = cancel; };
  c.Init(Params(1 | ZDR_FS_JOLIET));
  c.StartAllFileDir();
  Entry f(&objects[4], std::u16string(90, u'y'), 10);
  try {
    c.SendFileDir(f.e);
    FAIL() << "cancel not reported";
  } catch (const EUDFError& err) {
    EXPECT_EQ(err.Message().rfind("UDF Library Error: 11 (0x0000000B): the name of \"/", 0), 0u) << err.Message();
    EXPECT_NE(err.Message().find("was asked for and cancelled"), std::string::npos) << err.Message();
  }
  c.OnWideName = [&](TUDFCreator*, bool&, uint32_t, void*, std::u16string&) {
    throw std::runtime_error("handler failed");
  };
  c.Init(Params(1 | ZDR_FS_JOLIET));
  c.StartAllFileDir();
  EXPECT_THROW(c.SendFileDir(f.e), std::runtime_error);
  // The creator stays usable after a failure.
  c.OnWideName = nullptr;
  Entry g(&objects[5], std::u16string(90, u'z'), 10);
  EXPECT_NO_THROW(c.SendFileDir(g.e));
}

}  // namespace
