// qmcmd: the packet-writing file system from the command line.
//
//   qmcmd probe LETTER            the medium in virtual drive LETTER
//   qmcmd probe IMAGE [--as KIND] an image file on a private virtual drive (default dvd-rom)
//   qmcmd format LETTER --class 0|2|3 --udf 1.02|1.50|2.00|2.01 [--label TEXT]
//                                 lays a new, empty UDF volume on the medium in drive LETTER:
//                                 through the running daemon, else directly on the virtual drive
//                                 (refused while another program holds the drive)
//   qmcmd drives | info L | label L | settings L [--autoformat on|off] | listen [--format-blank]
//   qmcmd finalize L | close-session L | erase L [--quick] | repair L | defrag L
//                                 requests and messages of the running daemon's control socket;
//                                 a request the daemon refuses is printed with its reason, exit 1
//   qmcmd eject L                 the daemon serving drive L writes its volume back, then ejects
//                                 the medium (without the control centre's question)
//   qmcmd label L NEW-LABEL       the volume's new label, through the serving daemon's mount
//   qmcmd install                 the install's step: the packet-writing settings value of the
//                                 machine hive, written once (volumes not write protected)
//   qmcmd close-session IMAGE --as KIND
//                                 closes the session of the volume in an image file with the
//                                 ISO 9660 and Joliet bridge, in place (the command is the
//                                 consent to write it, whatever the settings say); a drive's
//                                 volume is closed by the daemon that serves it
//
// Prints what the medium probe and the UDF reader find: medium, volume class, revision, serial,
// label, counts and space. Exit 0 when a volume was found, 1 when the medium is refused (the
// reason is printed), 2 for wrong usage.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cctype>
#include <cstring>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/control/ControlSocket.h"
#include "driver/core/Maintenance.h"
#include "driver/udf/UdfPrimitives.h"
#include "driver/core/Driver.h"
#include "driver/front/Format.h"
#include "driver/front/Front.h"
#include "driver/control/ServedEject.h"
#include "driver/core/UdfRead.h"
#include "platform/registry/Registry.h"
#include "platform/win/Paths.h"
#include "platform/vdrive/PlainImage.h"

using namespace orv;
using namespace orv::driver;

namespace {

const char* kUsage =
    "usage: qmcmd probe LETTER | IMAGE [--as cd-rom|cd-r|cd-rw|dvd-rom|dvd-r|dvd+r|dvd-rw|dvd+rw|dvd-ram]\n"
    "       qmcmd install\n"
    "  through the running orvqm daemon:\n"
    "       qmcmd drives\n"
    "       qmcmd info LETTER\n"
    "       qmcmd label LETTER [NEW-LABEL]\n"
    "       qmcmd settings LETTER [--autoformat on|off]\n"
    "       qmcmd listen [--format-blank]\n"
    "       qmcmd format LETTER --class 0|2|3 --udf 1.02|1.50|2.00|2.01 [--label TEXT]\n"
    "                 (without a daemon: directly on the virtual drive)\n"
    "       qmcmd finalize LETTER | close-session LETTER | erase LETTER [--quick]\n"
    "       qmcmd repair LETTER | defrag LETTER | eject LETTER\n"
    "  on an image file:\n"
    "       qmcmd close-session IMAGE --as dvd-ram|dvd+rw|...\n";

// The driver marks every volume write protected when the settings value is absent (bit 0x10 of
// its default); the install writes the default without that bit, so that packet-written media
// are writable once installed. A value already there is the administrator's and stays.
int Install() {
  const char* key = "\\SYSTEM\\CurrentControlSet\\Services\\KELVOR\\Settings";
  TRegistry reg(HKEY_LOCAL_MACHINE);
  if (!reg.OpenKey(key, true)) {
    std::cerr << "qmcmd: the machine's settings key cannot be made\n";
    return 1;
  }
  char text[16];
  if (reg.GetRawDataType("QMSettings") == REG_DWORD) {
    std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(reg.ReadInteger("QMSettings")));
    std::cout << "QMSettings is set already (" << text << "); left as it is\n";
    return 0;
  }
  const uint32_t value = kDefaultQMSettings & ~0x10u;
  reg.WriteInteger("QMSettings", static_cast<int32_t>(value));
  std::snprintf(text, sizeof text, "0x%08X", value);
  std::cout << "QMSettings written: " << text << " (packet-written volumes are writable)\n";
  return 0;
}

const char* MediumName(uint16_t code) { return orv::driver::MediumTypeName(code); }

std::string Revision(uint16_t r) {
  char b[16];
  std::snprintf(b, sizeof b, "%x.%02x", r >> 8, r & 0xFF);
  return b;
}

std::string TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string t = std::string(base && *base ? base : "/tmp") + "/qmcmd-XXXXXX";
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("cannot make a temporary folder");
  return buf.data();
}

// The drive a command names: a virtual drive's letter, or an image file put on a private drive
// of its own (removed with this object).
struct Target {
  std::shared_ptr<vdrive::DriveSet> set;
  std::shared_ptr<vdrive::Drive> drive;
  char letter = 'Q';
  std::string temp;   // the private drive folder of an image
  std::string image;
  ~Target() {
    if (temp.empty()) return;
    drive.reset();
    set.reset();
    std::error_code ec;
    std::filesystem::remove_all(temp, ec);
  }
};

