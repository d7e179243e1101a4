// The writing engine through libORVHW.so onto virtual recorders: each written medium is exported
// with `vdrive export`, read by cdrdao and compared with the source sectors.
#include <gtest/gtest.h>

#include <chrono>

#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>

#include "device/HardwareLibrary.h"
#include "engine/CDCreator.h"
#include "engine/EngineCodes.h"
#include "engine/EngineSettings.h"
#include "engine/SectorModes.h"
#include "engine/tests/EngineDoubles.h"
#include "platform/vdrive/VDrive.h"
#include "tests/support/TestSupport.h"

namespace vd = orv::vdrive;
using namespace orv::enginetest;

namespace {

struct CueTrackPos {
  int number = 0;
  std::string mode;
  std::int64_t index1 = -1;   // frames into the bin file
};

std::vector<CueTrackPos> ParseCue(const std::string& text) {
  std::vector<CueTrackPos> tracks;
  std::istringstream in(text);
  std::string line;
  const std::regex track(R"(^\s*TRACK\s+(\d+)\s+(\S+))");
  const std::regex index(R"(^\s*INDEX\s+01\s+(\d+):(\d+):(\d+))");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, track)) {
      tracks.push_back({std::stoi(m[1]), m[2], -1});
    } else if (std::regex_search(line, m, index) && !tracks.empty()) {
      tracks.back().index1 = (std::stoll(m[1]) * 60 + std::stoll(m[2])) * 75 + std::stoll(m[3]);
    }
  }
  return tracks;
}

class EngineVDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    orv::engine::TEngineTimings t;
    t.AfterLeadOut = 0;
    t.ReloadWait = 0;
    t.EjectRetry = 10;
    t.MediumRetry = 50;
    t.KindTwoInterval = 0;
    orv::engine::SetEngineTimings(t);
    orv::engine::TEngineGlobalSettings g;
    g.WriteBuffers = 20;
    orv::engine::SetEngineGlobalSettings(g);
    Set = vd::DriveSet::Open();
    Dir = orv::test::MakeTempDir("vdexport");
  }
  void TearDown() override {
    Recorders.clear();
    UnloadHardwareLibrary();
    orv::engine::SetEngineTimings({});
    orv::engine::SetEngineGlobalSettings({});
  }

  // Adds `n` recorders with a blank medium of `kind` each, then binds the library.
  void MakeRecorders(int n, vd::MediumKind kind = vd::MediumKind::CdR) {
    for (int i = 0; i < n; ++i) {
      const std::string letter(1, static_cast<char>('G' + i));
      auto drive = Set->FindDrive(letter);
      if (!drive) drive = Set->AddDrive(letter, vd::DriveType::Recorder);
      drive->ClearFaults();
      drive->RemoveMedium();
      drive->InsertBlank(kind);
      Letters.push_back(letter);
    }
    LoadHardwareLibrary(0, 1);
    ComPtr<IHardwareList> devices = HardwareDevices();
    ASSERT_TRUE(devices);
    for (const std::string& letter : Letters) {
      for (int i = 0; i < devices->GetCount(); ++i) {
        ComPtr<IUnknown> item;
        ASSERT_EQ(devices->GetItem(i, item.Put()), S_OK);
        ComPtr<ICDRDevice> recorder = item.As<ICDRDevice>();
        if (!recorder) continue;
        TDeviceInfo info{};
        recorder->GetDeviceInfo(&info);
        if (info.DriveLetter == letter[0]) Recorders.push_back(recorder);
      }
    }
    ASSERT_EQ(Recorders.size(), Letters.size());
  }

  TPatternTrack* AddTrack(std::uint32_t seed, std::int32_t mode, std::int32_t length,
                          std::int32_t pregap, std::int32_t session = 1) {
    return AddTrackTo(List, seed, mode, length, pregap, session);
  }
  static TPatternTrack* AddTrackTo(TTestTrackList& list, std::uint32_t seed, std::int32_t mode,
                                   std::int32_t length, std::int32_t pregap, std::int32_t session = 1) {
    auto t = std::make_unique<TPatternTrack>(seed, mode, length, session);
    t->Pregap = pregap;
    t->SourceByteOrder = 1;   // little-endian samples, as the recorders take them
    TPatternTrack* raw = t.get();
    list.Add(std::move(t));
    return raw;
  }

  int Write(std::int32_t method, bool verify, bool simulate, std::uint8_t closing = cmCloseDisc) {
    return WriteList(List, method, verify, simulate, closing);
  }
  int WriteList(TTestTrackList& list, std::int32_t method, bool verify, bool simulate,
                std::uint8_t closing = cmCloseDisc) {
    TCreationSettings s{};
    s.OnTheFly = true;
    s.ClosingMethod = closing;
    s.DiscType = DiscTypeDerive;
    s.VerifyAfterWrite = verify;
    s.WriteSpeed = -1;
    s.WriteMethod = method;
    Creator = std::make_unique<TCDCreator>(s, &Display, &list);
    for (auto& r : Recorders) Creator->Recorders.push_back(r);
    Creator->Prepare();
    return Creator->CreateDisc(simulate);
  }

  // Exports the medium of recorder `k`, checks it with cdrdao and compares the sectors of the
  // tracks of `session` (list indexes from `first`) with their sources.
  void CheckMedium(int k, const std::string& suffix, int firstIndex, int count) {
    const std::string cue = Dir + "/" + Letters[static_cast<std::size_t>(k)] + ".cue";
    auto r = orv::test::RunCommand({ORV_VDRIVE_TOOL, "export", Letters[static_cast<std::size_t>(k)], cue, "--force"}, 60);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string sessionCue = suffix.empty() ? cue : Dir + "/" + Letters[static_cast<std::size_t>(k)] + suffix + ".cue";
    const std::string sessionBin = sessionCue.substr(0, sessionCue.size() - 4) + ".bin";
    if (!orv::test::FindTool("cdrdao").empty() || orv::test::UnderCI()) {
      // cdrdao finds the bin file beside the cue sheet only from the cue sheet's folder.
      auto info = orv::test::RunCommand({"env", "-C", Dir, "cdrdao", "toc-info", sessionCue}, 60);
      EXPECT_EQ(info.exitCode, 0) << info.out << info.err;
    }
    const auto tracks = ParseCue(orv::test::ReadFileBytes(sessionCue));
    ASSERT_EQ(static_cast<int>(tracks.size()), count) << orv::test::ReadFileBytes(sessionCue);
    const std::string bin = orv::test::ReadFileBytes(sessionBin);
    for (int i = 0; i < count; ++i) {
      auto* t = static_cast<TPatternTrack*>(List.GetTrack(firstIndex + i));
      const CueTrackPos& pos = tracks[static_cast<std::size_t>(i)];
      const std::size_t offset = t->SectorMode == 0 ? 16 : 0;   // user data of a Mode 1 sector
      for (std::int32_t s = 0; s < t->Length; ++s) {
        const std::size_t at = static_cast<std::size_t>(pos.index1 + s) * 2352 + offset;
        ASSERT_LE(at + static_cast<std::size_t>(t->SectorSize), bin.size());
        const auto expected = t->Sector((t->HasPregapData ? t->Pregap : 0) + s);
        if (std::memcmp(bin.data() + at, expected.data(), expected.size()) != 0) {
          ADD_FAILURE() << "recorder " << k << " track " << i << " sector " << s << " differs";
          return;
        }
      }
    }
  }

  std::shared_ptr<vd::DriveSet> Set;
  std::string Dir;
  std::vector<std::string> Letters;
  std::vector<ComPtr<ICDRDevice>> Recorders;
  TTestTrackList List;
  TTestDisplay Display;
  std::unique_ptr<TCDCreator> Creator;
};

