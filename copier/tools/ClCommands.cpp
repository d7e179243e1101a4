/*
 * Carries out one command line of the copier and turns its outcome into an exit code. RunClcmd
 * picks the command by its first word: the profile commands work on the stored settings, image and
 * copy fill a job setup and hand it to RunJob, erase and capacity drive one recorder directly. The
 * commands that can be cancelled are given a TInterrupt, whose action is replaced as the work
 * moves on, so that a signal reaches whatever is running at that moment. The signals have to stay
 * blocked until that object exists, which is why HoldInterruptSignals comes first in the program.
 */
#include "copier/tools/ClCommands.h"

#include <QMetaEnum>

#include <csignal>
#include <pthread.h>

#include <atomic>
#include <filesystem>
#include <cctype>
#include <iostream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/settings/DWRSett.h"
#include "base/tools/SignalCancel.h"
#include "copier/ConsoleDisplay.h"
#include "copier/CopyJob.h"
#include "copier/CopyMods.h"
#include "copier/SCSITool.h"
#include "copier/Settings.h"
#include "base/registry/MediaDB.h"
#include "base/tools/Tools.h"
#include "platform/win/DialogService.h"
#include "device/HardwareLibrary.h"
#include "platform/vcl/Thread.h"

namespace {

// Printed on standard output when help is asked for, and on standard error below the complaint
// when Usage refuses a command line.
const char* const kUsage =
    "usage: clcmd image LETTER OUT.cue [--precision low|standard|high|raw|raw96|rawsc] [--compress]\n"
    "                   [--single-files] [--errors stop|ignore|copy] [--items FILE.cci] [--profile NAME] [--ask]\n"
    "       clcmd copy LETTER|IN.cue --to LETTER[:SLOT][,...] [--via-disk] [--simulate-first] [--copies N]\n"
    "                   [--verify] [--profile NAME] [--items FILE.cci] [--ask]\n"
    "         --ask: every question is asked on stderr and answered by a line on stdin naming a button\n"
    "       clcmd erase LETTER [--yes] | capacity LETTER\n"
    "       clcmd profile list | show [NAME] | save NAME [--precision P] [--errors E] [--compress]\n"
    "                   [--via-disk] [--verify] [--method tao|sao|dao|raw] [--close disc|session|open]\n"
    "                   [--error-seek [RANGE]] [--retries N]\n";

// Lets ApplyProfileOption, and the value lambda inside it, leave from any depth with the text of
// the complaint. JobCommand catches it and answers with the usage text and exit code 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// SIGINT, SIGTERM and SIGHUP from the start of a command that works on drives or files: a signal
// before the job runs ends the command cancelled (26) before anything is touched; during the job
// it goes to what the command has set (the job's or the device operation's cancel).
class TInterrupt {
 public:
  // Replaces the action that a later signal runs; an empty function removes it. The actions refer
  // to locals of the command, so they have to be removed before those locals are destroyed.
  void OnSignal(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(FLock);
    FAction = std::move(action);
  }
  // Lets a command notice a signal that came while no action was set, when the handler had nothing
  // to run beyond its message.
  bool Signalled() const { return FSignals.Signalled(); }