// 0 when found; otherwise the exit code (the reason is printed).
int OpenTarget(const std::vector<std::string>& a, Target* t) {
  const std::string& what = a[1];
  std::string kindName = "dvd-rom";
  if (a.size() == 4 && a[2] == "--as") kindName = a[3];
  else if (a.size() != 2) {
    std::cerr << kUsage;
    return 2;
  }
  struct stat st{};
  if (what.size() == 1 && std::isalpha(static_cast<unsigned char>(what[0])) && ::stat(what.c_str(), &st) != 0) {
    t->letter = static_cast<char>(std::toupper(static_cast<unsigned char>(what[0])));
    t->set = vdrive::DriveSet::Open();
    t->drive = t->set->FindDrive(std::string(1, t->letter));
    if (!t->drive) {
      std::cerr << "qmcmd: there is no drive " << t->letter << "\n";
      return 1;
    }
    return 0;
  }
  auto kind = vdrive::MediumKindFromName(kindName);
  if (!kind) {
    std::cerr << "qmcmd: unknown medium kind '" << kindName << "'\n" << kUsage;
    return 2;
  }
  t->temp = TempFolder();
  t->set = vdrive::DriveSet::Open(t->temp);
  t->drive = t->set->AddDrive("Q", vdrive::DriveType::Recorder);
  t->image = what;
  vdrive::LoadPlainImage(*t->drive, what, *kind);
  return 0;
}

void PrintLog() {
  for (const auto& line : Driver::Global().TakeLog()) std::cout << "  " << line << "\n";
}

int CloseSessionCommand(const std::vector<std::string>& a) {
  // An image names the medium it is for: a pressed disc (the probe's default) has nothing to
  // close. A drive is the daemon's while it serves it, so this command never opens one.
  if (a.size() != 4 || a[2] != "--as") {
    std::cerr << "qmcmd: close-session takes an image file and the medium it is for (--as dvd-ram, dvd+rw ...)\n"
              << kUsage;
    return 2;
  }
  struct stat st{};
  if (::stat(a[1].c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::cerr << "qmcmd: there is no image file " << a[1] << "\n";
    return 1;
  }
  Target t;
  if (const int rc = OpenTarget(a, &t)) return rc;
  Driver& g = Driver::Global();
  g.echoLog = false;
  if (!t.image.empty()) {
    g.settingsSource = [](uint32_t* v) {
      *v = kDefaultQMSettings & ~0x10u;
      return true;
    };
    g.settingsRead = false;
  }
  nt::NTSTATUS s;
  {
    Volume volume(t.drive, t.letter);
    s = volume.Mount();
    if (nt::NT_SUCCESS(s)) s = volume.CloseSession();
    volume.Dismount();
  }
  if (!nt::NT_SUCCESS(s)) {
    std::cout << "the session was not closed: " << nt::StatusText(s) << "\n";
    PrintLog();
    return 1;
  }
  if (!t.image.empty()) {
    // The medium back into the image file, whole, then in place of the old one.
    const std::string part = t.image + ".closing";
    {
      const auto info = t.drive->GetDiscInformation();
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      std::vector<char> buf(2048 * 256);
      for (int32_t at = 0; at < info.capacity; at += 256) {
        const uint32_t count = static_cast<uint32_t>(std::min(256, info.capacity - at));
        t.drive->ReadSectors(at, count, vdrive::SectorFormat::Mode1, buf.data(), buf.size());
        out.write(buf.data(), static_cast<std::streamsize>(count) * 2048);
      }
      out.flush();
      if (!out) {
        std::error_code ec;
        std::filesystem::remove(part, ec);
        std::cerr << "qmcmd: cannot write " << part << "\n";
        return 1;
      }
    }
    std::filesystem::rename(part, t.image);
  }
  for (const auto& line : g.TakeLog()) std::cout << line << "\n";
  std::cout << "session closed\n";
  return 0;
}

int Probe(const std::vector<std::string>& a) {
  Target t;
  if (const int rc = OpenTarget(a, &t)) return rc;
  std::shared_ptr<vdrive::Drive> drive = t.drive;
  const char letter = t.letter;
  int rc = 0;
  Driver::Global().echoLog = false;
  {
    Volume volume(drive, letter);
    VolumeReport r;
    const nt::NTSTATUS s = volume.Describe(&r);
    if (!nt::NT_SUCCESS(s)) {
      std::cout << "refused: " << nt::StatusText(s) << "\n";
      PrintLog();
      rc = 1;
    } else {
      FsStat fs;
      volume.StatFs(&fs);
      char serial[16];
      std::snprintf(serial, sizeof serial, "%08X", r.serial);
      std::cout << "medium: " << MediumName(r.mediaType) << " (type " << r.mediaType << ")\n"
                << "class: " << r.volumeClass << " " << VolumeClassName(r.volumeClass) << "\n"
                << "file system: " << r.fileSystemName << "\n"
                << "revision: " << Revision(r.udfRevision) << "\n"
                << "serial: " << serial << "\n"
                << "label: " << r.label << "\n"
                << "session start: " << r.sessionStart << "\n"
                << "last block: " << r.lastBlock << "\n"
                << "next writable: " << r.nextWritable << "\n"
                << "packet length: " << r.packetLength << "\n"
                << "partition: start " << r.partitionStart << ", length " << r.partitionLength << "\n"
                << "free blocks: " << r.freeBlocks << "\n"
                << "files: " << r.files << "\n"
                << "folders: " << r.folders << "\n"
                << "virtual allocation table: " << (r.hasVat ? "yes" : "no") << "\n"
                << "sparing table: " << (r.sparing ? "yes" : "no") << "\n"
                << "integrity: " << (r.closed ? "closed" : "open") << "\n"
                << "reported size: " << fs.totalBlocks << " blocks, " << fs.availableBlocks << " available\n";
    }
  }
  drive.reset();
  return rc;
}

// What a refused format tells the user. `discClosed`: the medium is a write-once disc closed
// whole, which the driver refuses as write protected.
std::string FormatFailure(nt::NTSTATUS s, uint16_t volumeClass, bool discClosed = false) {
  if (static_cast<uint32_t>(s) == 0xC00000A2 && discClosed)
    return "the disc is finalized: a closed write-once disc takes no new volume (its files stay readable)";
  if (s == UDF_SESSION_HOLDS_VOLUME)
    return "the disc's open session holds a volume with its files, and a write-once disc takes no new "
           "volume over them: finalize it (qmcmd finalize) and a new volume can follow in a session of its own";
  if (s == UDF_BAD_REVISION)
    return volumeClass == 2 ? "write-once volumes take UDF 1.50, 2.00 or 2.01" : "that UDF revision is not supported";
  switch (static_cast<uint32_t>(s)) {
    case 0xC0000043: return "files or folders of the drive are open; close them first";
    case 0xC0000013: return "there is no medium in the drive";
    case 0xC00000A2: return "the medium is write protected";
    case 0xC00000BB: return "the drive cannot lay that format on this medium";
    case 0xC000000D: return "the medium cannot take that volume class";
    case 0xC000007F: return "the medium is too small for a volume";
    case 0xC0000032: return "writing the new volume failed; the medium holds no usable volume";
    default: return nt::StatusText(s);
  }
}

int FormatDirect(const std::vector<std::string>& a) {
  std::string classText, revText, label;
  for (size_t i = 2; i < a.size(); i += 2) {
    if (i + 1 >= a.size()) {
      std::cerr << kUsage;
      return 2;
    }
    if (a[i] == "--class") classText = a[i + 1];
    else if (a[i] == "--udf") revText = a[i + 1];
    else if (a[i] == "--label") label = a[i + 1];
    else {
      std::cerr << "qmcmd: unknown option '" << a[i] << "'\n" << kUsage;
      return 2;
    }
  }
  const uint16_t revision = ParseUdfRevision(revText);
  if (a[1].size() != 1 || !std::isalpha(static_cast<unsigned char>(a[1][0])) ||
      (classText != "0" && classText != "2" && classText != "3") || revision == 0) {
    std::cerr << kUsage;
    return 2;
  }
  const uint16_t volumeClass = static_cast<uint16_t>(classText[0] - '0');
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(a[1][0])));
  auto set = vdrive::DriveSet::Open();
  auto drive = set->FindDrive(std::string(1, letter));
  if (!drive) {
    std::cerr << "qmcmd: there is no drive " << letter << "\n";
    return 1;
  }
  // One program per drive: a drive that orvqm (or a writer) holds is not formatted behind its back.
  try {
    drive->Reserve(vdrive::Drive::Tray::Held);
  } catch (const vdrive::DriveInUse&) {
    std::cerr << "qmcmd: drive " << letter << " is in use by another program (orvqm serving it, or a writer)\n";
    return 1;
  }
  Driver::Global().echoLog = false;
  Volume volume(drive, letter);
  std::cout << "formatting drive " << letter << " (class " << volumeClass << ", UDF " << revText << ")...\n";
  const nt::NTSTATUS s = FormatVolume(volume, volumeClass, revision, label);
  if (s != nt::STATUS_SUCCESS) {   // the driver's own codes are positive
    const bool closed = drive->GetDiscInformation().state == vdrive::DiscState::Complete;
    std::cerr << "qmcmd: format refused: " << FormatFailure(s, volumeClass, closed) << "\n";
    return 1;
  }
  VolumeReport r;
  if (!nt::NT_SUCCESS(volume.Describe(&r))) {
    std::cerr << "qmcmd: the new volume does not mount\n";
    return 1;
  }
  std::cout << "formatted: " << r.fileSystemName << ", label \"" << r.label << "\", " << r.freeBlocks
            << " blocks free\n";
  return 0;
}

