#include "project/jobs/ui/DwWrite.h"

#include <QApplication>
#include <QLabel>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <atomic>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "base/settings/DWRSett.h"
#include "base/ui/BoxService.h"
#include "base/tools/SignalCancel.h"
#include "device/HardwareLibrary.h"
#include "engine/CDCreator.h"
#include "engine/StatusDisplay.h"
#include "platform/vcl/Thread.h"
#include "platform/vcl/ThreadQt.h"
#include "platform/win/DialogService.h"
#include "project/AudioTrack.h"
#include "project/ConsoleAnswers.h"
#include "project/VCD.h"
#include "project/jobs/JobServices.h"
#include "base/ui/WriteProgressForm.h"
#include "project/jobs/ui/WizardStatusDisplay.h"
#include "project/jobs/WriteDisc.h"
#include "project/jobs/WritingThread.h"

namespace {

const char* const kUsage =
    "usage: dwtool write FILE.vcd --to LETTER[,LETTER...] [--simulate|--simulate-then-write] [--verify]\n"
    "                    [--method tao|sao|dao|raw] [--close disc|session|open] [--skip-missing]\n"
    "                    [--write-cd-text yes|no] [--write-isrc yes|no] [--write-catalog yes|no]\n";

const std::vector<std::pair<std::string, std::int32_t>> kMethods = {
    {"tao", wmTAO}, {"sao", wmSAO}, {"dao", wmDAO}, {"raw", wmRAW}};
const std::vector<std::pair<std::string, std::int32_t>> kClosings = {
    {"disc", cmCloseDisc}, {"session", cmCloseSession}, {"open", cmLeaveOpen}};

int Usage(const std::string& why) {
  std::cerr << "dwtool write: " << why << "\n" << kUsage;
  return 2;
}

// Set by SIGINT/SIGTERM while a write command runs (the message handler outlives the command).
std::atomic<bool> gInterrupted{false};
// Main thread only: tells the running job of an interrupt.
std::function<void()> gOnInterrupt;

// The write settings of the command line: the options given, and a verification asked for but
// not offered for the project said when the write action looks at them.
class TCommandLineSettings : public TWriteSettingsSource {
 public:
  bool Execute() override {
    const QString notDone = VerifyNotDoneText();
    if (!notDone.isEmpty()) std::cerr << "dwtool write: --verify is not done: " << notDone.toStdString() << "\n";
    return TWriteSettingsSource::Execute();
  }
};

// A track whose source file is missing (an empty name, or no regular file by that name).
bool SourceMissing(const std::string& fileName) {
  struct stat st {};
  return fileName.empty() || ::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode);
}

// Why the project cannot be written when tracks of it could not be used: each such track with
// its reason, one a line; Count is how many. "" when no track is unavailable.
std::string UnavailableTracksText(TTreeVCD& project, const std::string& file, std::size_t& count) {
  std::string text;
  bool missing = false;
  count = 0;
  for (std::size_t i = 0; i < project.GetTrackCount(); ++i) {
    TTreePersistentData* t = project.GetTrack(i);
    if (!t || !t->FUnavailable) continue;
    ++count;
    const auto* source = dynamic_cast<const TTreeAudioTrack*>(t);   // audio and image tracks
    const bool gone = source && SourceMissing(source->FFileName);
    missing = missing || gone;
    text += "dwtool write: " + file + " cannot be written: track " + std::to_string(i + 1) +
            (gone ? "'s file is missing: " : " cannot be used: ") + t->FLoadError + "\n";
  }
  if (missing)
    text += "dwtool write: --skip-missing leaves out only the missing files of a data track; an audio or image "
            "track whose file is missing stops the write: put the file back where the project names it, or make "
            "the project again without that track\n";
  return text;
}

ComPtr<ICDRDevice> RecorderOfLetter(char letter) {
  ComPtr<ICDRomDevice> device = HardwareDeviceOfLetter(letter);
  ComPtr<ICDRDevice> r = device ? device.As<ICDRDevice>() : ComPtr<ICDRDevice>();
  TDeviceInfo info{};
  return r && r->GetDeviceInfo(&info) == HW_OK && !info.ReadOnly ? r : ComPtr<ICDRDevice>();
}

}  // namespace

