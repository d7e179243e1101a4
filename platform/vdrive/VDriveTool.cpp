// vdrive: manages the virtual drives of $ORV_VDRIVE_DIR.
//
//   vdrive list
//   vdrive add <letter> recorder|reader|changer [slots]
//   vdrive remove <letter>                    unplugs the drive: its folder and disc are gone, and
//                                             a program serving it sees it go
//   vdrive insert <letter> <kind> [slot|port] kind: cd-r cd-rw dvd-r dvd-rw dvd+r dvd+rw dvd-ram;
//                                             a changer's slot (from 1) or its import/export slot;
//                                             into an open tray: a disc lying in it is taken out
//                                             (and said so), the tray closes
//   vdrive load <letter> <file.cue>           a finished disc (replaces the disc in the drive)
//   vdrive load <letter> <image> --as <kind>  a plain 2048-byte image on a medium of that kind:
//                                             cd-rom dvd-rom (pressed), cd-rw dvd-rw dvd+rw
//                                             dvd-ram (formatted), cd-r dvd-r dvd+r (one track)
//   vdrive export <letter> <file> [--force]   CD: <file>.cue + raw bin, session n > 1 as
//                                             <file>-s<n>.cue/.bin; DVD: a plain 2048-byte image;
//                                             existing files are kept unless --force
//   vdrive eject <letter>                     opens the tray and takes the disc out (discarding it);
//                                             refused while the program using the drive holds its
//                                             door, which then sees the press of the eject button
//                                             (a control centre asks its user, then ejects)
//   vdrive close <letter>                     closes an open tray (a disc in it becomes readable)
//   vdrive fault <letter> <write-error|read-error|not-ready|removed|underrun|hold|slow|cut|clear> [sector|any]
//                                             sector: an LBA (-150 for the first pre-gap sector)
//                                             or a range FIRST-LAST; without one (or "any")
//                                             every sector. "cut" is a power cut: a write
//                                             reaching the sector stores what lies before it,
//                                             and the drive stays stopped (not ready) until
//                                             "clear" resets it; "cut any" stops it now
//   vdrive subchannel-offsets <letter> D M A [D96 M96 A96]
//                                             sectors by which the drive delivers subchannel
//                                             data away from the main data (data, Mode 2 and
//                                             audio tracks; 16-byte, then 96-byte subchannel)
//   vdrive open-writing <letter> <on|off>      whether write-once media may grow as one track
//                                             (off: written in tracks of the track length)
//   vdrive packet-crossing <letter> <on|off>   whether the file system may write its metadata
//                                             across the drive's packets (off: it ends a packet
//                                             before a descriptor that would cross its end)
//
// Errors go to standard error; the exit code is 0 on success, 1 for a failed command, 2 for
// wrong usage.
#include "platform/vdrive/PlainImage.h"
#include "platform/vdrive/VDrive.h"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

using namespace orv::vdrive;

namespace {

const char* kUsage =
    "usage: vdrive list\n"
    "       vdrive add <letter> recorder|reader|changer [slots]\n"
    "       vdrive remove <letter>         (unplugs the drive: it and its disc are gone)\n"
    "       vdrive insert <letter> <cd-r|cd-rw|dvd-r|dvd-rw|dvd+r|dvd+rw|dvd-ram> [slot|port]\n"
    "       vdrive load <letter> <file.cue>\n"
    "       vdrive load <letter> <image> --as <cd-rom|cd-r|cd-rw|dvd-rom|dvd-r|dvd+r|dvd-rw|dvd+rw|dvd-ram>\n"
    "       vdrive export <letter> <file.cue | file.iso> [--force]\n"
    "       vdrive eject <letter>          (takes the disc out and discards it)\n"
    "       vdrive close <letter>          (closes an open tray)\n"
    "       vdrive fault <letter> <write-error|read-error|not-ready|removed|underrun|hold|slow|cut|clear> [sector|first-last|any]\n"
    "       vdrive subchannel-offsets <letter> D M A [D96 M96 A96]\n"
    "       vdrive open-writing <letter> <on|off>\n"
    "       vdrive packet-crossing <letter> <on|off>\n";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::shared_ptr<Drive> NeedDrive(DriveSet& set, const std::string& letter) {
  auto d = set.FindDrive(letter);
  if (!d) throw ConfigError("there is no drive " + letter);
  return d;
}

int ParseInt(const std::string& s, const char* what) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (end == s.c_str() || *end != '\0' || v < -1 || v > 100000000) throw UsageError(std::string("bad ") + what + " '" + s + "'");
  return static_cast<int>(v);
}

