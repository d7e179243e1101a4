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
#include "engine/tests/FakeRecorder.h"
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

  // Adds `n` recorders with a blank CD-R each, then binds the library.
  void MakeRecorders(int n) {
    for (int i = 0; i < n; ++i) {
      const std::string letter(1, static_cast<char>('G' + i));
      auto drive = Set->FindDrive(letter);
      if (!drive) drive = Set->AddDrive(letter, vd::DriveType::Recorder);
      drive->ClearFaults();
      drive->RemoveMedium();
      drive->InsertBlank(vd::MediumKind::CdR);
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
    auto t = std::make_unique<TPatternTrack>(seed, mode, length, session);
    t->Pregap = pregap;
    t->SourceByteOrder = 1;   // little-endian samples, as the recorders take them
    TPatternTrack* raw = t.get();
    List.Add(std::move(t));
    return raw;
  }

  int Write(std::int32_t method, bool verify, bool simulate, std::uint8_t closing = cmCloseDisc) {
    TCreationSettings s{};
    s.OnTheFly = true;
    s.ClosingMethod = closing;
    s.DiscType = DiscTypeDerive;
    s.VerifyAfterWrite = verify;
    s.WriteSpeed = -1;
    s.WriteMethod = method;
    Creator = std::make_unique<TCDCreator>(s, &Display, &List);
    for (auto& r : Recorders) Creator->Recorders.push_back(r);
    Creator->Prepare();
    return Creator->CreateDisc(simulate);
  }

  // Exports the medium of recorder `k`, checks it with cdrdao and compares the sectors of the
  // tracks of `session` (list indexes from `first`) with their sources.
  void CheckMedium(int k, const std::string& suffix, int firstIndex, int count) {
    const std::string cue = Dir + "/" + Letters[static_cast<std::size_t>(k)] + ".cue";
    auto r = orv::test::RunCommand({ORV_VDRIVE_TOOL, "export", Letters[static_cast<std::size_t>(k)], cue}, 60);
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
