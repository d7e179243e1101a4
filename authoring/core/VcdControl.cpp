/*
 * Turns a video project into control record images and writes them, with the folders asked for, to
 * the hard disk. A Build function fills the project's two records first; WriteControlFileTree then
 * saves them as they stand, so it must run second. The track table and scan table of a Super Video
 * CD are not kept in the project but computed from the disc files during writing. ENTRIES and the
 * scan table both start from FirstEntryFrames and advance by the same step per video, so a change
 * to one step must be made in the other too.
 */
#include "authoring/core/VcdControl.h"

#include "authoring/core/CheckFiles.h"
#include "authoring/core/DiskUtil.h"
#include "authoring/core/VCDTypes.h"
#include "platform/fileio/SafeFile.h"

#include <QDir>
#include <QFile>

#include <cstring>

namespace {

// Characters an album identification may hold; others become blanks.
bool AlbumChar(QChar c) {
  const ushort u = c.unicode();
  if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')) return true;
  // The range test comes before the cast, which would otherwise cut U+012B down to '+'. The test
  // for 0 is needed because strchr also finds the string's own terminator.
  return u < 128 && std::strchr("!\"%&()*+,-./:;<=>?_", static_cast<char>(u)) != nullptr && u != 0;
}

// Both disc kinds share this layout and differ only in the id and the version and profile bytes.
// Exactly 8 characters of id are copied, without a terminator, so it must not be shorter.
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
  // The limit of 104 keeps the bits within bytes 30 to 42. Video index 9 sets bit 1 of byte 31.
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
  // The running address counts frames including the 150-frame offset. Each step adds the previous
  // video's sectors, 150, and twice the current video's margin: after 1000 sectors, with a margin
  // of 45, it grows by 1240.
  for (int i = 0; i < tracks && i < 98; ++i) {
    if (i > 0)
      a += static_cast<std::int32_t>(project.Videos[std::size_t(i - 1)]->SectorCount) + 150 +
           2 * project.Videos[std::size_t(i)]->Margin;
    std::uint8_t* e = &entries[std::size_t(12 + 4 * i)];
    // Track 1 is the data track, so the first video is track 2. The loop's limit of 98 ends at
    // track 99, the largest number two BCD digits hold.
    e[0] = ByteToBcd(static_cast<std::uint8_t>(i + 2));
    const TMsf msf = FramesToMSF(a);
    e[1] = msf[0];
    e[2] = msf[1];
    e[3] = msf[2];
  }
}

// Any standard exception from saving is rethrown as EControlFileError with the path in its text,
// so callers have one type to catch.
void WriteRecord(const QString& file, const std::uint8_t* data, std::size_t size) {
  try {
    QFile::remove(file);
    orv::fileio::SaveFileSafely(file.toStdString(), data, size);
  } catch (const std::exception& e) {
    throw EControlFileError("The control file \"" + file.toStdString() + "\" could not be written: " + e.what());
  }
}

void MakeFolder(const QString& folder) {
  ForceFolder(folder);
  // Whether the folder exists afterwards decides, so a folder that was already there is accepted.
  if (!FolderExists(folder))
    throw EControlFileError("The folder \"" + folder.toStdString() + "\" could not be created.");
}

// The Super Video CD's track table: per MPEG track its playing time and what it holds.
QByteArray TracksSvd(const TVideoCD& project) {
  // The times follow the 11-byte header, and the content bytes follow the last time, so their
  // place depends on the number of tracks: with two tracks the times start at 11 and 14 and the
  // content bytes are 17 and 18. Even 98 tracks need only 403 bytes.
  QByteArray out(2048, 0);
  auto* d = reinterpret_cast<std::uint8_t*>(out.data());
  std::memcpy(d, "TRACKSVD", 8);
  d[8] = 1;
  const std::size_t n = std::min<std::size_t>(project.Videos.size(), 98);
  d[10] = static_cast<std::uint8_t>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const TVideoObject& v = *project.Videos[i];
    const double seconds = orv::authoring::StreamSeconds(v.DiscFile(), v.MpegStart, v.MpegEnd);
    // 61.5 seconds are 4612 whole frames, stored as 1 minute, 1 second, 37 frames.
    const TMsf t = FramesToMSF(static_cast<std::int32_t>(seconds * 75));
    std::memcpy(d + 11 + 3 * i, t.data(), 3);
    // One audio stream (bits 0-1); motion video (bits 2-4): 7 PAL, 3 NTSC.
    const bool pal = v.ProcessedFileVideoStandard == QLatin1String("PAL") ||
                     (v.ProcessedFileVideoStandard != QLatin1String("NTSC") && project.VideoStandard == 0);
    // The byte is 29 for PAL and 13 for NTSC.
    d[11 + 3 * n + i] = static_cast<std::uint8_t>(1 | ((pal ? 7 : 3) << 2));
  }
  return out;
}