 private:
  // Guards FAction, which the command may replace while the signal callback is reading it.
  std::mutex FLock;
  std::function<void()> FAction;
  // As the last member it is constructed after FLock and FAction and destroyed before them, so
  // what its callback uses exists for as long as it does.
  orv::tools::TSignalCancel FSignals{[this] {
    std::function<void()> action;
    {
      // The action is copied under the lock and run after the lock is released. An action that
      // takes long does not hold up OnSignal, and one that calls OnSignal itself does not
      // deadlock.
      std::lock_guard<std::mutex> lock(FLock);
      action = FAction;
    }
    std::cerr << "clcmd: Canceling..." << std::endl;
    if (action) action();
  }};
};

// For a signal found before the work has begun: the status returned is the one a cancelled job
// has.
int Cancelled() {
  std::cerr << "Operation Aborted.\n";
  return orv::copier::cjCancelled;
}

int Usage(const std::string& why) {
  std::cerr << "clcmd: " << why << "\n" << kUsage;
  return 2;
}

// Accepts a string only if strtol consumes all of it and the value lies between lo and hi, both
// included; out is untouched on failure. With 1 to 99, "12" gives 12, while "12x", "0" and "" are
// refused. strtol clamps a number too big for long to the end of its range, which then fails the
// limits used here.
bool ParseNumber(const std::string& s, int lo, int hi, int& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (*end != 0 || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

// Options that change the job's profile (and, for "profile save", the stored one).
bool ApplyProfileOption(const std::vector<std::string>& args, std::size_t& i, TCopyProfile& p) {
  // On success i stands at the last argument consumed, so the caller's loop steps on to the next
  // option. False means that this is no profile option, and i has not moved.
  const std::string& a = args[i];
  // Moves i onto the option's value. The name in a stays right for the message, because it refers
  // to the element and not to the index.
  auto value = [&]() -> std::string {
    if (++i >= args.size()) throw UsageError(a + " needs a value");
    return args[i];
  };
  if (a == "--precision") {
    TCopyProfile::TCopyPrecision v;
    const std::string s = value();
    if (!TCopyProfile::PrecisionFromName(QString::fromStdString(s), v)) throw UsageError("bad precision '" + s + "'");
    p.SetCopyPrecision(v);
  } else if (a == "--errors") {
    TCopyProfile::TErrorHandling v;
    const std::string s = value();
    if (!TCopyProfile::ErrorHandlingFromName(QString::fromStdString(s), v)) throw UsageError("bad error handling '" + s + "'");
    p.SetErrorHandling(v);
  } else if (a == "--compress") {
    p.SetUseCompression(true);
  } else if (a == "--via-disk") {
    p.SetSaveToHardDisk(true);
  } else if (a == "--verify") {
    p.SetVerify(true);
  } else if (a == "--method") {
    const std::string s = value();
    // The position in this list is the number that gets stored: tao 0, sao 1, dao 2, raw 3.
    const char* names[] = {"tao", "sao", "dao", "raw"};
    int m = -1;
    for (int k = 0; k < 4; ++k)
      if (s == names[k]) m = k;
    if (m < 0) throw UsageError("bad write method '" + s + "'");
    p.SetWriteMethod(m);
  } else if (a == "--close") {
    const std::string s = value();
    if (s == "disc") p.SetCloseCDMethod(TCopyProfile::cmCloseDisc);
    else if (s == "session") p.SetCloseCDMethod(TCopyProfile::cmCloseSession);
    else if (s == "open") p.SetCloseCDMethod(TCopyProfile::cmLeaveOpen);
    else throw UsageError("bad closing '" + s + "'");
  } else if (a == "--error-seek") {
    p.SetErrorSeek(true);
    int range = 0;
    // The range is optional, so the next argument is taken only if it is a number from 1 to
    // 100000. In "--error-seek 20 --verify" the 20 is consumed; in "--error-seek --verify" i stays
    // and --verify is read as the next option.
    if (i + 1 < args.size() && ParseNumber(args[i + 1], 1, 100000, range)) {
      ++i;
      p.SetErrorSeekRange(range);
    }
  } else if (a == "--retries") {
    int n = 0;
    const std::string s = value();
    if (!ParseNumber(s, 0, 100, n)) throw UsageError("bad retry count '" + s + "'");
    p.SetReadRetriesSoftware(n);
  } else {
    return false;
  }
  return true;
}

// The profile a job starts from: the named one (the user's copy before the machine's), else the
// current one.
std::unique_ptr<TCopyProfile> LoadProfile(TCopySettings& settings, const std::string& name) {
  // A profile object of the job's own is filled by Assign, so that command line options are set on
  // it and not on the settings' current profile.
  auto p = std::make_unique<TCopyProfile>(QStringLiteral("\\job"), false);
  if (name.empty()) {
    p->Assign(settings.CurrentProfile());
    return p;
  }
  bool user = false, machine = false;
  // Names are compared without regard to case. The whole list is searched because one name can
  // occur both as a user's and as the machine's profile.
  for (const auto& n : settings.GetProfileNames()) {
    if (n.first.compare(QString::fromStdString(name), Qt::CaseInsensitive) != 0) continue;
    (n.second ? machine : user) = true;
  }
  if (!user && !machine) throw std::runtime_error("there is no profile '" + name + "'");
  // The second argument is true only when the name was found as a machine profile alone, which
  // gives the user's copy precedence.
  auto stored = settings.CreateProfile(QString::fromStdString(name), !user);
  stored->Load();
  p->Assign(*stored);
  return p;
}

// The drive with this letter inside a changer, and its changer.
bool ChangerDriveOfLetter(char letter, ComPtr<ICDRomDevice>* drive, ComPtr<IJukeBox>* changer) {
  // Walks the drives of each changer until one reports the letter. Either output pointer may be
  // null, and nothing is written through them unless the result is true. The letter must be given
  // in upper case, as only the drive's own letter is converted for the comparison.
  ComPtr<IHardwareList> changers = HardwareChangers();
  for (int i = 0; changers && i < changers->GetCount(); ++i) {
    ComPtr<IUnknown> item;
    // A changer or drive that does not answer is passed over, so it does not hide the ones after
    // it.
    if (changers->GetItem(i, item.Put()) != S_OK) continue;
    ComPtr<IJukeBox> juke = item.As<IJukeBox>();
    ComPtr<IHardwareList> drives;
    if (!juke || juke->GetDrives(drives.Put()) != S_OK || !drives) continue;
    for (int k = 0; k < drives->GetCount(); ++k) {
      ComPtr<IUnknown> di;
      if (drives->GetItem(k, di.Put()) != S_OK) continue;
      ComPtr<ICDRomDevice> d = di.As<ICDRomDevice>();
      TDeviceInfo info{};
      if (!d || d->GetDeviceInfo(&info) != HW_OK || std::toupper(info.DriveLetter) != letter) continue;
      if (drive) *drive = d;
      if (changer) *changer = juke;
      return true;
    }
  }
  return false;
}

// The hardware library is asked for the letter first and the changers are walked only if that
// finds nothing. The result is empty if neither has the drive.
ComPtr<ICDRomDevice> DriveOfLetter(char letter) {
  if (auto d = HardwareDeviceOfLetter(letter)) return d;
  // Drives of changers are reached through their changer.
  ComPtr<ICDRomDevice> d;
  ChangerDriveOfLetter(letter, &d, nullptr);
  return d;
}

// Empty for a drive that is in no changer; JobCommand uses this to refuse a slot number given for
// such a drive.
ComPtr<IJukeBox> ChangerOfLetter(char letter) {
  ComPtr<IJukeBox> juke;
  ChangerDriveOfLetter(letter, nullptr, &juke);
  return juke;
}

// The recorder with this drive letter (stand-alone or in a changer), or empty.
ComPtr<ICDRDevice> RecorderOfLetter(char letter, TDeviceInfo* info) {
  // A drive counts as a recorder if it offers ICDRDevice, its information can be read and it is
  // not marked read-only. info must not be null, and it may have been filled even when the result
  // is empty.
  ComPtr<ICDRomDevice> drive = DriveOfLetter(letter);
  ComPtr<ICDRDevice> recorder = drive ? drive.As<ICDRDevice>() : ComPtr<ICDRDevice>();
  if (!recorder || recorder->GetDeviceInfo(info) != HW_OK || info->ReadOnly) return {};
  return recorder;
}

// Tells a drive from a path: "E" is a drive, "E.cue" and "E:" are not. The cast keeps a negative
// char from reaching isalpha, which does not allow it.
bool IsLetter(const std::string& s) { return s.size() == 1 && std::isalpha(static_cast<unsigned char>(s[0])); }

// Goes through Qt's property system, so whatever StoredProperties lists is printed without a
// change here. Enumerations appear by the name of their value.
void PrintProfile(const TCopyProfile& p) {
  for (const QMetaProperty& prop : p.StoredProperties()) {
    QVariant v = prop.read(&p);
    QString text;
    if (prop.isEnumType()) text = QString::fromLatin1(prop.enumerator().valueToKey(v.toInt()));
    else if (v.typeId() == QMetaType::Bool) text = v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    else text = v.toString();
    std::cout << prop.name() << " = " << text.toStdString() << "\n";
  }
}

// args[0] is the word "profile" itself, so the sub-command is args[1] and a profile name args[2].
int ProfileCommand(const std::vector<std::string>& args) {
  if (args.size() < 2) return Usage("profile needs list, show or save");
  TCopySettings settings;
  settings.Load();
  const std::string& what = args[1];
  if (what == "list" && args.size() == 2) {
    for (const auto& n : settings.GetProfileNames())
      std::cout << n.first.toStdString() << (n.second ? " (machine)" : "") << "\n";
    return 0;
  }
  if (what == "show" && args.size() <= 3) {
    std::unique_ptr<TCopyProfile> p;
    try {
      p = LoadProfile(settings, args.size() == 3 ? args[2] : std::string());
    } catch (const std::exception& e) {
      std::cerr << "clcmd: " << e.what() << "\n";
      return 2;
    }
    PrintProfile(*p);
    return 0;
  }
  if (what == "save" && args.size() >= 3) {
    const QString name = QString::fromStdString(args[2]);
    const QString problem = orv::copier::ProfileNameProblem(name);
    if (!problem.isEmpty()) {
      std::cerr << "clcmd: " << problem.toStdString() << "\n";
      return 2;
    }
    auto p = settings.CreateProfile(name, false);
    // The new profile starts as a copy of the current one and the options are laid over it, so
    // settings that are not named are carried over. Save comes only after the loop has accepted
    // each option.
    p->Assign(settings.CurrentProfile());
    for (std::size_t i = 3; i < args.size(); ++i)
      if (!ApplyProfileOption(args, i, *p)) return Usage("unknown option " + args[i]);
    p->Save();
    std::cout << "Profile \"" << args[2] << "\" saved.\n";
    return 0;
  }
  return Usage("bad profile command");
}

// Runs one copy job to its end and returns its status.
int RunJob(orv::copier::TCopyJobSetup setup, TCopyProfile& profile, TModificationList& items, bool ask,
           TInterrupt& interrupt) {
  if (interrupt.Signalled()) return Cancelled();
  orv::copier::TConsoleDisplay display(&std::cout, &std::cerr);
  // Descriptor 0 is standard input, where the lines that answer the questions are read.
  if (ask) display.AnswerFd = 0;
  // The signal action is set before the job exists and reaches it through this pointer, which is
  // null until the job is constructed and again after it has ended.
  std::atomic<orv::copier::TWritingThread*> running{nullptr};
  interrupt.OnSignal([&] {
    display.Interrupted = true;
    if (auto* j = running.load()) j->Cancel();
  });
  orv::copier::TWritingThread job(std::move(setup), profile, &display, &items, nullptr);
  running = &job;
  // A signal that came after the first test but before running was set found no job to cancel.
  // Asking again here catches it; a later one finds the pointer set.
  if (interrupt.Signalled()) {
    display.Interrupted = true;
    job.Cancel();
  }
  job.Start();
  // A pass clears the display's cancel flag when it starts: it is set again until the job ends.
  while (!job.WaitFor(50))
    if (interrupt.Signalled()) job.Cancel();
  // Cleared before the action is removed, so a signal between these two lines finds no job to
  // cancel.
  running = nullptr;
  interrupt.OnSignal({});
  for (const QString& line : job.Outcomes()) std::cout << line.toStdString() << "\n";
  const int status = job.Status();
  // A job that stopped without an error of its own (a question of it answered Cancel) says so too.
  if (status == orv::copier::cjCancelled || (status == orv::copier::cjFailed && display.LastError().empty()))
    std::cerr << "Operation Aborted.\n";
  return status;
}

// Serves image and copy alike. The profile is loaded first, the options change it, and the
// hardware library is loaded only after the options have been checked, so a mistake in them is
// reported without asking any drive. Failures ahead of the job give 1, or 2 where the command line
// is at fault.
int JobCommand(const std::vector<std::string>& args, TInterrupt& interrupt) {
  const bool image = args[0] == "image";
  std::string source, target, to, profileName, itemsFile;
  bool simulateFirst = false, singleFiles = false, ask = false;
  int copies = 1;
  TCopySettings settings;
  try {
    settings.Load();
  } catch (const std::exception& e) {
    std::cerr << "clcmd: the copier's settings cannot be read: " << e.what() << "\n";
    return 1;
  }
  // The profile first: options on the command line change it.
  for (std::size_t i = 1; i + 1 < args.size(); ++i)
    if (args[i] == "--profile") profileName = args[i + 1];
  std::unique_ptr<TCopyProfile> profile;
  try {
    profile = LoadProfile(settings, profileName);
  } catch (const std::exception& e) {
    std::cerr << "clcmd: " << e.what() << "\n";
    return 2;
  }
  try {
    // An option that belongs to one command only is tested together with image, so in the other
    // command it falls through to the "unknown option" message; --precision, --compress and
    // --errors are kept from a copy in the same way. Arguments without a dash fill the source
    // first and then, for an image, the target.
    for (std::size_t i = 1; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--profile") {
        // The name was taken by the loop above; here its value is only stepped over.
        ++i;
      } else if (a == "--to" && !image) {
        if (++i >= args.size()) return Usage("--to needs drive letters");
        to = args[i];
      } else if (a == "--ask") {
        ask = true;
      } else if (a == "--simulate-first" && !image) {
        simulateFirst = true;
      } else if (a == "--copies" && !image) {
        if (++i >= args.size() || !ParseNumber(args[i], 1, 99, copies)) return Usage("bad number of copies");
      } else if (a == "--single-files" && image) {
        singleFiles = true;
      } else if (a == "--items") {
        if (++i >= args.size()) return Usage("--items needs a file");
        itemsFile = args[i];
      } else if ((image || (a != "--precision" && a != "--compress" && a != "--errors")) &&
                 ApplyProfileOption(args, i, *profile)) {
      } else if (!a.empty() && a[0] == '-') {
        return Usage("unknown option " + a);
      } else if (source.empty()) {
        source = a;
      } else if (image && target.empty()) {
        target = a;
      } else {
        return Usage("too many arguments");
      }
    }
  } catch (const UsageError& e) {
    return Usage(e.what());
  }
  if (source.empty()) return Usage("no source");
  if (image && target.empty()) return Usage("no image file");
  if (image && !IsLetter(source)) return Usage("the source of an image is a drive letter");
  if (!image && to.empty()) return Usage("no destination (--to)");

  TModificationList items;
  // An items file that does not exist yet is where the job's own items go.
  if (!itemsFile.empty() && std::filesystem::exists(itemsFile)) {
    try {
      // Messages that come up while the file is read go to standard error; the box flags are
      // ignored, as no box is shown.
      items.LoadFromFile(itemsFile, [](const std::string& text, const std::string& caption, unsigned) {
        std::cerr << "clcmd: " << caption << ": " << text << "\n";
      });
    } catch (const std::exception& e) {
      std::cerr << "clcmd: " << itemsFile << ": " << e.what() << "\n";
      return 1;
    }
  }

  try {
    if (!HardwareLibraryLoaded()) LoadHardwareLibrary(0, 1);
  } catch (const std::exception& e) {
    std::cerr << "clcmd: " << e.what() << "\n";
    return 1;
  }
  orv::copier::TCopyJobSetup setup;
  setup.Copies = copies;
  // The sense is inverted: without --simulate-first the job writes with no simulation ahead of it.
  setup.NoSimulation = !simulateFirst;
  if (IsLetter(source)) {
    setup.SourceDevice = DriveOfLetter(static_cast<char>(std::toupper(static_cast<unsigned char>(source[0]))));
    if (!setup.SourceDevice) {
      std::cerr << "clcmd: there is no drive " << source << "\n";
      return 2;
    }
  } else {
    setup.SourceImage = source;
  }
  if (image) {
    setup.ToHardDisk = true;
    setup.ImageFile = target;
    setup.SingleFiles = singleFiles;
  } else {
    // LETTER[:SLOT], comma-separated; slots name the changer whose drive has that letter.
    std::size_t pos = 0;
    // For "E:1,E:2" pos runs 0, 4, 8 and the loop ends past the length of 7. The <= lets the empty
    // part after a trailing comma be seen, so "E," is refused and not read as "E".
    while (pos <= to.size()) {
      std::size_t comma = to.find(',', pos);
      if (comma == std::string::npos) comma = to.size();
      const std::string part = to.substr(pos, comma - pos);
      pos = comma + 1;
      if (part.empty()) return Usage("bad destination '" + to + "'");
      const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
      if (!std::isalpha(static_cast<unsigned char>(part[0])) || (part.size() > 1 && part[1] != ':'))
        return Usage("bad destination '" + part + "'");
      TDeviceInfo info{};
      ComPtr<ICDRDevice> recorder = RecorderOfLetter(letter, &info);
      if (!recorder) {
        std::cerr << "clcmd: there is no recorder " << letter << "\n";
        return 2;
      }
      // Tells whether an earlier part named the same drive. A repeat is accepted for a part with a
      // slot, since several slots share one drive, and refused for a part without one.
      bool known = false;
      for (auto& r : setup.Recorders) {
        TDeviceInfo other{};
        r->GetDeviceInfo(&other);
        known = known || other.DriveLetter == info.DriveLetter;
      }
      if (part.size() > 1) {
        int slot = 0;
        if (!ParseNumber(part.substr(2), 1, 500, slot)) return Usage("bad slot in '" + part + "'");
        ComPtr<IJukeBox> changer = ChangerOfLetter(letter);
        if (!changer) {
          std::cerr << "clcmd: drive " << letter << " belongs to no changer\n";
          return 2;
        }
        // The setup holds a single changer, so all slots must lie in the same one.
        if (setup.Changer && setup.Changer.Get() != changer.Get()) return Usage("slots of one changer only");
        setup.Changer = changer;
        // Slots count from 1 for the user and from JUKE_SLOT_BASE for the changer: "E:3" becomes
        // JUKE_SLOT_BASE + 2.
        const std::uint32_t element = JUKE_SLOT_BASE + static_cast<std::uint32_t>(slot - 1);
        for (std::uint32_t s : setup.Slots)
          if (s == element) return Usage("slot " + std::to_string(slot) + " is named twice");
        setup.Slots.push_back(element);
        // "E:1,E:2" thus gives two slots but one recorder.
        if (!known) setup.Recorders.push_back(recorder);
      } else {
        if (known) return Usage(std::string("drive ") + letter + " is named more than once in --to");
        setup.Recorders.push_back(recorder);
      }
    }
  }
  const int status = RunJob(std::move(setup), *profile, items, ask, interrupt);
  // The job's status plays no part here, so items found by a failed job are kept too. A file that
  // cannot be written is reported but does not change the exit code.
  if (!itemsFile.empty() && profile->AutoCreateProcessing() && items.Count() > 0) {
    try {
      items.SaveToFile(itemsFile);
    } catch (const std::exception& e) {
      std::cerr << "clcmd: " << itemsFile << ": " << e.what() << "\n";
    }
  }
  return status;
}

// erase LETTER, capacity LETTER: the device operations of a recorder.
int DeviceCommand(const std::vector<std::string>& args, TInterrupt& interrupt) {
  // "erase LETTER --yes": the confirmation is answered Yes (its default is No).
  const bool yes = args.size() == 3 && args[0] == "erase" && args[2] == "--yes";
  // Two arguments are needed, or three when the last is the --yes of an erase; capacity takes no
  // option.
  if ((args.size() != 2 && !yes) || !IsLetter(args[1])) return Usage(args[0] + " needs one drive letter");
  try {
    if (!HardwareLibraryLoaded()) LoadHardwareLibrary(0, 1);
  } catch (const std::exception& e) {
    std::cerr << "clcmd: " << e.what() << "\n";
    return 1;
  }
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(args[1][0])));
  TDeviceInfo info{};
  ComPtr<ICDRDevice> recorder = RecorderOfLetter(letter, &info);
  if (!recorder) {
    std::cerr << "clcmd: there is no recorder " << letter << "\n";
    return 2;
  }
  if (interrupt.Signalled()) return Cancelled();
  orv::copier::TConsoleDisplay display(&std::cout, &std::cerr);
  // Set by the signal action and watched by the device operation, which gets its address below. It
  // also decides between exit code 26 and 1 when the operation brings no result.
  std::atomic<bool> cancelled{false};
  interrupt.OnSignal([&] {
    cancelled = true;
    display.Interrupted = true;
  });
  // Takes the action away on each way out, exceptions included. Being declared after display and
  // cancelled it is destroyed before them, so the action is removed while what it captured still
  // exists.
  struct Unhook {
    TInterrupt& i;
    ~Unhook() { i.OnSignal({}); }
  } unhook{interrupt};
  orv::copier::TOperationUi ui;
  ui.Status = [](const QString& text) { std::cout << text.toStdString() << std::endl; };
  ui.Ask = [&](const QString& text, const QString& caption, unsigned flags) {
    // Only a box with Yes and No buttons is answered by --yes, and only as long as no cancel has
    // come; other boxes go to the display.
    if (yes && (flags & MB_TYPEMASK) == MB_YESNO && !cancelled) {
      std::cerr << "clcmd: " << caption.toStdString() << ": " << text.toStdString() << " [answered Yes (--yes)]\n";
      return IDYES;
    }
    return display.MessageBox(text, caption, flags);
  };
  ui.Cancelled = &cancelled;
  try {
    if (args[0] == "erase") {
      if (!orv::copier::EraseDisc(recorder.Get(), ui)) return cancelled ? 26 : 1;
      std::cout << "The disc was erased.\n";
      return 0;
    }
    const auto r = orv::copier::DetermineCapacity(recorder.Get(), ui);
    if (!r.Determined) {
      std::cerr << "clcmd: the capacity was not determined\n";
      return cancelled ? 26 : 1;
    }
    // A sector holds 2048 bytes, 75 sectors make a second and 4500 a minute; adding 524288, half a
    // megabyte, rounds to the nearest. 333000 sectors are 681984000 bytes and read "650MB / 74:00
    // minutes". The product is taken in 64 bits because it exceeds 32 from 1048576 sectors on.
    auto text = [](std::int32_t sectors) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%dMB / %d:%.2d minutes",
                    static_cast<int>((static_cast<std::int64_t>(sectors) * 2048 + 524288) / 1048576), sectors / 4500,
                    sectors % 4500 / 75);
      return std::string(buf);
    };
    std::cout << "Reported capacity: " << text(r.Reported) << "\n"
              << "Determined capacity: " << text(r.Determined_) << " (" << r.Determined_ << " sectors)\n";
    // The media description, answered as its dialog's OK would: saved for this kind of disc.
    TDiscInfo di{};
    // If the disc cannot be described, the capacity has still been printed and the exit code stays
    // 0; only the entry in the media list is left out.
    if (recorder->GetDiskInfo(&di, 0) == HW_OK) {
      const TMediaDiscInfo key = TMediaDiscInfo::FromDiskInfoRecord(&di, sizeof di);
      TMediaDataBase media;
      TMediaInfo m;
      m.Manufacturer = media.GetManufacturerName(key);
      // Minutes rounded to the nearest: 333000 reported sectors give (333000 + 2250) / 4500 = 74,
      // hence "CD-R 74".
      m.Model = "CD-R " + std::to_string((r.Reported + 2250) / 4500);
      m.DeterminedLength = r.Determined_;
      media.SaveMedia(key, m);
      std::cout << "Saved in the media list as \"" << m.Manufacturer << "\", \"" << m.Model << "\".\n";
    }
    return 0;
  } catch (const EUserBreak&) {
    std::cerr << "Operation Aborted.\n";
    return 26;
  } catch (const std::exception& e) {
    std::cerr << "clcmd: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

namespace {
// pthread_sigmask changes the calling thread only, and threads started later inherit its mask.
// Blocking therefore covers the whole program only if it is done before other threads exist.
void SetInterruptSignalsBlocked(bool blocked) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}
}  // namespace

