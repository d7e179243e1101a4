// Virtual drives holding the media the drive dialogs are tested with, bound through libORVHW.so:
//   E  recorder, blank CD-R
//   G  recorder, CD-RW with one closed session of one Mode 1 track (appendable)
//   H  reader,   pressed mixed-mode CD loaded from a cue: an ISO 9660 data track (made by
//                genisoimage) and two audio tracks with ISRCs and CD-Text
//   I  recorder, blank DVD+R
#pragma once

#include <QProcess>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "device/HardwareLibrary.h"
#include "platform/vdrive/VDrive.h"
#include "platform/vdrive/tests/VDriveTestUtil.h"

namespace discdrives {

namespace vd = orv::vdrive;

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

// The audio file: 1,500 sectors of a pattern (track 2 from 0, track 3 from 00:10:00 = 750).
inline void WriteAudio(const std::string& path) {
  std::string bytes(2352u * 1500u, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 2352) & 0xFF);
  WriteFile(path, bytes);
}

// Makes the media files in `folder` (data.iso, audio.bin, mixed.cue). Throws with the reason when
// something cannot be made.
inline void MakeMediaFiles(const std::string& folder, const std::string& genisoimage) {
  std::filesystem::create_directories(folder + "/root/docs");
  WriteFile(folder + "/root/readme.txt", "hello\n");
  WriteFile(folder + "/root/docs/notes.txt", "notes\n");
  QProcess iso;
  iso.start(QString::fromStdString(genisoimage),
            {"-quiet", "-V", "ORV_MIXED", "-sysid", "ORVSYS", "-volset", "ORVSET", "-publisher", "Orv Publisher",
             "-A", "Orv Writer App", "-p", "Orv Preparer", "-J", "-o", QString::fromStdString(folder + "/data.iso"),
             QString::fromStdString(folder + "/root")});
  if (!iso.waitForFinished(60000) || iso.exitCode() != 0)
    throw std::runtime_error("genisoimage failed: " + iso.readAllStandardError().toStdString());
  WriteAudio(folder + "/audio.bin");
  WriteFile(folder + "/mixed.cue",
            "CATALOG 1234567890123\n"
            "PERFORMER \"The Orv Band\"\n"
            "TITLE \"Mixed Test\"\n"
            "FILE \"data.iso\" BINARY\n"
            "  TRACK 01 MODE1/2048\n"
            "    INDEX 01 00:00:00\n"
            "FILE \"audio.bin\" BINARY\n"
            "  TRACK 02 AUDIO\n"
            "    TITLE \"First Song\"\n"
            "    PERFORMER \"Singer A\"\n"
            "    ISRC USORV2600001\n"
            "    INDEX 00 00:00:00\n"
            "    INDEX 01 00:02:00\n"
            "  TRACK 03 AUDIO\n"
            "    TITLE \"Second Song\"\n"
            "    PERFORMER \"Singer B\"\n"
            "    ISRC USORV2600002\n"
            "    INDEX 01 00:10:00\n");
}

// Puts the media made in `folder` into the drives of the drive set in use ($ORV_VDRIVE_DIR at
// the time of the call), adding the drives it lacks.
inline void LoadMedia(const std::string& folder) {
  auto set = vd::DriveSet::Open();
  auto drive = [&](const char* letter, vd::DriveType type) {
    auto d = set->FindDrive(letter);
    return d ? d : set->AddDrive(letter, type);
  };
  auto e = drive("E", vd::DriveType::Recorder);
  e->RemoveMedium();
  e->InsertBlank(vd::MediumKind::CdR);
  auto g = drive("G", vd::DriveType::Recorder);
  g->RemoveMedium();
  g->InsertBlank(vd::MediumKind::CdRw);
  vd::test::WriteSession(*g, {vd::test::TrackSpec(vd::SectorFormat::Mode1, 300)});
  auto h = drive("H", vd::DriveType::Reader);
  vd::LoadCueImage(*h, folder + "/mixed.cue", true);
  auto i = drive("I", vd::DriveType::Recorder);
  i->RemoveMedium();
  i->InsertBlank(vd::MediumKind::DvdPlusR);
}

inline void PrepareMedia(const std::string& folder, const std::string& genisoimage) {
  MakeMediaFiles(folder, genisoimage);
  LoadMedia(folder);
}

// The bound library's device of a drive letter.
inline ComPtr<ICDRomDevice> DeviceOf(char letter) {
  ComPtr<IHardwareList> devices = HardwareDevices();
  for (int i = 0; devices && i < devices->GetCount(); ++i) {
    ComPtr<IUnknown> item;
    if (devices->GetItem(i, item.Put()) != S_OK) continue;
    ComPtr<ICDRomDevice> drive = item.As<ICDRomDevice>();
    TDeviceInfo info{};
    if (drive && drive->GetDeviceInfo(&info) == 0 && info.DriveLetter == letter) return drive;
  }
  return {};
}

}  // namespace discdrives