// The Super Video CD's scan table: a point every half second of each track, each the sector where
// the group of pictures playing at that time starts.
QByteArray SearchDat(const TVideoCD& project) {
  std::vector<TMsf> points;
  // The 150 frames are taken off here because LBAToMSF adds them again for each point.
  std::int32_t entry = FirstEntryFrames(project) - 150;
  for (std::size_t i = 0; i < project.Videos.size() && i < 98; ++i) {
    const TVideoObject& v = *project.Videos[i];
    if (i > 0) entry += static_cast<std::int32_t>(project.Videos[i - 1]->SectorCount) + 150 + 2 * v.Margin;
    const auto groups = orv::authoring::FindGroupStarts(v.DiscFile(), v.MpegStart, v.MpegEnd);
    // A stream without groups gets no points, but its place on the disc has already been counted,
    // so later tracks keep their right addresses.
    if (groups.empty()) continue;
    const double first = groups.front().Seconds;
    const double duration =
        std::max(groups.back().Seconds - first, orv::authoring::StreamSeconds(v.DiscFile(), v.MpegStart, v.MpegEnd));
    std::size_t g = 0;
    // Both ends are included, so 2 seconds give five points. The total stops at 0xFFFF because the
    // count is stored in 16 bits. The group index only moves forward, as the times asked for rise.
    for (int k = 0; k * 0.5 <= duration && points.size() < 0xFFFF; ++k) {
      while (g + 1 < groups.size() && groups[g + 1].Seconds - first <= k * 0.5) ++g;
      // Each sector carries 2324 bytes of the stream, so a group 23240 bytes after MpegStart lies
      // in sector 10.
      const std::int64_t sector = (groups[g].Offset - v.MpegStart) / 2324;
      points.push_back(LBAToMSF(entry + v.Margin + static_cast<std::int32_t>(sector)));
    }
  }
  QByteArray out(static_cast<qsizetype>(13 + 3 * points.size()), 0);
  auto* d = reinterpret_cast<std::uint8_t*>(out.data());
  std::memcpy(d, "SEARCHSV", 8);
  d[8] = 1;
  PutBE16(d + 10, static_cast<std::uint16_t>(points.size()));
  d[12] = 1;  // half a second between points
  for (std::size_t i = 0; i < points.size(); ++i) std::memcpy(d + 13 + 3 * i, points[i].data(), 3);
  return out;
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

// A fixed size of 2 gives 1474 frames, which is sector 1324.
std::int32_t FirstEntryFrames(const TVideoCD& project) { return project.VideoCDISOTrackFixedSize * 512 + 450; }

void BuildVcdControlRecords(TVideoCD& project) {
  const bool v2 = project.VideoCDVersion != 0;
  FillRecords(project, "VIDEO_CD", v2 ? 2 : 1, v2 ? 0 : 1, v2 ? 0 : 1);
}

void BuildSvcdControlRecords(TVideoCD& project) { FillRecords(project, "SUPERVCD", 1, 0, 0); }

// The extension applies to INFO and ENTRIES only; the two tables have fixed names. Without
// CreateVCDDir no record is written. The first failure raises and leaves on disk what was made
// before it.
void WriteControlFileTree(TVideoCD& project, const QString& folder, const QString& extension) {
  MakeFolder(folder);
  const TVcdNames names = VcdNames(project);
  if (project.CreateVCDDir) {
    const QString control = JoinPath(folder, names.ControlFolder);
    MakeFolder(control);
    WriteRecord(JoinPath(control, QStringLiteral("INFO") + extension), project.InfoRecord.data(), project.InfoRecord.size());
    WriteRecord(JoinPath(control, QStringLiteral("ENTRIES") + extension), project.EntriesRecord.data(),
                project.EntriesRecord.size());
    if (project.WorkMode == wmSuperVCD) {
      // Readers of a Super Video CD take the track table and the scan table as mandatory.
      const QByteArray tracks = TracksSvd(project), search = SearchDat(project);
      WriteRecord(JoinPath(control, QStringLiteral("TRACKS.SVD")), reinterpret_cast<const std::uint8_t*>(tracks.constData()),
                  static_cast<std::size_t>(tracks.size()));
      WriteRecord(JoinPath(control, QStringLiteral("SEARCH.DAT")), reinterpret_cast<const std::uint8_t*>(search.constData()),
                  static_cast<std::size_t>(search.size()));
    }
  }
  // These three folders are only created; nothing is put into them here.
  if (project.CreateEXTDir) MakeFolder(JoinPath(folder, QStringLiteral("EXT")));
  if (project.CreateCDIDir) MakeFolder(JoinPath(folder, names.OtherFolder));
  if (project.CreateMPEGAVDir) MakeFolder(JoinPath(folder, names.MpegFolder));
}