int RunWriteCommand(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return RunWriteCommand(args);
}

int RunWriteCommand(const std::vector<std::string>& args) {
  std::string file, to;
  int simulation = 0;
  bool verify = false;
  std::int32_t method = -1;   // not given: track at once, disc at once for a Video CD
  std::int32_t closing = cmCloseDisc;
  bool skipMissing = false;
  // The recorders' own switches for CD-Text, ISRC codes and the catalog number (-1: as they are).
  int writeCdText = -1, writeIsrc = -1, writeCatalog = -1;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--write-cd-text" || a == "--write-isrc" || a == "--write-catalog") {
      const std::string value = ++i < args.size() ? args[i] : std::string();
      if (value != "yes" && value != "no") return Usage("bad value '" + value + "' for " + a + " (yes or no)");
      (a == "--write-cd-text" ? writeCdText : a == "--write-isrc" ? writeIsrc : writeCatalog) = value == "yes";
    } else if (a == "--to") {
      if (++i >= args.size()) return Usage("--to needs drive letters");
      to = args[i];
    } else if (a == "--simulate") {
      simulation = 1;
    } else if (a == "--simulate-then-write") {
      simulation = 2;
    } else if (a == "--verify") {
      verify = true;
    } else if (a == "--method" || a == "--close") {
      const auto& choices = a == "--method" ? kMethods : kClosings;
      const std::string value = ++i < args.size() ? args[i] : std::string();
      const auto it = std::find_if(choices.begin(), choices.end(), [&](const auto& c) { return value == c.first; });
      if (it == choices.end()) return Usage("bad value '" + value + "' for " + a);
      (a == "--method" ? method : closing) = it->second;
    } else if (a == "--skip-missing") {
      skipMissing = true;
    } else if (!a.empty() && a[0] == '-') {
      return Usage("unknown option " + a);
    } else if (file.empty()) {
      file = a;
    } else {
      return Usage("more than one project file");
    }
  }
  if (file.empty()) return Usage("no project file");
  if (to.empty()) return Usage("no destination (--to)");
  std::vector<char> letters;
  for (std::size_t p = 0; p < to.size(); ++p) {
    const char c = to[p];
    if (c == ',') continue;
    if (!std::isalpha(static_cast<unsigned char>(c)) || (p + 1 < to.size() && to[p + 1] != ','))
      return Usage("bad drive letters '" + to + "'");
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char l : letters)
      if (l == upper) return Usage(std::string("drive ") + upper + " is named more than once in --to");
    letters.push_back(upper);
  }

  std::unique_ptr<QApplication> ownApp;
  if (!qApp) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int fakeArgc = 1;
    static char name[] = "dwtool";
    static char* fakeArgv[] = {name, nullptr};
    ownApp = std::make_unique<QApplication>(fakeArgc, fakeArgv);
  }
  if (!orv::vcl::SynchronizerInstalled()) orv::vcl::InstallQtSynchronizer();

  // Ctrl-C and SIGTERM cancel the job through its own cancel path: the job's display is told on
  // the main thread (the display lives there), again after each pass clears it, and every later
  // question is answered as a closed box (Cancel, No).
  gInterrupted = false;
  orv::tools::TSignalCancel signalCancel([] {
    gInterrupted = true;
    QMetaObject::invokeMethod(qApp, [] {
      if (gOnInterrupt) gOnInterrupt();
      std::cerr << "dwtool write: Canceling..." << std::endl;   // after the job was told
    }, Qt::QueuedConnection);
  });
  const std::atomic<bool>& interrupted = gInterrupted;

  auto& dialogs = orv::dialogs::TDialogService::Instance();
  dialogs.SetScripted(true);
  dialogs.SetMessageHandler([skipMissing](const orv::dialogs::TDialogRequest& r) {
    std::cerr << "dwtool write: ";
    // A box captioned with the program's own name (an error box) is said without it: every line
    // already starts with it.
    const std::string caption = r.Caption == ApplicationTitle() ? std::string() : r.Caption.toStdString();
    if (gInterrupted) {
      // After an interrupt every question is closed, whatever its default.
      const int answer = orv::dialogs::EscapeResultOf(r.Flags);
      std::cerr << (caption.empty() ? "" : caption + ": ") << r.Text.toStdString() << " [answered "
                << orv::project::ResultName(answer) << "]\n";
      return answer;
    }
    return orv::project::AnswerWithoutWindow(caption, r.Text.toStdString(), r.Flags, skipMissing, std::cerr);
  });

  try {
    if (!HardwareLibraryLoaded()) LoadHardwareLibrary(0, 1);
  } catch (const std::exception& e) {
    std::cerr << "dwtool write: " << e.what() << "\n";
    return 1;
  }
  std::vector<ComPtr<ICDRDevice>> destinations;
  for (char c : letters) {
    ComPtr<ICDRDevice> r = RecorderOfLetter(c);
    if (!r) {
      // A drive that is there but reads only is named as what it is.
      if (HardwareDeviceOfLetter(c))
        std::cerr << "dwtool write: " << c << " is a reader, which cannot write a disc; name a recorder "
                  << "(vdrive list shows them)\n";
      else
        std::cerr << "dwtool write: there is no recorder " << c << "\n";
      return 2;
    }
    destinations.push_back(r);
  }
  // The switches change the recorders' settings, as the drive's property sheet does: they are
  // kept for later jobs, and said.
  if (writeCdText >= 0 || writeIsrc >= 0 || writeCatalog >= 0) {
    for (std::size_t i = 0; i < destinations.size(); ++i) {
      TDeviceInfo info{};
      if (destinations[i]->GetDeviceInfo(&info) != HW_OK) continue;
      auto settings = GlobalSettings().CreateDevSettings(orv::hw::GetFixedText(info.Identification));
      std::string said;
      auto apply = [&](int value, const char* what, void (TDevSettings::*set)(bool)) {
        if (value < 0) return;
        (settings.get()->*set)(value == 1);
        said += std::string(said.empty() ? "" : ", ") + what + (value == 1 ? " on" : " off");
      };
      apply(writeCdText, "CD-Text", &TDevSettings::SetWriteCDText);
      apply(writeIsrc, "ISRC codes", &TDevSettings::SetWriteISRC);
      apply(writeCatalog, "catalog number", &TDevSettings::SetWriteUPC);
      settings->Save();
      std::cerr << "dwtool write: recorder " << letters[i] << ": " << said << " (kept in the recorder's settings)\n";
    }
  }

  // The project with its tracks; any error while reading it stops the command.
  auto project = std::make_unique<TTreeVCD>(file, false);
  {
    orv::project::TFixedAnswers answers;
    project->SetQuestions(&answers);
    const bool read = project->LoadChildren();
    project->SetQuestions(nullptr);
    std::string error = !read && !project->FReadOnlyReason.empty() ? project->FReadOnlyReason : answers.Errors;
    if (!read || !answers.Errors.empty()) {
      // Tracks whose files cannot be used are named one by one, each with its reason; any other
      // error as the project reader gives it, on one line.
      std::size_t unavailableCount = 0;
      std::cerr << UnavailableTracksText(*project, file, unavailableCount);
      if (!read || project->FLoadErrors.size() != unavailableCount) {
        while (!error.empty() && error.back() == '\n') error.pop_back();
        for (char& c : error)
          if (c == '\n' || c == '\r') c = ' ';
        std::cerr << "dwtool write: " << file << " could not be read: " << error << "\n";
      }
      return 1;
    }
  }

  // A CD-Extra project that holds audio tracks is laid out as one session, its data track first:
  // said, with the way to a disc of two sessions.
  if (project->FCDExtra) {
    bool audio = false;
    for (std::size_t i = 0; i < project->GetTrackCount(); ++i)
      audio = audio || (project->GetTrack(i) && project->GetTrack(i)->FTrackType == ttAudio);
    if (audio)
      std::cerr << "dwtool write: the project is marked CD-Extra but holds audio tracks: it is written as one "
                   "session (mixed mode, the data track first); a CD-Extra is made in two steps: the audio project "
                   "with --close session, then a --cd-extra project of the data alone\n";
  }

  // Without --method a project of Video CD tracks is written disc at once (the only method that
  // puts them where its tables point), said; a method asked for is the write action's to check.
  if (method < 0) {
    method = WritesDiscAtOnceOnly(project.get()) ? wmDAO : wmTAO;
    if (method == wmDAO)
      std::cerr << "dwtool write: the project holds Video CD tracks: written with \"Disc at Once\"\n";
  }

  auto& services = JobServices();
  const TJobServices saved = services;
  services.CreateWriteDialog = [&] {
    auto source = std::make_unique<TCommandLineSettings>();
    source->Destinations = destinations;
    source->Simulation = simulation;
    source->Verify = verify;
    source->WriteMethod = method;
    source->ClosingMethod = static_cast<std::uint8_t>(closing);
    return std::unique_ptr<IWriteSettingsDialog>(std::move(source));
  };
  // The job reports in the writing progress window (offscreen), read back for the progress lines.
  TWizardStatusDisplay* progressDisplay = nullptr;
  services.NewProgressDisplay = [&progressDisplay](bool clientOwned, QWidget* clientWindow) {
    auto display = std::make_unique<TWizardStatusDisplay>(clientOwned, clientWindow);
    progressDisplay = display.get();
    // Off a terminal, a line for each new step as the job shows it: a step shorter than the
    // progress timer's tick is still told.
    if (!::isatty(STDERR_FILENO)) {
      auto last = std::make_shared<QString>();
      display->OnStatus = [last](const QString& text) {
        const QString step = text.simplified();
        if (!step.isEmpty() && step != *last) std::cerr << "dwtool write: " << step.toStdString() << std::endl;
        *last = step;
      };
    }
    return std::unique_ptr<TStatusDisplay>(std::move(display));
  };
  // The writing log, when the job shows it (after a failure); it ends with the recorders' outcome
  // lines. It is printed once the job's end is known: a job that found no disc is told in one line
  // with its cure instead.
  bool summaryShown = false;
  QStringList summary;
  services.ShowSummary = [&summaryShown, &summary](const QStringList& lines) {
    summary = lines;
    summaryShown = true;
  };
  services.ShutDownAfterWrite = [] { return false; };   // a command-line tool never powers off
  services.ShowShutDownCountdown = nullptr;

  int result = 1;
  TWritingThread* job = WriteDisc(project.get(), destinations.front().Get(), false);
  if (job) {
    QEventLoop loop;
    bool ended = false;
    QStringList outcomes, warnings;
    int refusal = mrNone;
    bool mediumUnfit = false;
    QString refusedRecorder;
    job->OnJobEnd = [&](const TWritingThread::TOutcome& outcome) {
      result = outcome.ReturnValue;
      refusal = outcome.MediumRefusal;
      refusedRecorder = outcome.RefusedRecorder;
      mediumUnfit = outcome.MediumUnfit;
      outcomes = outcome.RecorderOutcomes;
      warnings = outcome.Warnings;
      ended = true;
      loop.quit();
    };
    // A pass clears the display's cancel flag when it starts: it is set again until the job ends.
    auto tellJob = [&] {
      if (interrupted && !ended && job->FStatusDisplay) job->FStatusDisplay->Cancelled = true;
    };
    gOnInterrupt = tellJob;
    tellJob();   // an interrupt that came while the job was being set up
    // Progress as the user sees it: on a terminal one line kept up to date (percent, speed, time
    // left); otherwise a line for each new step of the job.
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    std::int32_t lastPosition = 0;
    auto lastTime = std::chrono::steady_clock::now();
    double speed = 0;   // sectors a second, smoothed
    bool lineOpen = false;
    auto showProgress = [&] {
      if (ended) return;
      TWizardStatusDisplay* wizard = progressDisplay;
      if (!wizard || !wizard->Form()) return;
      const QString step = wizard->Form()->lblStatus->text().simplified();
      const std::int32_t total = wizard->Total, position = wizard->TotalPosition;
      const auto now = std::chrono::steady_clock::now();
      const double seconds = std::chrono::duration<double>(now - lastTime).count();
      if (seconds > 0 && position >= lastPosition) {
        const double rate = (position - lastPosition) / seconds;
        speed = speed == 0 ? rate : 0.7 * speed + 0.3 * rate;
      }
      lastPosition = position;
      lastTime = now;
      if (!terminal) return;   // the display tells each step itself (OnStatus)
      char line[160];
      if (total > 0 && position > 0) {
        const int percent = static_cast<int>(std::min<std::int64_t>(100, std::int64_t(position) * 100 / total));
        const double left = speed > 1 ? (total - position) / speed : -1;
        char leftText[32] = "";
        if (left >= 0)
          std::snprintf(leftText, sizeof leftText, ", %d:%02d left", static_cast<int>(left) / 60,
                        static_cast<int>(left) % 60);
        std::snprintf(line, sizeof line, "\r%3d%%  %.0f KB/s (%.1fx CD)%s  %.60s\x1b[K", percent, speed * 2048 / 1024,
                      speed / 75, leftText, step.toStdString().c_str());
      } else {
        std::snprintf(line, sizeof line, "\r%.100s\x1b[K", step.toStdString().c_str());
      }
      std::cerr << line << std::flush;
      lineOpen = true;
    };
    QTimer progressTimer;
    QObject::connect(&progressTimer, &QTimer::timeout, showProgress);
    progressTimer.start(terminal ? 500 : 200);
    QTimer cancelTimer;
    QObject::connect(&cancelTimer, &QTimer::timeout, tellJob);
    cancelTimer.start(50);
    loop.exec();
    progressTimer.stop();
    if (lineOpen) std::cerr << "\n";
    gOnInterrupt = nullptr;
    for (const QString& line : warnings) std::cerr << "dwtool write: warning: " << line.toStdString() << "\n";
    const bool refused = result == kJobCancelled && !interrupted && refusal != mrNone;
    // The letter of the recorder the job named (by its device name), for the cure.
    auto refusedLetter = [&]() -> char {
      for (std::size_t i = 0; i < destinations.size(); ++i) {
        TDeviceInfo info{};
        if (destinations[i]->GetDeviceInfo(&info) == HW_OK &&
            QString::fromStdString(orv::hw::GetFixedText(info.Name)) == refusedRecorder)
          return letters[i];
      }
      return letters.front();
    };
    const bool noDisc = refused && (refusal == mrNoDisc || refusal == mrTrayOpen);
    // The log shown holds the outcome lines already.
    if (summaryShown && !noDisc)
      for (const QString& line : summary) std::cout << line.toStdString() << "\n";
    if (!summaryShown)
      for (const QString& line : outcomes) std::cout << line.toStdString() << "\n";
    if (result == kJobRunning && mediumUnfit) {
      // No disc in the recorders can take the project (its outcome lines say why).
      result = kExitDiscNotWritable;
    } else if (refused) {
      // Nobody was there to insert another disc: the exit code says what the disc lacked.
      std::cerr << "dwtool write: " << orv::jobs::MediumRefusalText(refusal, refusedRecorder).toStdString() << "\n";
      if (noDisc)
        std::cerr << "dwtool write: insert a blank disc and write again: vdrive insert " << refusedLetter()
                  << " cd-r (dvd+r, ... for a DVD project)\n";
      // A tray the drive could not close holds no disc the job could use: the "no disc" code.
      result = refusal == mrNoDisc || refusal == mrTrayOpen ? kExitNoDisc
               : refusal == mrTooSmall                      ? kExitDiscTooSmall
                                                            : kExitDiscNotWritable;
    } else if (result == kJobCancelled) {
      std::cerr << "Operation Aborted.\n";
    } else if (result == kJobSucceeded && simulation == 1) {
      std::cout << "Simulated only: nothing was written to the disc.\n";
    }
  }
  destinations.clear();
  services = saved;
  return result;
}
