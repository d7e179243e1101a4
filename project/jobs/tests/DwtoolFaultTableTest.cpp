// `dwtool write` as a user runs it, against faults of the virtual recorders: each case ends by
// itself with its exit status and its terminal text, and leaves every drive free for the next
// program. Two jobs on one recorder: the second is refused at once and the first disc is whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include "platform/vdrive/VDrive.h"
#include "project/VCD.h"
#include "platform/win/Paths.h"
#include "platform/vdrive/tests/VDriveTestUtil.h"
#include "project/ProjectQuestions.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace vd = orv::vdrive;

namespace {

const char* const kLetters[] = {"E", "G", "H"};

bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

int Count(const std::string& s, const std::string& part) {
  int n = 0;
  for (std::size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
  return n;
}

// A program started in the background, its output going to files.
class TBackground {
 public:
  TBackground(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&FPid, args[0], &actions, nullptr, args.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TBackground() {
    if (FPid > 0 && !FDone) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
  }
  bool Started() const { return FPid > 0; }
  void Signal(int sig) { ::kill(FPid, sig); }
  // The exit status, or -1 when it did not end within the bound (it is then killed).
  int Wait(int seconds) {
    int status = 0;
    if (!orv::test::RunEventsUntil([&] { return ::waitpid(FPid, &status, WNOHANG) == FPid; }, std::chrono::seconds(seconds)))
      return -1;
    FDone = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t FPid = -1;
  bool FDone = false;
};

// Waits (bounded) until the condition holds.
template <class F>
bool WaitUntil(F&& condition, int seconds = 60) {
  return orv::test::RunEventsUntil(condition, std::chrono::seconds(seconds));
}

// Where the project's data track lies on a blank CD-R written track-at-once, as a first write
// without faults shows it.
struct TLayout {
  std::int32_t Start = 0;     // its first data sector
  std::int32_t Length = 0;    // data sectors
  std::int32_t Postgap = 0;   // post-gap sectors after the data
};

class DwtoolFaultTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Dir = new std::string(orv::test::MakeTempDir("dwfault"));
    // About 3,000 sectors of data: more than the ring of write buffers holds.
    std::filesystem::create_directories(*Dir + "/tree");
    std::string bytes(6 * 1024 * 1024, '\0');
    std::mt19937 random(7);
    for (char& c : bytes) c = static_cast<char>(random());
    orv::test::WriteFileBytes(*Dir + "/tree/payload.bin", bytes);
    orv::test::WriteFileBytes(*Dir + "/tree/readme.txt", "fault table\n");
    Project = new std::string(*Dir + "/faults.vcd");
    auto r = orv::test::RunCommand({DWTOOL_PATH, "new", *Project, "--data", *Dir + "/tree", "--label", "FAULTS"}, 60);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A post-gap after the data: the data track writes it itself (its layout ends there).
    TTreeVCD p(*Project, false);
    orv::project::TFixedAnswers answers;
    p.SetQuestions(&answers);
    ASSERT_TRUE(p.LoadChildren()) << p.FReadOnlyReason << answers.Errors;
    ASSERT_EQ(answers.Errors, "");
    p.SetQuestions(nullptr);
    p.SetGaps(150, 150);
    p.Save();
  }
  static void TearDownTestSuite() {
    delete Project;
    delete Dir;
  }

  void SetUp() override {
    Set = vd::DriveSet::Open();
    for (const char* l : kLetters) {
      if (!Set->FindDrive(l)) Set->AddDrive(l, vd::DriveType::Recorder);
      Blank(l);
    }
    if (!Layout) {
      // The layout, from a write without faults.
      auto r = Write({"E"});
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      const vd::TrackInformation t = Set->FindDrive("E")->GetTrackInformation(1);
      Layout = TLayout{t.start, t.length - std::max(t.postgap, 0) - t.runOut, std::max(t.postgap, 0)};
      ASSERT_GT(Layout->Length, 2500);
      ASSERT_EQ(Layout->Postgap, 150);
      Blank("E");
    }
  }

  void Blank(const char* letter) { vd::test::BlankRecorder(*Set, letter); }

  orv::test::CommandResult Write(const std::vector<std::string>& letters) {
    std::string to;
    for (const auto& l : letters) to += (to.empty() ? "" : ",") + l;
    return orv::test::RunCommand({DWTOOL_PATH, "write", *Project, "--to", to}, 240);
  }

  // No program holds any drive afterwards: another one reserves, ejects and loads it.
  void ExpectDrivesFree() {
    for (const char* l : kLetters) {
      auto d = Set->FindDrive(l);
      EXPECT_NO_THROW(d->Reserve()) << l;
      d->Release();
      auto r = orv::test::RunCommand({ORV_VDRIVE_TOOL, "eject", l}, 60);
      EXPECT_EQ(r.exitCode, 0) << l << ": " << r.err;
    }
  }

  // `dwtool write` to E in the background, held in the middle of its track until E's faults are
  // cleared; null when the write never got there.
  std::unique_ptr<TBackground> StartHeldWrite(const std::string& out, const std::string& err);

  static std::string* Dir;
  static std::string* Project;
  static std::optional<TLayout> Layout;
  std::shared_ptr<vd::DriveSet> Set;
};

std::string* DwtoolFaultTable::Dir = nullptr;
std::string* DwtoolFaultTable::Project = nullptr;
std::optional<TLayout> DwtoolFaultTable::Layout;

// Where a fault goes, relative to the layout.
enum class At { None, Pregap, First, Middle, Last, Postgap };

struct FaultRow {
  const char* name;
  std::vector<std::string> recorders;
  int faulty;                    // index into recorders of the drive with the fault
  vd::FaultKind kind;
  At at;
  int exitCode;
  std::vector<std::string> outcomes;   // per recorder: the end of its outcome line ("" none)
  std::vector<std::string> texts;      // in standard output or error
  bool aborted;                  // "Operation Aborted." once
};

std::int32_t SectorOf(At at, const TLayout& l) {
  switch (at) {
    case At::Pregap: return l.Start - 100;
    case At::First: return l.Start;
    case At::Middle: return l.Start + l.Length / 2;
    case At::Last: return l.Start + l.Length - 1;
    case At::Postgap: return l.Start + l.Length + 10;
    case At::None: break;
  }
  return 0;
}

const char* const kWriteFailed = "failed: An error occured while writing track 1";
const char* const kStopped = "stopped: another recorder's error ended the data";
const char* const kWritten = ": written";
// Another recorder's writing error stops the data for all: one that has all it needs in the ring
// by then ends written, else stopped; which one depends on how far ahead the data was read.
const char* const kWrittenOrStopped = "written or stopped";

class DwtoolFaultRows : public DwtoolFaultTable, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(DwtoolFaultRows, EndsWithItsResultAndLeavesTheDrivesFree) {
  const FaultRow& row = GetParam();
  ASSERT_TRUE(Layout);
  vd::Fault fault;
  fault.kind = row.kind;
  if (row.at != At::None) fault.sector = SectorOf(row.at, *Layout);
  Set->FindDrive(row.recorders[static_cast<std::size_t>(row.faulty)])->AddFault(fault);

  const auto r = Write(row.recorders);
  for (const char* l : kLetters) Set->FindDrive(l)->ClearFaults();   // to look at the discs
  const std::string all = r.out + r.err;
  EXPECT_EQ(r.exitCode, row.exitCode) << all;
  for (std::size_t k = 0; k < row.outcomes.size(); ++k) {
    // The outcome lines come last (the log before them names the recorders the same way).
    const std::string prefix = " [" + std::to_string(k + 1) + "] ";
    const std::size_t at = r.out.rfind(prefix);
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_TRUE(Contains(line, "(" + row.recorders[k] + ":)")) << line;
    bool written = Contains(row.outcomes[k], kWritten);
    if (row.outcomes[k] == kWrittenOrStopped) {
      written = Contains(line, kWritten);
      EXPECT_TRUE(written || Contains(line, kStopped)) << line;
    } else {
      EXPECT_TRUE(Contains(line, row.outcomes[k])) << line;
    }
    // A write error names the sector that failed.
    if (row.kind == vd::FaultKind::WriteError && row.outcomes[k] == kWriteFailed) {
      EXPECT_TRUE(Contains(line, kWriteFailed + std::string(" at position ") +
                                     std::to_string(SectorOf(row.at, *Layout)) + "."))
          << line;
    }
    // A recorder that was written holds a complete disc; the others none.
    const auto di = Set->FindDrive(row.recorders[k])->GetDiscInformation();
    EXPECT_EQ(di.state == vd::DiscState::Complete, written) << line;
  }
  for (const auto& text : row.texts) EXPECT_TRUE(Contains(all, text)) << text << "\n" << all;
  EXPECT_EQ(Count(r.err, "Operation Aborted."), row.aborted ? 1 : 0) << r.err;
  ExpectDrivesFree();
}

const std::vector<std::string> kOne = {"E"}, kThree = {"E", "G", "H"};
// A recorder whose disc was refused: it has none, or none it is ready with.
const char* const kNoDisc = "failed: There is no disc in the device ";

const FaultRow kRows[] = {
    {"WriteErrorInThePregap", kOne, 0, vd::FaultKind::WriteError, At::Pregap, 16,
     {"failed: Error while writing pre gap for track 1."}, {}, false},
    {"WriteErrorAtTheFirstSector", kOne, 0, vd::FaultKind::WriteError, At::First, 16, {kWriteFailed}, {}, false},
    {"WriteErrorInTheMiddle", kOne, 0, vd::FaultKind::WriteError, At::Middle, 16, {kWriteFailed}, {}, false},
    {"WriteErrorAtTheLastSector", kOne, 0, vd::FaultKind::WriteError, At::Last, 16, {kWriteFailed}, {}, false},
    // The post-gap's sectors are the data track's own: their write error names the sector.
    {"WriteErrorInThePostgap", kOne, 0, vd::FaultKind::WriteError, At::Postgap, 16, {kWriteFailed}, {}, false},
    {"MediumRemovedWhileWriting", kOne, 0, vd::FaultKind::Removed, At::Middle, 16, {kWriteFailed},
     {"MEDIUM NOT PRESENT"}, false},
    // One recorder not ready before the start: the job's question is answered Cancel, and the
    // exit code says there was no disc.
    {"NotReadyBeforeTheStart", kOne, 0, vd::FaultKind::NotReady, At::None, 3, {},
     {"[answered Cancel]", "there is no disc in the recorder"}, false},
    {"WriteErrorOnRecorder1Of3", kThree, 0, vd::FaultKind::WriteError, At::Middle, 16,
     {kWriteFailed, kWrittenOrStopped, kWrittenOrStopped}, {}, false},
    {"WriteErrorOnRecorder2Of3", kThree, 1, vd::FaultKind::WriteError, At::Middle, 16,
     {kWrittenOrStopped, kWriteFailed, kWrittenOrStopped}, {}, false},
    {"WriteErrorOnRecorder3Of3", kThree, 2, vd::FaultKind::WriteError, At::Middle, 16,
     {kWrittenOrStopped, kWrittenOrStopped, kWriteFailed}, {}, false},
    // Several recorders: the one without a usable disc is asked for, refused, and ends with its
    // own error while the others are written.
    {"NotReadyOnRecorder1Of3", kThree, 0, vd::FaultKind::NotReady, At::None, 16,
     {kNoDisc, kWritten, kWritten}, {"Please insert a blank disc", "[answered Abort]"}, false},
    {"NotReadyOnRecorder2Of3", kThree, 1, vd::FaultKind::NotReady, At::None, 16,
     {kWritten, kNoDisc, kWritten}, {"Please insert a blank disc", "[answered Abort]"}, false},
    {"NotReadyOnRecorder3Of3", kThree, 2, vd::FaultKind::NotReady, At::None, 16,
     {kWritten, kWritten, kNoDisc}, {"Please insert a blank disc", "[answered Abort]"}, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, DwtoolFaultRows, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

std::unique_ptr<TBackground> DwtoolFaultTable::StartHeldWrite(const std::string& out, const std::string& err) {
  auto e = Set->FindDrive("E");
  vd::Fault hold;
  hold.kind = vd::FaultKind::Hold;
  hold.sector = SectorOf(At::Middle, *Layout);
  e->AddFault(hold);
  auto job = std::make_unique<TBackground>(std::vector<std::string>{DWTOOL_PATH, "write", *Project, "--to", "E"},
                                           out, err);
  if (!job->Started() || !WaitUntil([&] { return std::filesystem::exists(e->Folder() + "/held"); })) return nullptr;
  return job;
}

// Ctrl-C (or SIGTERM) while the recorder writes: the job's own cancel path.
TEST_F(DwtoolFaultTable, InterruptCancelsTheJobThroughItsCancelPath) {
  ASSERT_TRUE(Layout);
  auto e = Set->FindDrive("E");
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    Blank("E");
    const std::string out = *Dir + "/signal.out", err = *Dir + "/signal.err";
    auto started = StartHeldWrite(out, err);
    ASSERT_TRUE(started);
    TBackground& job = *started;
    job.Signal(sig);
    ASSERT_TRUE(WaitUntil([&] { return Contains(orv::test::ReadFileBytes(err), "Canceling..."); }))
        << orv::test::ReadFileBytes(err);
    e->ClearFaults();
    EXPECT_EQ(job.Wait(120), 26);
    const std::string errText = orv::test::ReadFileBytes(err), outText = orv::test::ReadFileBytes(out);
    EXPECT_EQ(Count(errText, "Operation Aborted."), 1) << errText;
    // The writing log (the summary dwtool prints) tells the cancel and ends with the outcome.
    EXPECT_TRUE(Contains(outText, "Canceling...\n")) << outText;
    // ... and what stays on the disc: the track, cut off.
    EXPECT_TRUE(Contains(outText, "Recorders:\n [1] ORV Virtual DVD-RW (E:): cancelled; on the disc: track 1 cut off "
                                  "(incomplete)\n"))
        << outText;
    EXPECT_EQ(Count(outText, " [1] ORV Virtual DVD-RW (E:): cancelled"), 1) << "the outcome is printed once";
    // The track was closed as the cancel closes it: what was written stays, nothing is open.
    ASSERT_EQ(e->GetDiscInformation().tracks, 1);
    EXPECT_NE(e->GetTrackInformation(1).state, vd::TrackState::Open);
    EXPECT_LT(e->GetTrackInformation(1).length, Layout->Length);
    // No temporary file of the job is left.
    for (const auto& entry : std::filesystem::directory_iterator(orv::paths::TempDir()))
      ADD_FAILURE() << "left behind: " << entry.path();
    ExpectDrivesFree();
  }
}

// A second job on a recorder another job writes is refused at once; the first disc is whole.
TEST_F(DwtoolFaultTable, ASecondJobOrAnEjectOnARecorderInUseIsRefused) {
  ASSERT_TRUE(Layout);
  auto e = Set->FindDrive("E");
  const std::string out = *Dir + "/first.out", err = *Dir + "/first.err";
  auto started = StartHeldWrite(out, err);
  ASSERT_TRUE(started);
  TBackground& first = *started;

  const auto second = Write({"E"});
  EXPECT_EQ(second.exitCode, 16);
  EXPECT_TRUE(Contains(second.err, "drive E is in use by another program")) << second.err;
  EXPECT_FALSE(Contains(second.out, " [1] ")) << "nothing was written: " << second.out;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"eject", "E"},
                                                std::vector<std::string>{"insert", "E", "cd-r"}}) {
    std::vector<std::string> command{ORV_VDRIVE_TOOL};
    command.insert(command.end(), args.begin(), args.end());
    const auto r = orv::test::RunCommand(command, 60);
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_EQ(r.err, "vdrive: drive E is in use by another program\n");
  }
  e->ClearFaults();
  EXPECT_EQ(first.Wait(120), 0) << orv::test::ReadFileBytes(err);
  EXPECT_TRUE(Contains(orv::test::ReadFileBytes(out), " [1] ORV Virtual DVD-RW (E:): written"));

