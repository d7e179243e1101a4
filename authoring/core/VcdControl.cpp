#include "authoring/core/VcdControl.h"

#include "authoring/core/DiskUtil.h"
#include "authoring/core/VCDTypes.h"
#include "base/streams/SafeSave.h"

#include <QDir>
#include <QFile>

#include <cstring>

namespace {

// Characters an album identification may hold; others become blanks.
bool AlbumChar(QChar c) {
  const ushort u = c.unicode();
  if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')) return true;
  return u < 128 && std::strchr("!\"%&()*+,-./:;<=>?_", static_cast<char>(u)) != nullptr && u != 0;
}

void FillRecords(TVideoCD& project, const char* id, std::uint8_t version, std::uint8_t profile,
                 std::uint8_t entriesProfile) {
  auto& info = project.InfoRecord;
  info.fill(0);
  std::memcpy(info.data(), id, 8);
  info[8] = version;
  info[9] = profile;
  for (int i = 0; i < 16; ++i) {
    const QChar c = i < project.Albumname.size() ? project.Albumname[i] : QLatin1Char(' ');
    info[std::size_t(10 + i)] = AlbumChar(c) ? static_cast<std::uint8_t>(c.unicode()) : ' ';
  }
  PutBE16(&info[26], static_cast<std::uint8_t>(project.NumOfVolsInAlbum));
  PutBE16(&info[28], static_cast<std::uint8_t>(project.AlbumSetSeqNum));
  // One bit per MPEG track, bit i (of byte 30 + i / 8, lowest bit first) for track i, set for
  // a PAL stream: by the stream's own picture rate when the check saw it, else by the project.
  const int tracks = std::min<int>(project.NumTracks - 1, static_cast<int>(project.Videos.size()));
  for (int i = 0; i < tracks && i < 13 * 8; ++i) {
    const QString& standard = project.Videos[std::size_t(i)]->ProcessedFileVideoStandard;
    const bool pal = standard == QLatin1String("PAL") || (standard != QLatin1String("NTSC") && project.VideoStandard == 0);
    if (pal) info[std::size_t(30 + i / 8)] |= static_cast<std::uint8_t>(1u << (i % 8));
  }
  info[51] = 8;

  auto& entries = project.EntriesRecord;
  entries.fill(0);
  std::memcpy(entries.data(), "ENTRYVCD", 8);
  entries[8] = version;
  entries[9] = entriesProfile;
  PutBE16(&entries[10], static_cast<std::uint8_t>(tracks));
  std::int32_t a = FirstEntryFrames(project);
  for (int i = 0; i < tracks && i < 98; ++i) {
    if (i > 0)
      a += static_cast<std::int32_t>(project.Videos[std::size_t(i - 1)]->SectorCount) + 150 +
           2 * project.Videos[std::size_t(i)]->Margin;
    std::uint8_t* e = &entries[std::size_t(12 + 4 * i)];
    e[0] = ByteToBcd(static_cast<std::uint8_t>(i + 2));
    const TMsf msf = FramesToMSF(a);
    e[1] = msf[0];
    e[2] = msf[1];
    e[3] = msf[2];
  }
}

void WriteRecord(const QString& file, const std::uint8_t* data, std::size_t size) {
  try {
    QFile::remove(file);
    orv::streams::SaveFileSafely(file.toStdString(), data, size);
  } catch (const std::exception& e) {
    throw EControlFileError("The control file \"" + file.toStdString() + "\" could not be written: " + e.what());
  }
}

void MakeFolder(const QString& folder) {
  ForceFolder(folder);
  if (!FolderExists(folder))
    throw EControlFileError("The folder \"" + folder.toStdString() + "\" could not be created.");
}

}  // namespace

TVcdNames VcdNames(const TVideoCD& project) {
  if (project.WorkMode == wmSuperVCD)
    return {QStringLiteral("SVCD"), QStringLiteral(".SVD"), QStringLiteral("MPEG2"), QStringLiteral("SEGMENT")};
  return {QStringLiteral("VCD"), QStringLiteral(".VCD"), QStringLiteral("MPEGAV"), QStringLiteral("CDI")};
}

QString VideoDiscFileName(const TVideoCD& project, int n) {
  const QString number = n <= 9 ? QStringLiteral("0") + QString::number(n) : QString::number(n);
  return QStringLiteral("AVSEQ") + number + (project.WorkMode == wmSuperVCD ? QStringLiteral(".MPG") : QStringLiteral(".dat"));
}

std::int32_t FirstEntryFrames(const TVideoCD& project) { return project.VideoCDISOTrackFixedSize * 512 + 450; }

void BuildVcdControlRecords(TVideoCD& project) {
  const bool v2 = project.VideoCDVersion != 0;
  FillRecords(project, "VIDEO_CD", v2 ? 2 : 1, v2 ? 0 : 1, v2 ? 0 : 1);
}

void BuildSvcdControlRecords(TVideoCD& project) { FillRecords(project, "SUPERVCD", 1, 0, 0); }

void WriteControlFileTree(TVideoCD& project, const QString& folder, const QString& extension) {
  MakeFolder(folder);
  const TVcdNames names = VcdNames(project);
  if (project.CreateVCDDir) {
    const QString control = JoinPath(folder, names.ControlFolder);
    MakeFolder(control);
    WriteRecord(JoinPath(control, QStringLiteral("INFO") + extension), project.InfoRecord.data(), project.InfoRecord.size());
    WriteRecord(JoinPath(control, QStringLiteral("ENTRIES") + extension), project.EntriesRecord.data(),
                project.EntriesRecord.size());
  }
  if (project.CreateEXTDir) MakeFolder(JoinPath(folder, QStringLiteral("EXT")));
  if (project.CreateCDIDir) MakeFolder(JoinPath(folder, names.OtherFolder));
  if (project.CreateMPEGAVDir) MakeFolder(JoinPath(folder, names.MpegFolder));
}
