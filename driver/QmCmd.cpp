// qmcmd: the packet-writing file system from the command line.
//
//   qmcmd probe LETTER            the medium in virtual drive LETTER
//   qmcmd probe IMAGE [--as KIND] an image file on a private virtual drive (default dvd-rom)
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
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "driver/Driver.h"
#include "driver/Front.h"
#include "driver/UdfRead.h"
#include "platform/registry/Registry.h"
#include "platform/vdrive/PlainImage.h"

using namespace orv;
using namespace orv::driver;

namespace {

const char* kUsage =
    "usage: qmcmd probe LETTER | IMAGE [--as cd-rom|cd-r|cd-rw|dvd-rom|dvd-r|dvd+r|dvd-rw|dvd+rw|dvd-ram]\n"
    "       qmcmd install\n"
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

const char* MediumName(uint16_t code) {
  switch (code) {
    case 0: case 64: return "CD-ROM";
    case 1: case 65: return "CDR";
    case 2: case 66: return "CDRW";
    case 3: return "MRW";
    case 16: return "DVD-ROM";
    case 32: return "DVD-RAM";
    case 33: return "DVD+RW";
    case 48: return "DVD-R";
    case 49: return "DVD-RW";
    default: return "unknown";
  }
}

const char* ClassName(uint16_t c) {
  switch (c) {
    case 0: return "DVD-RAM";
    case 1: return "Read-only";
    case 2: return "Incremental";
    case 3: return "Random";
    default: return "unknown";
  }
}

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
                << "class: " << r.volumeClass << " " << ClassName(r.volumeClass) << "\n"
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
                << "integrity: " << (r.closed ? "close" : "open") << "\n"
                << "reported size: " << fs.totalBlocks << " blocks, " << fs.availableBlocks << " available\n";
    }
  }
  drive.reset();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  try {
    if (a.size() >= 2 && a[0] == "probe") return Probe(a);
    if (a.size() == 1 && a[0] == "install") return Install();
    if (a.size() >= 2 && a[0] == "close-session") return CloseSessionCommand(a);
    std::cerr << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "qmcmd: " << e.what() << "\n";
    return 1;
  }
}