// The commands spoken to the running daemon over its control socket.
const char* RequestErrorText(uint8_t e) {
  switch (e) {
    case REQ_FAILED: return "the drive reported an error, the volume is busy, or the daemon does not do this";
    case REQ_UNKNOWN: return "the daemon knows no such drive or no volume is mounted on it";
    case REQ_SUBTYPE: return "the daemon does not know this kind of request";
    case REQ_NO_MESSAGE: return "no message is queued";
    default: return "failed";
  }
}

// Why a close or finalize was refused, from the daemon's status of it.
std::string CloseFailure(nt::NTSTATUS s) {
  switch (static_cast<uint32_t>(s)) {
    case 0xC0000022:
    case 0xC0000043: return "files or folders of the drive are open; close them first";
    case 0xC000000D: return "there is no such step";
    case 0xC000014F: return "no volume is mounted on the drive";
    case 0xC00000A2: return "the medium is write protected";
    case 0xC00000BB:
      return "the volume was laid out by another program, with no room kept for the ISO 9660 bridge; the session "
             "cannot be closed, and the volume stays as it is and takes files";
    default: return nt::StatusText(s);
  }
}

// Why a repair was refused before anything was checked.
std::string RepairFailure(nt::NTSTATUS s) {
  if (static_cast<uint32_t>(s) == 0xC00000A2)
    return "this drive cannot write the disc (a reader, or the disc is write protected); a repair needs a drive "
           "that can write it";
  if (s == nt::STATUS_DISK_CORRUPT_ERROR)
    return "the volume holds damage no repair mends (the daemon's log names it: a medium smaller than its volume, "
           "files that share entries or blocks, a folder that does not read): nothing was changed, and the volume "
           "stays served for reading; copy its files off";
  return nt::StatusText(s);
}

// The reason the daemon gives for a refused request (see SetRefusalStatus) in words: the drive's
// sense data when the drive refused it, else the daemon's status put in words by `words`; "" when
// it gives none.
std::string RefusalReason(const DriverRequestHeader& h, const std::function<std::string(nt::NTSTATUS)>& words) {
  if (h.replyCode >= 0x70 && h.replyCode <= 0x73) {
    const uint8_t* sense = reinterpret_cast<const uint8_t*>(&h) + 8;
    char b[64];
    std::snprintf(b, sizeof b, "the drive refused it (sense %X/%02X/%02X)", sense[2] & 0xF, sense[12], sense[13]);
    return b;
  }
  const uint32_t status = RefusalStatus(h);
  return status && words ? words(static_cast<nt::NTSTATUS>(status)) : std::string();
}

bool DriveArg(const std::string& a, uint8_t* index) {
  if (a.size() != 1 || !std::isalpha(static_cast<unsigned char>(a[0]))) return false;
  *index = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(a[0])) - 'A');
  return true;
}