struct VCase {
  std::int32_t method;
  int recorders;
  bool verify;
  bool simulate;
};

class EngineVDriveWrite : public EngineVDrive, public ::testing::WithParamInterface<VCase> {};

TEST_P(EngineVDriveWrite, MediaHoldTheSourceSectors) {
  const VCase c = GetParam();
  MakeRecorders(c.recorders);
  if (c.method == wmRAW) {
    AddTrack(1, 16, 400, 150);    // raw Mode 1 sectors are stored as given
  } else {
    AddTrack(1, 0, 400, 150);
  }
  AddTrack(2, 17, 320, 150);
  AddTrack(3, 17, 310, c.method == wmTAO ? 150 : 0);
  EXPECT_EQ(Write(c.method, c.verify, c.simulate), crOk);
  for (int k = 0; k < c.recorders; ++k) {
    EXPECT_EQ(Creator->RecorderResults[static_cast<std::size_t>(k)],
              c.simulate ? rrWritten : c.verify ? rrVerified : rrWritten);
    auto drive = Set->FindDrive(Letters[static_cast<std::size_t>(k)]);
    drive->LoadTray();
    if (c.simulate) {
      EXPECT_EQ(drive->GetDiscInformation().state, vd::DiscState::Blank);
    } else {
      EXPECT_EQ(drive->GetDiscInformation().state, vd::DiscState::Complete);
      CheckMedium(k, "", 0, 3);
    }
  }
  for (const auto& line : Display.Lines())
    if (line.kind == skError || line.kind == skWarning) ADD_FAILURE() << line.text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Recorders, EngineVDriveWrite,
                         ::testing::Values(VCase{wmTAO, 1, false, false}, VCase{wmSAO, 1, true, false},
                                           VCase{wmRAW, 1, false, false}, VCase{wmTAO, 2, true, false},
                                           VCase{wmSAO, 2, false, true}, VCase{wmRAW, 2, false, false},
                                           VCase{wmTAO, 4, false, true}, VCase{wmSAO, 4, true, false},
                                           VCase{wmRAW, 4, false, false}),
                         [](const auto& info) {
                           const VCase& c = info.param;
                           const char* m = c.method == wmTAO ? "TAO" : c.method == wmSAO ? "SAO" : "RAW";
                           return std::string(m) + "_" + std::to_string(c.recorders) +
                                  (c.verify ? "_verify" : "") + (c.simulate ? "_simulate" : "");
                         });

// Absolute addresses: where each track's data begins on the disc, as the disc format puts it,
// independent of what the engine or the recorder count. On a CD track 1's data is at LBA 0
// behind its 150-sector pre-gap; a following track's data comes after the previous track's data,
// post-gap, 2 run-out blocks when a data track was written track-at-once, and its own pre-gap
// (150 sectors at least in track-at-once); a session on an appendable disc begins after the
// lead-out (6,750), the next lead-in (4,500) and the pre-gap (150). A DVD has no gaps.
struct AddressCase {
  const char* name;
  std::int32_t method;
  vd::MediumKind kind;
  bool appendable;
};

class EngineVDriveAddresses : public EngineVDrive, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(EngineVDriveAddresses, TracksStandWhereTheDiscFormatPutsThem) {
  const AddressCase c = GetParam();
  const bool dvd = vd::IsDvd(c.kind);
  const bool tao = c.method == wmTAO;
  MakeRecorders(1, c.kind);
  auto drive = Set->FindDrive(Letters[0]);

  std::int32_t firstData = 0;
  if (c.appendable) {
    // A first session of one track-at-once data track of 200 sectors, left appendable.
    TTestTrackList first;
    AddTrackTo(first, 9, 0, 200, 150);
    ASSERT_EQ(WriteList(first, wmTAO, false, false, cmCloseSession), crOk);
    drive->LoadTray();
    const std::int32_t leadOut = 200 + 2;   // data, then its 2 run-out blocks
    firstData = leadOut + 6750 + 4500 + 150;
  }