const char* StateName(DiscState s) {
  switch (s) {
    case DiscState::Blank: return "blank";
    case DiscState::Appendable: return "appendable";
    case DiscState::Complete: return "complete";
  }
  return "?";
}

void List(DriveSet& set) {
  for (const auto& d : set.Drives()) {
    DeviceInformation i = d->Info();
    std::string kind = i.type == DriveType::Recorder ? "recorder" : "reader";
    if (auto c = set.FindChanger(i.letter)) kind = "changer (" + std::to_string(c->SlotCount()) + " slots)";
    std::cout << i.letter << ": " << kind << ", " << i.vendor << " " << i.product << " " << i.revision << ": ";
    Sense why;
    auto describe = [](const DiscInformation& di) {
      std::cout << MediumKindName(di.kind) << ", " << StateName(di.state) << ", " << di.sessions << " session(s), "
                << di.tracks << " track(s)";
      if (di.state != DiscState::Complete) std::cout << ", next writable " << di.nextWritableAddress << ", free " << di.freeSectors;
      // A write-once disc whose sessions are all closed (a finalize that left room for another
      // session) reads in every drive: it is finalized, though still appendable.
      if (di.finalized || (di.state == DiscState::Appendable && di.sessions > 0 &&
                           di.lastSessionState == SessionState::Empty))
        std::cout << ", finalized";
    };
    if (auto inTray = d->DiscInOpenTray()) {
      // A disc ejected after writing is still there: said as it is, with the way to load it.
      std::cout << "tray open, disc in the tray: ";
      describe(*inTray);
      std::cout << " (vdrive close " << i.letter << " loads it)\n";
    } else if (!d->IsReady(&why)) {
      if (d->TrayOpen()) std::cout << "tray open, no disc\n";
      else std::cout << (why.asc == 0x3A ? "no disc" : why.Text()) << "\n";
    } else {
      describe(d->GetDiscInformation());
      std::cout << "\n";
    }
    for (const auto& f : d->Faults())
      std::cout << "    fault " << FaultKindName(f.kind) << (f.sector ? " at " + FaultRangeText(f) : std::string(" at any sector")) << "\n";
    if (auto c = set.FindChanger(i.letter)) {
      for (const auto& e : c->Elements())
        if ((e.type == ElementType::Storage || e.type == ElementType::ImportExport) && e.full) std::cout << "    " << e.name << ": " << MediumKindName(e.kind) << "\n";
    }
  }
}