// Why a request got no answer of the daemon's: none came in time (a daemon stopped, or stuck), the
// daemon went away, or another status of the call.
std::string NoAnswer(uint32_t status) {
  if (status == static_cast<uint32_t>(nt::STATUS_IO_TIMEOUT)) return "the daemon did not answer in time (is it stopped?)";
  if (status == 0xC000014B) return "the daemon ended the connection before it answered";
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", status);
  return std::string("the daemon did not take the request (") + b + ")";
}

// The connection to the daemon; without a daemon running, the error says how to start one.
struct DaemonClient : ControlClient {
  DaemonClient() try : ControlClient() {
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string(e.what()) +
                             "; start the daemon first: orvqm --mount LETTER=FOLDER --daemon (e.g. orvqm --mount "
                             "E=$HOME/discs/e --daemon)");
  }
};

// The running daemon serves another drive set than this program's: a letter would name another
// drive there, so nothing is asked of it.
struct ForeignDaemon : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Session {
  DaemonClient client;
  uint32_t handle = 0;
  explicit Session(uint32_t mask = 0) {
    uint32_t status = 0;
    handle = client.Register(mask, &status);
    if (!handle)
      throw std::runtime_error(status ? NoAnswer(status) : "the daemon refused to register this program as a listener");
    // One user's programs reach one daemon whatever their ORV_VDRIVE_DIR: it must serve ours.
    DriveSetRecord r;
    r.head.listenerHandle = handle;
    const std::string ours = paths::VDriveDir();
    std::memcpy(r.folder, ours.data(), std::min(ours.size(), sizeof r.folder - 1));
    status = client.Call(CTL_DRIVE_SET, r);
    if (status != 0) throw std::runtime_error(NoAnswer(status));
    if (r.head.requestError != REQ_DONE)
      throw ForeignDaemon("the running daemon serves the drives of " +
                          std::string(r.folder, strnlen(r.folder, sizeof r.folder)) + ", not those of " + ours +
                          "; nothing was asked of it (end it, or run qmcmd with its ORV_VDRIVE_DIR)");
  }
  // Fills the header, sends, and reports failures (a refusal with the daemon's reason, put in
  // words by `words`, where it gives one); true when the request was done.
  template <typename R>
  bool Request(uint32_t code, R& r, uint8_t drive, const char* what,
               const std::function<std::string(nt::NTSTATUS)>& words = nullptr) {
    r.head.listenerHandle = handle;
    r.head.driveIndex = drive;
    const uint32_t st = client.Call(code, r, std::chrono::minutes(30));
    if (st != 0) {
      std::cerr << "qmcmd: " << what << ": " << NoAnswer(st) << "\n";
      return false;
    }
    if (r.head.requestError != REQ_DONE) {
      const std::string reason = r.head.requestError == REQ_FAILED ? RefusalReason(r.head, words) : std::string();
      std::cerr << "qmcmd: " << what << " (drive " << static_cast<char>('A' + drive) << "): ";
      if (!reason.empty())
        std::cerr << reason << "\n";
      else
        std::cerr << RequestErrorText(r.head.requestError) << " (request error " << int(r.head.requestError) << ")\n";
      return false;
    }
    return true;
  }
};

bool QueryInfo(Session& s, uint8_t drive, uint16_t subType, QueryDeviceInfoRecord* r, bool quiet = false) {
  *r = QueryDeviceInfoRecord{};
  r->subType = subType;
  r->head.listenerHandle = s.handle;
  r->head.driveIndex = drive;
  std::vector<uint8_t> b(reinterpret_cast<uint8_t*>(r), reinterpret_cast<uint8_t*>(r) + DeviceInfoLength(subType));
  const uint32_t st = s.client.Call(CTL_QUERY_DEVICE_INFO, b);
  std::memcpy(r, b.data(), std::min(b.size(), sizeof *r));
  if (st == 0 && r->head.requestError == REQ_DONE) return true;
  if (!quiet)
    std::cerr << "qmcmd: drive " << static_cast<char>('A' + drive) << ": "
              << (st ? NoAnswer(st) : RequestErrorText(r->head.requestError)) << "\n";
  return false;
}