  struct Planned {
    std::int32_t mode, length, pregap;
  };
  std::vector<Planned> plan;
  if (dvd) {
    plan = {{0, 400, 150}, {0, 300, 150}};   // a project's pre-gaps: a DVD ignores them
  } else {
    plan = {{c.method == wmRAW ? 16 : 0, 400, 150}, {17, 320, 150}, {17, 310, 150}};
  }
  std::vector<TPatternTrack*> tracks;
  for (std::size_t i = 0; i < plan.size(); ++i)
    tracks.push_back(AddTrack(static_cast<std::uint32_t>(i + 1), plan[i].mode, plan[i].length, plan[i].pregap));
  tracks[0]->DataAddress = firstData;   // a raw track's headers name where it stands
  ASSERT_EQ(Write(c.method, true, false), crOk);
  EXPECT_EQ(Creator->RecorderResults, (std::vector<std::int32_t>{rrVerified}));
  drive->LoadTray();
  // Write commands of 32 sectors on the DVD kinds 3, 4, 6 and 7, from the first pass on.
  const bool kind32 = c.kind == vd::MediumKind::DvdMinusR || c.kind == vd::MediumKind::DvdPlusR ||
                      c.kind == vd::MediumKind::DvdMinusRw || c.kind == vd::MediumKind::DvdRam;
  for (TPatternTrack* t : tracks)
    EXPECT_EQ(t->LargestRead.load(), kind32 ? 32 : orv::engine::EngineGlobalSettings().WriteSectorCount);