int Main(const std::vector<std::string>& a) {
  if (a.empty()) throw UsageError("no command");
  auto set = DriveSet::Open();
  const std::string& cmd = a[0];
  auto argc = a.size();
  if (cmd == "list" && argc == 1) {
    List(*set);
  } else if (cmd == "add" && (argc == 3 || argc == 4)) {
    if (a[2] == "recorder" && argc == 3) set->AddDrive(a[1], DriveType::Recorder);
    else if (a[2] == "reader" && argc == 3) set->AddDrive(a[1], DriveType::Reader);
    else if (a[2] == "changer") set->AddChanger(a[1], argc == 4 ? ParseInt(a[3], "slot count") : 10);
    else throw UsageError("add takes recorder, reader or changer [slots]");
  } else if (cmd == "remove" && argc == 2) {
    // As a drive pulled out of the machine: no program holding it is asked; those that watch
    // the drive set see it go.
    if (set->FindChanger(a[1])) throw ConfigError("drive " + a[1] + " is a changer's; a changer is not removed");
    auto d = NeedDrive(*set, a[1]);
    std::error_code ec;
    std::filesystem::remove_all(d->Folder(), ec);
    if (ec) throw ConfigError("cannot remove " + d->Folder() + ": " + ec.message());
  } else if (cmd == "insert" && (argc == 3 || argc == 4)) {
    auto kind = MediumKindFromName(a[2]);
    if (!kind || !IsWritable(*kind)) throw UsageError("unknown blank disc kind '" + a[2] + "'");
    if (argc == 4) {
      auto c = set->FindChanger(a[1]);
      if (!c) throw ConfigError("drive " + a[1] + " is not a changer");
      if (a[3] == "port")
        c->InsertBlankInPort(*kind);
      else
        c->InsertBlankInSlot(ParseInt(a[3], "slot") - 1, *kind);
    } else {
      auto d = NeedDrive(*set, a[1]);
      if (auto inTray = d->DiscInOpenTray()) {
        // The tray is open with a disc in it (ejected after writing): the disc is taken out for
        // the new one, which a user is told, as the disc is gone with it.
        d->RemoveMedium();
        std::cout << "vdrive: the " << MediumKindName(inTray->kind) << " (" << StateName(inTray->state)
                  << ") that lay in the open tray of " << a[1] << " was taken out and discarded\n";
      }
      d->InsertBlank(*kind);
    }
  } else if (cmd == "load" && argc == 3) {
    LoadCueImage(*NeedDrive(*set, a[1]), a[2], /*replace=*/true);
  } else if (cmd == "load" && argc == 5 && a[3] == "--as") {
    auto kind = MediumKindFromName(a[4]);
    if (!kind) throw UsageError("unknown disc kind '" + a[4] + "'");
    LoadPlainImage(*NeedDrive(*set, a[1]), a[2], *kind);
  } else if (cmd == "export" && (argc == 3 || (argc == 4 && a[3] == "--force"))) {
    auto d = NeedDrive(*set, a[1]);
    const bool force = argc == 4;
    // The name says the format: a cue sheet (with its bin) for a CD, a plain image for a DVD.
    const std::string& out = a[2];
    const std::string ext = out.size() >= 4 ? Lower(out.substr(out.size() - 4)) : std::string();
    if (ext != ".cue" && ext != ".iso")
      throw UsageError("'" + out + "': the name ends in .cue (a CD as a cue sheet and its bin) or .iso (a DVD)");
    if (d->DiscInOpenTray())
      throw ConfigError("the tray of " + a[1] + " is open with its disc in it; close it first: vdrive close " + a[1]);
    const bool dvd = d->IsReady() && IsDvd(d->GetDiscInformation().kind);
    if (dvd && ext != ".iso")
      throw ConfigError(out + ": the disc in " + a[1] + " is a DVD; it is exported as a plain image: name an .iso file");
    if (!dvd && d->IsReady() && ext != ".cue")
      throw ConfigError(out + ": the disc in " + a[1] + " is a CD; it is exported as a cue sheet with its bin: name a .cue file");
    // A blank disc holds nothing to export: said as such, not as the drive's sense code.
    if (d->IsReady() && d->GetDiscInformation().state == DiscState::Blank &&
        d->GetDiscInformation().tracks == 0)
      throw ConfigError("the disc in " + a[1] + " is blank: there is nothing to export; nothing was written");
    // Nothing is replaced unless the user says so; every file is checked before any is written.
    if (!force && d->IsReady()) {
      std::vector<std::string> existing;
      for (const std::string& f : dvd ? std::vector<std::string>{out} : CueExportFiles(*d, out)) {
        struct stat st {};
        if (::lstat(f.c_str(), &st) == 0) existing.push_back(f);
      }
      if (!existing.empty()) {
        std::string names;
        for (const std::string& f : existing) names += (names.empty() ? "" : ", ") + f;
        throw ConfigError(names + (existing.size() == 1 ? " exists and is kept" : " exist and are kept") +
                          "; nothing was exported (--force replaces existing files)");
      }
    }
    if (dvd)
      std::cout << ExportDvdImage(*d, out) << "\n";
    else
      for (const auto& f : ExportCueImage(*d, out)) std::cout << f << "\n";
  } else if (cmd == "eject" && argc == 2) {
    auto d = NeedDrive(*set, a[1]);
    std::optional<DiscInformation> held = d->DiscInOpenTray();
    if (!held && d->IsReady()) held = d->GetDiscInformation();
    const bool holds = d->HoldsDisc();
    try {
      d->Eject();
    } catch (const DriveInUse&) {
      // The program using the drive holds its door (a file system with data not yet written, or
      // with a control centre that asks its user): the press reaches that program, which may ask
      // its user and let the disc go.
      d->PressEjectButton();
      switch (d->DoorLockedElsewhere()) {
        case Drive::DoorHolder::AsksItsUser:
          throw std::runtime_error("drive " + a[1] + " is held by the file system serving it, which passed the press " +
                                   "to its control centre, which ejects the disc or asks first (`qmcmd eject " + a[1] +
                                   "` writes the volume back and ejects the disc without asking)");
        case Drive::DoorHolder::Program:
          throw std::runtime_error("drive " + a[1] + " is held by the file system serving it: data is waiting to be " +
                                   "written to the disc; `qmcmd eject " + a[1] + "` writes it back and ejects the disc");
        case Drive::DoorHolder::None:
          break;
      }
      throw;
    }
    d->RemoveMedium();
    if (held)
      std::cout << "vdrive: the " << MediumKindName(held->kind) << " (" << StateName(held->state) << ") in " << a[1]
                << " was taken out and discarded; the tray is open\n";
    else if (holds)
      std::cout << "vdrive: the disc in " << a[1] << " was taken out and discarded; the tray is open\n";
    else
      std::cout << "vdrive: the tray of " << a[1] << " is open; it held no disc\n";
  } else if (cmd == "close" && argc == 2) {
    NeedDrive(*set, a[1])->LoadTray();
  } else if (cmd == "fault" && (argc == 3 || argc == 4)) {
    auto d = NeedDrive(*set, a[1]);
    if (a[2] == "clear") {
      d->ClearFaults();
    } else {
      auto k = FaultKindFromName(a[2]);
      if (!k) throw UsageError("unknown fault '" + a[2] + "'");
      Fault f;
      f.kind = *k;
      if (argc == 4 && a[3] != "any" && !ParseFaultRange(a[3], f))
        throw UsageError("bad sector '" + a[3] + "'");
      d->AddFault(f);
    }
  } else if (cmd == "open-writing" && argc == 3) {
    if (a[2] != "on" && a[2] != "off") throw UsageError("open-writing is on or off");
    NeedDrive(*set, a[1])->SetOpenWriting(a[2] == "on");
  } else if (cmd == "packet-crossing" && argc == 3) {
    if (a[2] != "on" && a[2] != "off") throw UsageError("packet-crossing is on or off");
    NeedDrive(*set, a[1])->SetPacketCrossing(a[2] == "on");
  } else if (cmd == "subchannel-offsets" && (argc == 5 || argc == 8)) {
    auto d = NeedDrive(*set, a[1]);
    std::array<int8_t, 3> pq{}, pw{};
    auto offset = [](const std::string& t) {
      char* end = nullptr;
      const long v = std::strtol(t.c_str(), &end, 10);
      if (end == t.c_str() || *end != '\0' || v < -99 || v > 99) throw UsageError("bad offset '" + t + "' (-99..99)");
      return static_cast<int>(v);
    };
    for (int i = 0; i < 3; ++i) {
      const int v = offset(a[2 + i]);
      const int w = argc == 8 ? offset(a[5 + i]) : v;
      pq[i] = static_cast<int8_t>(v);
      pw[i] = static_cast<int8_t>(w);
    }
    d->SetSubchannelOffsets(pq, pw);
  } else {
    throw UsageError("unknown command or wrong arguments");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::cout << kUsage;
    return 0;
  }
  try {
    return Main(args);
  } catch (const UsageError& e) {
    std::cerr << "vdrive: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "vdrive: " << e.what() << "\n";
    return 1;
  }
}