uint16_t U16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32At(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
const uint8_t* Bytes(const QueryDeviceInfoRecord& r) { return reinterpret_cast<const uint8_t*>(&r); }

std::string Trimmed(const uint8_t* p, size_t n) {
  std::string t(reinterpret_cast<const char*>(p), n);
  t = t.substr(0, t.find('\0'));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

// The drive's label as the record carries it: one byte a character (Latin-1, '?' for one it
// cannot hold), printed as UTF-8.
std::string LabelText(const QueryDeviceInfoRecord& r) {
  std::u16string wide;
  for (const char c : Trimmed(Bytes(r) + 28, 12)) wide += static_cast<char16_t>(static_cast<uint8_t>(c));
  return ToUtf8(wide);
}

std::string MountOf(char letter, bool* answered = nullptr);

// The volume's label whole: the drive's record carries its first 11 characters, the mount of the
// serving daemon all of them (as UTF-8).
std::string FullLabel(uint8_t drive, const QueryDeviceInfoRecord& r) {
  bool answered = false;
  const std::string dir = MountOf(static_cast<char>('A' + drive), &answered);
  char text[256];
  const ssize_t n = answered && !dir.empty() ? ::getxattr(dir.c_str(), "user.volume.label", text, sizeof text) : -1;
  return n >= 0 ? std::string(text, static_cast<size_t>(n)) : LabelText(r);
}

// The medium's name. The record's type code is one for DVD-R and DVD+R (both written the same
// way); the virtual drive itself tells which disc it holds.
std::string MediumNameOf(uint8_t drive, const MediaRecord& rec) {
  if (rec.MediaType() == 48) {
    try {
      if (auto d = vdrive::DriveSet::Open()->FindDrive(std::string(1, static_cast<char>('A' + drive))))
        if (d->GetDiscInformation().kind == vdrive::MediumKind::DvdPlusR) return "DVD+R";
    } catch (const std::exception&) {
      // The drive does not answer here: the record's name stands.
    }
  }
  return MediumName(rec.MediaType());
}

void PrintSettings(char letter, uint16_t bits) {
  std::cout << letter << ": file system " << ((bits & 1) ? "on" : "off") << ", autoformat "
            << ((bits & 2) ? "on" : "off") << ", write verify " << ((bits & 4) ? "on" : "off")
            << ((bits & 8) ? ", unwritten data" : "") << "\n";
}

// The drives the daemon serves, each with its medium ("no medium" for an empty drive), and the
// drives it was asked to serve and refused, with the reason.
int Drives() {
  Session s;
  int found = 0;
  for (uint8_t d = 0; d < 26; ++d) {
    const char letter = static_cast<char>('A' + d);
    QueryDeviceInfoRecord r, m;
    if (!QueryInfo(s, d, 1, &r, true)) {
      MountPointRecord p;
      p.head.listenerHandle = s.handle;
      p.head.driveIndex = d;
      if (s.client.Call(CTL_QUERY_MOUNT_POINT, p) == 0 && p.head.requestError == REQ_UNKNOWN && p.folder[0])
        std::cout << letter << ": refused: " << std::string(p.folder, strnlen(p.folder, sizeof p.folder)) << "\n";
      continue;
    }
    ++found;
    const uint8_t* b = Bytes(r);
    std::cout << letter << ": " << Trimmed(b + 66, 8) << " " << Trimmed(b + 74, 16) << " " << Trimmed(b + 90, 4);
    if (QueryInfo(s, d, 3, &m, true)) {
      MediaRecord rec;
      std::memcpy(rec.raw, Bytes(m) + 48, 143);
      std::cout << ", " << ((U32At(Bytes(m) + 40) & 3) == 3 ? "no medium" : MediumNameOf(d, rec));
      if (U32At(Bytes(m) + 36) & VolumeFlag::kWriteProtected) std::cout << ", write protected";
    }
    std::cout << "\n";
  }
  if (!found) std::cout << "the daemon serves no drive\n";
  return 0;
}

int Info(uint8_t drive) {
  Session s;
  QueryDeviceInfoRecord m, l;
  if (!QueryInfo(s, drive, 3, &m)) return 1;
  const uint8_t* b = Bytes(m);
  MediaRecord rec;
  std::memcpy(rec.raw, b + 48, 143);
  char serial[16];
  std::snprintf(serial, sizeof serial, "%08X", U32At(b + 32));
  const uint32_t mf = U32At(b + 40);
  std::cout << "drive: " << static_cast<char>('A' + drive) << "\n";
  // An empty drive has no class, revision or write protection to tell.
  if ((mf & 3) == 3) {
    std::cout << "medium: none\n";
    return 0;
  }
  std::cout << "medium: " << MediumNameOf(drive, rec) << "\n"
            << "blank: " << ((mf & 0x40) ? "yes" : "no") << "\n"
            << "class: " << rec.VolumeClass() << " " << VolumeClassName(rec.VolumeClass()) << "\n"
            << "revision: " << Revision(U16At(b + 44)) << "\n"
            << "serial: " << serial << "\n"
            << "last track: " << U16At(b + 46) << "\n"
            << "write protected: " << ((U32At(b + 36) & VolumeFlag::kWriteProtected) ? "yes" : "no") << "\n";
  // A volume marked damaged takes no changes either (the daemon's log says why).
  if (U32At(b + 36) & VolumeFlag::kDamaged) std::cout << "damaged: yes (served for reading; the daemon's log says why)\n";
  if (U32At(b + 36) & VolumeFlag::kNoRoomForFiles)
    std::cout << "room for new files: none (the volume's partition ends close to what it holds; the daemon's log "
                 "gives the figures)\n";
  if (QueryInfo(s, drive, 2, &l)) std::cout << "label: " << FullLabel(drive, l) << "\n";
  return 0;
}

int Label(uint8_t drive) {
  Session s;
  QueryDeviceInfoRecord l;
  if (!QueryInfo(s, drive, 2, &l)) return 1;
  std::cout << FullLabel(drive, l) << "\n";
  return 0;
}

int Settings(uint8_t drive, const std::vector<std::string>& a) {
  int autoformat = -1;
  if (a.size() == 4 && a[2] == "--autoformat" && (a[3] == "on" || a[3] == "off")) autoformat = a[3] == "on";
  else if (a.size() != 2) {
    std::cerr << kUsage;
    return 2;
  }
  Session s;
  QueryDeviceInfoRecord q;
  if (!QueryInfo(s, drive, 1, &q)) return 1;
  uint16_t bits = U16At(Bytes(q) + 28);
  if (autoformat >= 0) {
    SetDeviceInfoRecord r;
    r.subType = 1;
    r.bits = static_cast<uint8_t>(((bits & 7) & ~2u) | (autoformat ? 2u : 0u));
    if (!s.Request(CTL_SET_DEVICE_INFO, r, drive, "settings")) return 1;
    if (!QueryInfo(s, drive, 1, &q)) return 1;
    bits = U16At(Bytes(q) + 28);
  }
  PrintSettings(static_cast<char>('A' + drive), bits);
  return 0;
}

// The request of a format: the serial from the clock (used when the medium has none yet).
FormatVolumeRecord FormatRequest(uint16_t cls, uint16_t revision, const std::string& label) {
  FormatVolumeRecord r;
  std::memcpy(r.label, label.data(), std::min<size_t>(label.size(), sizeof r.label));
  r.serial = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^ 0x5A17C0DEu;
  r.revision = revision;
  r.volumeClass = cls;
  r.options = label.empty() ? 0 : 2;
  return r;
}

// The medium in the drive is a write-once disc closed whole (its status from the drive's record).
bool WriteOnceDiscClosed(Session& s, uint8_t drive) {
  QueryDeviceInfoRecord q;
  if (!QueryInfo(s, drive, 3, &q, true)) return false;
  MediaRecord rec;
  std::memcpy(rec.raw, Bytes(q) + 48, 143);
  return rec.VolumeClass() == 2 && (rec.raw[84] & 3) == 2;
}

int FormatThroughDaemon(uint8_t drive, const std::vector<std::string>& a) {
  int cls = -1;
  uint16_t revision = 0;
  std::string label;
  for (size_t i = 2; i + 1 < a.size(); i += 2) {
    if (a[i] == "--class" && (a[i + 1] == "0" || a[i + 1] == "2" || a[i + 1] == "3")) cls = a[i + 1][0] - '0';
    else if (a[i] == "--udf" && (revision = ParseUdfRevision(a[i + 1])) != 0) {
    } else if (a[i] == "--label" && a[i + 1].size() <= 16) label = a[i + 1];
    else {
      std::cerr << "qmcmd: format: bad argument '" << a[i] << " " << a[i + 1] << "'\n" << kUsage;
      return 2;
    }
  }
  if (cls < 0 || !revision || a.size() % 2) {
    std::cerr << kUsage;
    return 2;
  }
  if (revision == 0x0102 && cls == 2) {
    std::cerr << "qmcmd: format: UDF 1.02 has no write-once class; take 1.50 or later\n";
    return 2;
  }
  Session s;
  // Files closed since the volume's last write-back are on no disc yet: the format takes them
  // with the rest of the volume, and says so.
  QueryDeviceInfoRecord q;
  const bool unwritten = QueryInfo(s, drive, 1, &q, true) && (U16At(Bytes(q) + 28) & 8);
  FormatVolumeRecord r = FormatRequest(static_cast<uint16_t>(cls), revision, label);
  if (!s.Request(CTL_FORMAT_VOLUME, r, drive, "format", [&](nt::NTSTATUS why) {
        return FormatFailure(why, static_cast<uint16_t>(cls), WriteOnceDiscClosed(s, drive));
      }))
    return 1;
  if (unwritten)
    std::cout << "drive " << static_cast<char>('A' + drive) << ": the volume held data not yet written to the disc "
              << "(files changed since its last write-back); it went with the old volume\n";
  std::cout << "drive " << static_cast<char>('A' + drive) << " formatted\n";
  return 0;
}

// A format goes to the daemon when one runs (it serves the drive's mounted volume); without one,
// the medium of the virtual drive is formatted directly.
int Format(uint8_t drive, const std::vector<std::string>& a) {
  bool daemon = true;
  try {
    ControlClient probe;
  } catch (const std::exception&) {
    daemon = false;
  }
  return daemon ? FormatThroughDaemon(drive, a) : FormatDirect(a);
}

// The medium's class for the format a blank medium asks for: DVD-RAM with a space bitmap,
// write-once media incremental, other rewritable media with a sparing table.
uint16_t ClassForBlank(Session& s, uint8_t drive) {
  QueryDeviceInfoRecord q;
  if (!QueryInfo(s, drive, 3, &q)) return 3;
  MediaRecord rec;
  std::memcpy(rec.raw, Bytes(q) + 48, 143);
  const uint16_t t = rec.MediaType();
  if (t == 32) return 0;
  if (t == 1 || t == 48 || t == 65) return 2;
  return 3;
}

volatile std::sig_atomic_t gStopListening = 0;

int Listen(const std::vector<std::string>& a) {
  const bool formatBlank = a.size() == 2 && a[1] == "--format-blank";
  if (a.size() > 2 || (a.size() == 2 && !formatBlank)) {
    std::cerr << kUsage;
    return 2;
  }
  std::signal(SIGINT, [](int) { gStopListening = 1; });
  std::signal(SIGTERM, [](int) { gStopListening = 1; });
  Session s(0xFFFFF);
  std::cout << "listening" << (formatBlank ? " (blank media are formatted)" : "") << std::endl;
  while (!gStopListening) {
    if (!s.client.WaitSignal(std::chrono::milliseconds(500))) {
      // The event may be lost only when the socket was full; look at the queue anyway.
      char probe;
      if (::recv(s.client.Fd(), &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
        std::cerr << "qmcmd: the daemon went away\n";
        return 1;
      }
    }
    for (;;) {   // one message per fetch, oldest first, until the queue is empty
      FetchMessageRecord f;
      f.head.listenerHandle = s.handle;
      if (s.client.Call(CTL_FETCH_MESSAGE, f) != 0) {
        std::cerr << "qmcmd: the daemon went away\n";
        return 1;
      }
      if (f.head.requestError != REQ_DONE) break;
      const NotifyMessage& m = f.message;
      const char letter = static_cast<char>('A' + m.driveIndex % 26);
      const char* text = reinterpret_cast<const char*>(m.payload);
      if (m.type == DataLost)
        std::cout << letter << ": " << MessageTypeName(m.type) << ": " << std::string(text, strnlen(text, sizeof m.payload))
                  << std::endl;
      else
        std::cout << letter << ": " << MessageTypeName(m.type) << ((m.flags & 1) ? " (waits for an answer)" : "")
                  << " value " << U32At(m.payload) << std::endl;
      if (m.type == MediumBlank && formatBlank) {
        FormatVolumeRecord r = FormatRequest(ClassForBlank(s, static_cast<uint8_t>(m.driveIndex)), 0x0201, "");
        if (s.Request(CTL_FORMAT_VOLUME, r, static_cast<uint8_t>(m.driveIndex), "format of the blank medium"))
          std::cout << letter << ": formatted" << std::endl;
      }
      if (m.flags & 1) {
        DriverRequestHeader ack;
        ack.listenerHandle = s.handle;
        std::memcpy(reinterpret_cast<uint8_t*>(&ack) + kAckMessageOffset, &f.messageNumber, 4);
        s.client.Call(CTL_ACKNOWLEDGE_MESSAGE, ack);
      }
    }
  }
  return 0;
}

// While a long request runs, its progress messages come to a listener of their own connection
// and are printed as they arrive.
class ProgressPrinter {
 public:
  ProgressPrinter(uint32_t mask, uint8_t drive) : FDrive(drive) {
    FHandle = FClient.Register(mask);
    if (FHandle) FThread = std::thread([this] { Run(); });
  }
  // The request has ended: every message it posted is queued by now, and is printed.
  void Finish() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    if (FHandle) Drain();
  }
  ~ProgressPrinter() { Finish(); }
  uint32_t skipped = 0;

 private:
  void Run() {
    while (!FStop)
      if (FClient.WaitSignal(std::chrono::milliseconds(200))) Drain();
  }
  void Drain() {
    for (;;) {
      FetchMessageRecord f;
      f.head.listenerHandle = FHandle;
      if (FClient.Call(CTL_FETCH_MESSAGE, f) != 0 || f.head.requestError != REQ_DONE) break;
      if (f.message.driveIndex == FDrive) Print(f.message);
    }
  }
  void Print(const NotifyMessage& m) {
    const uint8_t* p = m.payload;
    const std::string name(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), 260));
    switch (m.type) {
      case RepairProgress:
        if (U16At(p + 2) == 100) std::cout << "  checked " << U32At(p + 8) << " of " << U32At(p + 8) << "\n";
        break;
      case DefragStart:
        std::cout << "  " << U32At(p) << " fragmented files, " << U32At(p + 4) / 1024 << " KiB\n";
        break;
      case DefragFileProgress:
        std::cout << "  " << name << " (" << U32At(p + 260) << " bytes, " << U32At(p + 264) << " extents)" << std::endl;
        FLastExtents = 0;
        break;
      case DefragProgress:
        if (U32At(p) == 1 && U32At(p + 4) == 1 && FLastExtents == 0) {
          std::cout << "    left as it is (no room for it in one piece, or open for writing)\n";
          ++skipped;
        }
        FLastExtents = U32At(p);
        break;
      default:
        break;
    }
  }
  static uint16_t U16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
  static uint32_t U32At(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
  ControlClient FClient;
  uint32_t FHandle = 0;
  uint8_t FDrive;
  uint32_t FLastExtents = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

const char* RepairResultText(uint8_t v) {
  static const char* texts[] = {"Okay", "Repaired", "Defect", "not checked", "Aborted"};
  return v < 5 ? texts[v] : "unknown";
}

// The folder where a daemon serves drive `letter`: its own answer (`answered` set), else the
// mount table's line whose source is "orvqm:LETTER" (a daemon that cannot tell it, or one of
// another drive set); empty when none does.
std::string MountOf(char letter, bool* answered) {
  if (answered) *answered = false;
  try {
    Session s;
    MountPointRecord r;
    r.head.listenerHandle = s.handle;
    r.head.driveIndex = static_cast<uint8_t>(letter - 'A');
    if (s.client.Call(CTL_QUERY_MOUNT_POINT, r) == 0) {
      if (r.head.requestError == REQ_DONE) {
        if (answered) *answered = true;
        return std::string(r.folder, strnlen(r.folder, sizeof r.folder));
      }
      if (r.head.requestError == REQ_UNKNOWN) return std::string();
    }
  } catch (const ForeignDaemon&) {
    throw;   // its mounts are not of our drives either
  } catch (const std::exception&) {
    // No daemon answers: the mount table tells whether one serves the drive elsewhere.
  }
  for (const ServedMount& m : ServedMounts())
    if (m.letter == letter) return m.folder;
  return std::string();
}

// An eject without a question: a drive the daemon serves is ejected by the daemon, after it has
// written the volume back (it holds the door while data is pending or a control centre listens).
// A mount only the mount table names is written back with a flush (the daemon may serve another
// drive set's drive of that letter, whose disc is not ours to eject); then, as without a daemon,
// the drive ejects as its button does.
int Eject(uint8_t drive) {
  const char letter = static_cast<char>('A' + drive);
  bool answered = false;
  const std::string dir = MountOf(letter, &answered);
  const auto failed = [letter](const std::string& why) {
    std::cerr << "qmcmd: eject: drive " << letter << ": " << why
              << (why == kNoMediumInDrive ? "" : "; the medium stays in the drive") << "\n";
    return 1;
  };
  if (answered) {
    std::string why;
    if (!EjectServedMedium(dir, &why)) return failed(why);
    std::cout << "drive " << letter << ": the volume on " << dir << " was written back\n";
    std::cout << "drive " << letter << ": ejected\n";
    return 0;
  }
  if (!dir.empty()) {
    // A mount without a disc (another drive set's empty drive of that letter) holds nothing to
    // write back, nor does one whose daemon was killed or crashed: the eject goes on, and the
    // user learns of the dead mount (what its daemon had not written to the disc is gone).
    std::string why;
    if (WriteBackServedVolume(dir, &why))
      std::cout << "drive " << letter << ": the volume on " << dir << " was written back\n";
    else if (why == kMountWithoutDaemon)
      std::cerr << "qmcmd: eject: drive " << letter << ": the mount " << dir
                << " is left by a daemon that ended without unmounting it; nothing there can be written back"
                   " (fusermount3 -u "
                << dir << " removes it)\n";
    else if (why != kNoMediumInDrive)
      return failed(why);
  }
  auto set = vdrive::DriveSet::Open();
  auto d = set->FindDrive(std::string(1, letter));
  if (!d) {
    std::cerr << "qmcmd: there is no drive " << letter << "\n";
    return 1;
  }
  try {
    d->Eject();
  } catch (const std::exception& e) {
    std::cerr << "qmcmd: eject: drive " << letter << " refuses: " << e.what() << "\n";
    return 1;
  }
  std::cout << "drive " << letter << ": ejected\n";
  return 0;
}

// A new label through the mount of the serving daemon (the root's label attribute); the volume
// writes it with its next commit, which the flush of the root makes now.
int SetLabel(uint8_t drive, const std::string& label) {
  const char letter = static_cast<char>('A' + drive);
  const std::string dir = MountOf(letter);
  if (dir.empty()) {
    std::cerr << "qmcmd: label: no daemon serves drive " << letter << "\n";
    return 1;
  }
  if (::setxattr(dir.c_str(), "user.volume.label", label.data(), label.size(), 0) != 0) {
    std::cerr << "qmcmd: label: the volume on " << dir << " refuses \"" << label << "\" (" << std::strerror(errno)
              << (errno == EINVAL ? ": at most 32 characters, no control characters or wildcards" : "") << ")\n";
    return 1;
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool written = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!written) {
    std::cerr << "qmcmd: label: the volume was not written back (" << std::strerror(errno) << ")\n";
    return 1;
  }
  std::cout << "drive " << letter << ": label \"" << label << "\"\n";
  return 0;
}

int Simple(const std::string& verb, uint8_t drive, const std::vector<std::string>& a) {
  Session s;
  const char letter = static_cast<char>('A' + drive);
  if (verb == "finalize" || verb == "close-session") {
    if (a.size() != 2) return std::cerr << kUsage, 2;
    // A finalize closes the session with its bridge first, then the session on the disc.
    CloseMediumRecord r;
    r.step = 0;
    if (!s.Request(CTL_CLOSE_MEDIUM, r, drive, verb.c_str(), CloseFailure)) return 1;
    r.step = 1;
    if (verb == "finalize" && !s.Request(CTL_CLOSE_MEDIUM, r, drive, verb.c_str(), CloseFailure)) return 1;
  } else if (verb == "erase") {
    const bool quick = a.size() == 3 && a[2] == "--quick";
    if (a.size() != 2 && !quick) return std::cerr << kUsage, 2;
    QueryDeviceInfoRecord q;
    if (!QueryInfo(s, drive, 3, &q)) return 1;
    MediaRecord rec;
    std::memcpy(rec.raw, Bytes(q) + 48, 143);
    const uint16_t type = rec.MediaType();
    if (type != 2 && type != 3 && type != 49) {
      // Refused, not done: a script must not take the disc for blank.
      std::cerr << "qmcmd: erase: drive " << letter << ": the medium (" << MediumName(type)
                << ") is not erased by blanking; nothing was done ("
                << (rec.VolumeClass() == 2 ? "a write-once disc cannot be erased" : "format it instead") << ")\n";
      return 1;
    }
    EraseMediumRecord r;
    r.quick = quick;
    std::cout << "erasing drive " << letter << (quick ? " (quick)" : "") << "..." << std::endl;
    if (!s.Request(CTL_ERASE_MEDIUM, r, drive, "erase")) {
      std::cerr << "  (an erase is refused while files of the drive are open)\n";
      return 1;
    }
  } else if (verb == "repair") {
    if (a.size() != 2) return std::cerr << kUsage, 2;
    RepairVolumeRecord r;
    bool done;
    {
      ProgressPrinter progress(1u << RepairProgress, drive);
      std::cout << "checking drive " << letter << "..." << std::endl;
      done = s.Request(CTL_REPAIR_VOLUME, r, drive, "repair", RepairFailure);
      progress.Finish();
    }
    if (!done && RefusalStatus(r.head) == 0xC00000A2) return 1;   // nothing was checked: the reason is all
    std::cout << "anchors: " << RepairResultText(r.fixedAreas[0]) << "\n"
              << "volume descriptor sequences: " << RepairResultText(r.fixedAreas[1]) << "\n"
              << "file system: " << RepairResultText(r.fixedAreas[2]) << "\n"
              << "session scan: " << RepairResultText(r.sessionScan) << "\n"
              << "sectors lost: " << r.sectorsLost << "\n";
    if (!done) return 1;
    // The daemon checks only a volume marked damaged (a failed write, a broken session): one that
    // is not needs no repair, and "repair done" would claim one.
    if (r.fixedAreas[0] == RepairNotChecked) {
      std::cout << "drive " << letter << ": the volume is not marked damaged; nothing was checked, and nothing "
                << "needed repair (a check runs only on a volume marked damaged)\n";
      return 0;
    }
  } else if (verb == "defrag") {
    if (a.size() != 2) return std::cerr << kUsage, 2;
    DefragmentVolumeRecord r;
    bool done;
    uint32_t skipped = 0;
    {
      ProgressPrinter progress(1u << DefragStart | 1u << DefragFileProgress | 1u << DefragProgress, drive);
      std::cout << "defragmenting drive " << letter << "..." << std::endl;
      done = s.Request(CTL_DEFRAGMENT_VOLUME, r, drive, "defragment");
      progress.Finish();
      skipped = progress.skipped;
    }
    if (!done) return 1;
    if (skipped) std::cout << "drive " << letter << ": " << skipped << " files were left as they were\n";
  }
  std::cout << "drive " << letter << ": " << verb << " done\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 1 && (a[0] == "--help" || a[0] == "-h" || a[0] == "help")) {
    std::cout << kUsage;
    return 0;
  }
  try {
    if (a.size() >= 2 && a[0] == "probe") return Probe(a);
    if (a.size() == 1 && a[0] == "install") return Install();
    if (a.size() == 1 && a[0] == "drives") return Drives();
    if (!a.empty() && a[0] == "listen") return Listen(a);
    uint8_t drive = 0;
    if (a.size() >= 2 && DriveArg(a[1], &drive)) {
      const std::string& verb = a[0];
      if (verb == "info" && a.size() == 2) return Info(drive);
      if (verb == "label" && a.size() == 2) return Label(drive);
      if (verb == "label" && a.size() == 3) return SetLabel(drive, a[2]);
      if (verb == "settings") return Settings(drive, a);
      if (verb == "format") return Format(drive, a);
      if (verb == "eject" && a.size() == 2) return Eject(drive);
      if (verb == "finalize" || verb == "close-session" || verb == "erase" || verb == "repair" || verb == "defrag")
        return Simple(verb, drive, a);
    }
    if (a.size() >= 2 && a[0] == "close-session") return CloseSessionCommand(a);
    std::cerr << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "qmcmd: " << e.what() << "\n";
    return 1;
  }
}