  // Expected data starts by the format's rules.
  std::vector<std::int32_t> expected;
  std::int32_t at = firstData;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (i > 0 && !dvd) at += tao ? std::max(plan[i].pregap, 150) : plan[i].pregap;
    expected.push_back(at);
    at += plan[i].length;
    const bool audio = plan[i].mode == 17;
    if (tao && !dvd && !audio) at += 2;
  }

  const int firstNumber = c.appendable ? 2 : 1;
  ComPtr<ICDRDevice> rec = Recorders[0];
  TTOC toc{};
  ASSERT_TRUE(rec->GetTOC(&toc));
  for (std::size_t i = 0; i < plan.size(); ++i) {
    orv::hw::TTrackInfo info{};
    ASSERT_EQ(rec->GetTrackInfo(firstNumber + static_cast<int>(i), &info, 0), HW_OK);
    EXPECT_EQ(info.Start + std::max<std::int32_t>(info.Pregap, 0), expected[i]) << "track " << i + 1;
    EXPECT_EQ(info.Length, plan[i].length) << "track " << i + 1;
    if (!dvd && i > 0) {
      EXPECT_EQ(info.Pregap, tao ? std::max(plan[i].pregap, 150) : plan[i].pregap);
    }
    // The engine counted the same addresses: its track start is where the pre-gap began.
    const std::int32_t pregapOnDisc = dvd ? 0 : (i == 0 || !tao) ? plan[i].pregap : std::max(plan[i].pregap, 150);
    EXPECT_EQ(tracks[i]->StartAddress + pregapOnDisc, expected[i]) << "track " << i + 1;
  }

  // The sectors at those addresses of the disc as a reader gets it from LBA 0 of the session.
  const std::string base = Dir + "/" + Letters[0];
  if (dvd) {
    auto r = orv::test::RunCommand({ORV_VDRIVE_TOOL, "export", Letters[0], base + ".iso"}, 60);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string image = orv::test::ReadFileBytes(base + ".iso");
    EXPECT_EQ(image.size() % 2048, 0u);
    EXPECT_EQ(image.size(), static_cast<std::size_t>(at) * 2048) << "a plain image of every sector";
    for (std::size_t i = 0; i < plan.size(); ++i)
      for (std::int32_t k = 0; k < plan[i].length; k += 37) {
        const auto want = tracks[i]->Sector(k);
        ASSERT_EQ(image.compare(static_cast<std::size_t>(expected[i] + k) * 2048, 2048,
                                reinterpret_cast<const char*>(want.data()), 2048), 0)
            << "track " << i + 1 << " sector " << k;
      }
    return;
  }
  auto r = orv::test::RunCommand({ORV_VDRIVE_TOOL, "export", Letters[0], base + ".cue"}, 60);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string bin = orv::test::ReadFileBytes(c.appendable ? base + "-s2.bin" : base + ".bin");
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const std::size_t offset = plan[i].mode == 0 ? 16 : 0;
    for (std::int32_t k = 0; k < plan[i].length; k += 37) {
      const auto want = tracks[i]->Sector(k);
      const std::size_t pos = static_cast<std::size_t>(expected[i] - firstData + k) * 2352 + offset;
      ASSERT_LE(pos + want.size(), bin.size());
      ASSERT_EQ(bin.compare(pos, want.size(), reinterpret_cast<const char*>(want.data()), want.size()), 0)
          << "track " << i + 1 << " sector " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Media, EngineVDriveAddresses,
    ::testing::Values(AddressCase{"TAO_blank_CD", wmTAO, vd::MediumKind::CdR, false},
                      AddressCase{"SAO_blank_CD", wmSAO, vd::MediumKind::CdR, false},
                      AddressCase{"RAW_blank_CD", wmRAW, vd::MediumKind::CdR, false},
                      AddressCase{"TAO_appendable_CD", wmTAO, vd::MediumKind::CdR, true},
                      AddressCase{"SAO_appendable_CD", wmSAO, vd::MediumKind::CdRw, true},
                      AddressCase{"RAW_appendable_CD", wmRAW, vd::MediumKind::CdR, true},
                      AddressCase{"TAO_DVDminusR", wmTAO, vd::MediumKind::DvdMinusR, false},
                      AddressCase{"SAO_DVDminusR", wmSAO, vd::MediumKind::DvdMinusR, false},
                      AddressCase{"TAO_DVDplusR", wmTAO, vd::MediumKind::DvdPlusR, false},
                      AddressCase{"SAO_DVDplusR", wmSAO, vd::MediumKind::DvdPlusR, false},
                      AddressCase{"TAO_DVDminusRW", wmTAO, vd::MediumKind::DvdMinusRw, false},
                      AddressCase{"SAO_DVDplusRW", wmSAO, vd::MediumKind::DvdPlusRw, false},
                      AddressCase{"TAO_DVDRAM", wmTAO, vd::MediumKind::DvdRam, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Verification compares the user data a drive reads back with the user data of the source's
// sectors, whatever sync, header or sub-header the sectors carry around it.
struct ModeCase {
  const char* name;
  std::int32_t mode;
  std::size_t userData;   // where the user data begins in a source sector
};

class EngineVDriveVerifyModes : public EngineVDrive, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(EngineVDriveVerifyModes, AnUnchangedDiscVerifies) {
  const ModeCase c = GetParam();
  MakeRecorders(1);
  TPatternTrack* t = AddTrack(7, c.mode, 300, 150);
  EXPECT_EQ(Write(wmSAO, true, false), crOk);
  EXPECT_EQ(Creator->RecorderResults, (std::vector<std::int32_t>{rrVerified}));
  for (const auto& line : Display.Lines())
    if (line.kind == skError || line.kind == skWarning) ADD_FAILURE() << line.text.toStdString();
  // The disc holds the user data at LBA 0 on: behind sync and header (Mode 1), and behind the
  // sub-header too (XA).
  Set->FindDrive(Letters[0])->LoadTray();
  const std::string base = Dir + "/" + Letters[0];
  auto r = orv::test::RunCommand({ORV_VDRIVE_TOOL, "export", Letters[0], base + ".cue"}, 60);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  if (!orv::test::FindTool("cdrdao").empty() || orv::test::UnderCI()) {
    auto info = orv::test::RunCommand({"env", "-C", Dir, "cdrdao", "toc-info", base + ".cue"}, 60);
    EXPECT_EQ(info.exitCode, 0) << info.out << info.err;
  }
  const std::string bin = orv::test::ReadFileBytes(base + ".bin");
  const std::size_t onDisc = orv::engine::IsMode1(c.mode) || orv::engine::IsMode1Raw(c.mode) ? 16 : 24;
  for (std::int32_t k = 0; k < t->Length; k += 29) {
    const auto want = t->Sector(k);
    const std::size_t pos = static_cast<std::size_t>(k) * 2352 + onDisc;
    ASSERT_LE(pos + 2048, bin.size());
    ASSERT_EQ(bin.compare(pos, 2048, reinterpret_cast<const char*>(want.data()) + c.userData, 2048), 0)
        << "sector " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineVDriveVerifyModes,
                         ::testing::Values(ModeCase{"Mode1", 0, 0}, ModeCase{"Mode1Header", 1, 4},
                                           ModeCase{"XaForm1", 4, 0}, ModeCase{"XaForm1Subheader", 5, 8},
                                           ModeCase{"XaForm1HeaderSubheader", 6, 12},
                                           ModeCase{"XaForm2", 9, 0},
                                           ModeCase{"Mode1Raw", 16, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineVDrive, TwoSessionsLeaveAnAppendableDisc) {
  MakeRecorders(2);
  AddTrack(1, 0, 400, 150, 1);
  AddTrack(2, 0, 320, 150, 2);
  List.SessionCount = 2;
  EXPECT_EQ(Write(wmDAO, false, false, cmCloseSession), crOk);
  for (int k = 0; k < 2; ++k) {
    auto drive = Set->FindDrive(Letters[static_cast<std::size_t>(k)]);
    drive->LoadTray();
    const auto disc = drive->GetDiscInformation();
    EXPECT_EQ(disc.state, vd::DiscState::Appendable);
    EXPECT_EQ(disc.sessions, 2);
    CheckMedium(k, "", 0, 1);
    CheckMedium(k, "-s2", 1, 1);
  }
}

TEST_F(EngineVDrive, WriteErrorOnOneOfThreeRecorders) {
  MakeRecorders(3);
  AddTrack(1, 0, 600, 150);
  AddTrack(2, 17, 310, 150);
  vd::Fault f;
  f.kind = vd::FaultKind::WriteError;
  f.sector = 200;
  Set->FindDrive(Letters[1])->AddFault(f);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Write(wmTAO, false, false), crError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // The writing error stops the data reader for the whole job (the tracks are larger than the
  // ring): every recorder ends, none waits, and every drive is free again.
  EXPECT_EQ(Creator->RecorderResults, (std::vector<std::int32_t>{rrFailed, rrFailed, rrFailed}));
  EXPECT_TRUE(Display.HasCode(DWR_ERR_WRITE_SRB, 1));
  EXPECT_FALSE(Display.HasCode(DWR_ERR_WRITE_SRB, 0));
  EXPECT_FALSE(Display.HasCode(DWR_ERR_WRITE_SRB, 2));
  for (const std::string& letter : Letters) EXPECT_FALSE(Set->FindDrive(letter)->Writing());
}

TEST_F(EngineVDrive, CancelEndsEveryWriterAndReleasesTheDrives) {
  MakeRecorders(2);
  AddTrack(1, 0, 3000, 150);
  Display.CancelAtProgress = 600;
  EXPECT_EQ(Write(wmTAO, false, false), crCancelled);
  EXPECT_EQ(Creator->RecorderResults, (std::vector<std::int32_t>{rrFailed, rrFailed}));
  for (const std::string& letter : Letters) {
    auto drive = Set->FindDrive(letter);
    EXPECT_FALSE(drive->Writing());
    drive->LoadTray();
    drive->Eject();   // removal is allowed again
  }
  EXPECT_TRUE(Display.Exceptions().empty());
}

}  // namespace
