// qmcmd: the packet-writing file system from the command line.
//
//   qmcmd probe LETTER            the medium in virtual drive LETTER
//   qmcmd probe IMAGE [--as KIND] an image file on a private virtual drive (default dvd-rom)
//   qmcmd format LETTER --class 0|2|3 --udf 1.02|1.50|2.00|2.01 [--label TEXT]
//                                 lays a new, empty UDF volume on the medium in virtual drive
//                                 LETTER (directly, without the daemon; refused while another
//                                 program holds the drive)
//   qmcmd install                 the install's step: the packet-writing settings value of the
//                                 machine hive, written once (volumes not write protected)
//
// Prints what the medium probe and the UDF reader find: medium, volume class, revision, serial,
// label, counts and space. Exit 0 when a volume was found, 1 when the medium is refused (the
// reason is printed), 2 for wrong usage.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "driver/Driver.h"
#include "driver/Format.h"
#include "driver/Front.h"
#include "driver/UdfRead.h"
#include "platform/registry/Registry.h"
#include "platform/vdrive/PlainImage.h"

using namespace orv;
using namespace orv::driver;

namespace {

const char* kUsage =
    "usage: qmcmd probe LETTER | IMAGE [--as cd-rom|cd-r|cd-rw|dvd-rom|dvd-r|dvd+r|dvd-rw|dvd+rw|dvd-ram]\n"
    "       qmcmd format LETTER --class 0|2|3 --udf 1.02|1.50|2.00|2.01 [--label TEXT]\n"
    "       qmcmd install\n";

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

int Probe(const std::vector<std::string>& a) {
  const std::string& what = a[1];
  std::string kindName = "dvd-rom";
  if (a.size() == 4 && a[2] == "--as") kindName = a[3];
  else if (a.size() != 2) {
    std::cerr << kUsage;
    return 2;
  }
  std::shared_ptr<vdrive::DriveSet> set;
  std::shared_ptr<vdrive::Drive> drive;
  char letter;
  std::string temp;
  struct stat st{};
  if (what.size() == 1 && std::isalpha(static_cast<unsigned char>(what[0])) && ::stat(what.c_str(), &st) != 0) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(what[0])));
    set = vdrive::DriveSet::Open();
    drive = set->FindDrive(std::string(1, letter));
    if (!drive) {
      std::cerr << "qmcmd: there is no drive " << letter << "\n";
      return 1;
    }
  } else {
    auto kind = vdrive::MediumKindFromName(kindName);
    if (!kind) {
      std::cerr << "qmcmd: unknown medium kind '" << kindName << "'\n" << kUsage;
      return 2;
    }
    temp = TempFolder();
    set = vdrive::DriveSet::Open(temp);
    letter = 'Q';
    drive = set->AddDrive("Q", vdrive::DriveType::Recorder);
    vdrive::LoadPlainImage(*drive, what, *kind);
  }
  int rc = 0;
  Driver::Global().echoLog = false;
  {
    Volume volume(drive, letter);
    VolumeReport r;
    const nt::NTSTATUS s = volume.Describe(&r);
    if (!nt::NT_SUCCESS(s)) {
      std::cout << "refused: " << nt::StatusText(s) << "\n";
      for (const auto& line : Driver::Global().TakeLog()) std::cout << "  " << line << "\n";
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
  if (!temp.empty()) {
    drive.reset();
    set.reset();
    std::error_code ec;
    std::filesystem::remove_all(temp, ec);
  }
  return rc;
}

// What a refused format tells the user.
std::string FormatFailure(nt::NTSTATUS s, uint16_t volumeClass) {
  if (s == UDF_BAD_REVISION)
    return volumeClass == 2 ? "write-once volumes take UDF 1.50, 2.00 or 2.01" : "that UDF revision is not supported";
  switch (static_cast<uint32_t>(s)) {
    case 0xC0000043: return "files or folders of the drive are open; close them first";
    case 0xC0000013: return "there is no medium in the drive";
    case 0xC00000A2: return "the medium is write protected";
    case 0xC00000BB: return "formatting write-once media is not available yet";
    case 0xC000000D: return "the medium cannot take that volume class";
    case 0xC000007F: return "the medium is too small for a volume";
    case 0xC0000032: return "writing the new volume failed; the medium holds no usable volume";
    default: return nt::StatusText(s);
  }
}

int Format(const std::vector<std::string>& a) {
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
    std::cerr << "qmcmd: format refused: " << FormatFailure(s, volumeClass) << "\n";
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  try {
    if (a.size() >= 2 && a[0] == "probe") return Probe(a);
    if (a.size() == 1 && a[0] == "install") return Install();
    if (a.size() >= 2 && a[0] == "format") return Format(a);
    std::cerr << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "qmcmd: " << e.what() << "\n";
    return 1;
  }
}