void HoldInterruptSignals() { SetInterruptSignalsBlocked(true); }

int RunClcmd(const std::vector<std::string>& args) {
  // Unblocked where this returns: a command that has nothing to cancel ends at a signal as any
  // program does.
  struct Release {
    ~Release() { SetInterruptSignalsBlocked(false); }
  } release;
  if (args.empty()) return Usage("no command");
  const bool cancellable = args[0] == "image" || args[0] == "copy" || args[0] == "erase" || args[0] == "capacity";
  // No TInterrupt will take the signals for these commands, so they get their normal effect back
  // at once.
  if (!cancellable) SetInterruptSignalsBlocked(false);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::cout << kUsage;
    return 0;
  }
  // The test keeps a synchronizer that is already installed in this process.
  if (!orv::vcl::SynchronizerInstalled()) orv::vcl::InstallSynchronizer(std::this_thread::get_id(), [] {});
  try {
    if (args[0] == "profile") return ProfileCommand(args);
    if (args[0] == "image" || args[0] == "copy" || args[0] == "erase" || args[0] == "capacity") {
      // Signals count from here: an early one cancels the command before it touches anything.
      TInterrupt interrupt;
      // Unblocked only now that interrupt exists: a signal held back since the start is delivered
      // to it and not to the default handling, which would end the program.
      SetInterruptSignalsBlocked(false);
      return args[0] == "erase" || args[0] == "capacity" ? DeviceCommand(args, interrupt) : JobCommand(args, interrupt);
    }
  } catch (const std::exception& e) {
    std::cerr << "clcmd: " << e.what() << "\n";
    return 1;
  }
  return Usage("unknown command " + args[0]);
}