  // The first disc, whole: the file's bytes stand unbroken in its data track.
  std::string disc(static_cast<std::size_t>(Layout->Length) * 2048, '\0');
  e->ReadSectors(Layout->Start, static_cast<std::uint32_t>(Layout->Length), vd::SectorFormat::Mode1,
                 disc.data(), disc.size());
  const std::size_t at = disc.find(orv::test::ReadFileBytes(*Dir + "/tree/payload.bin"));
  ASSERT_NE(at, std::string::npos) << "the file is not whole on the disc";
  EXPECT_EQ(at % 2048, 0u);
  EXPECT_EQ(e->GetDiscInformation().state, vd::DiscState::Complete);
  // And as outside tools read the exported disc: its track cut out by bchunk, the file by isoinfo.
  ORV_REQUIRE_TOOL("bchunk");
  ORV_REQUIRE_TOOL("isoinfo");
  const std::string exportDir = *Dir + "/export";
  std::filesystem::remove_all(exportDir);
  std::filesystem::create_directories(exportDir);
  auto r = orv::test::RunCommand({ORV_VDRIVE_TOOL, "export", "E", exportDir + "/disc.cue"}, 120);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = orv::test::RunCommand({"env", "-C", exportDir, "bchunk", "disc.bin", "disc.cue", "trk"}, 120);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = orv::test::RunCommand({"isoinfo", "-i", exportDir + "/trk01.iso", "-J", "-x", "/payload.bin"}, 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out == orv::test::ReadFileBytes(*Dir + "/tree/payload.bin")) << "isoinfo reads another file";
  ExpectDrivesFree();
}

}  // namespace
