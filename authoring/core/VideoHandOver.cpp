#include "authoring/core/VideoHandOver.h"

#include "authoring/core/DiskUtil.h"
#include "authoring/core/DiscwrightClient.h"
#include "authoring/core/MainFormServices.h"
#include "authoring/core/VcdControl.h"
#include "base/tools/Tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using orv::authoring::TAutomationSession;

QString VideoWorkFolder(const TVideoCD& project) {
  const QString temp = project.TempFolder.isEmpty() ? QDir::tempPath() : project.TempFolder;
  return JoinPath(temp, WorkFolderName(project.ProjectName));
}

namespace {

// Writing a disc may take long (a whole CD at single speed is 80 minutes, verification doubles it).
constexpr int kWriteTimeoutMs = 6 * 3600 * 1000;

QDBusObjectPath FindRecorder(TAutomationSession& s, const QDBusObjectPath& app, const QString& letter) {
  const QDBusObjectPath devices = s.GetObject(app, QStringLiteral("App"), QStringLiteral("Devices"));
  const int count = s.Get(devices, QStringLiteral("Devices"), QStringLiteral("Count")).toInt();
  QStringList seen;
  for (int i = 0; i < count; ++i) {
    const QDBusObjectPath d = s.CallObject(devices, QStringLiteral("Devices"), QStringLiteral("Item"), {i});
    const QString l = s.Get(d, QStringLiteral("CDRomDevice"), QStringLiteral("DriveLetter")).toString();
    seen << l;
    if (l.compare(letter.left(1), Qt::CaseInsensitive) != 0) continue;
    if (s.Get(d, QStringLiteral("CDRomDevice"), QStringLiteral("ReadOnly")).toBool())
      throw EAutomationError(("The drive " + letter + " is no recorder.").toStdString());
    return d;
  }
  throw EAutomationError(("discwright knows no drive " + letter + " (its drives: " + seen.join(QStringLiteral(", ")) + ").")
                             .toStdString());
}

}  // namespace

void WriteHandedOverDisc(TAutomationSession& s, const QDBusObjectPath& app, const QDBusObjectPath& vcd,
                         const TVideoWriteRequest& write) {
  const QString VirtualCD = QStringLiteral("VirtualCD");
  const QDBusObjectPath settings = s.GetObject(vcd, VirtualCD, QStringLiteral("CreationSettings"));
  const QString CS = QStringLiteral("CreationSettings");
  s.Call(settings, CS, QStringLiteral("ClearDestinationDevices"));
  for (const QString& letter : write.DriveLetters)
    s.Call(settings, CS, QStringLiteral("AddDestinationDevice"), {QVariant::fromValue(FindRecorder(s, app, letter))});
  // Disc at once: the tracks lie where INFO, ENTRIES and the link files say, with no link
  // sectors between them. A player reads only a closed disc.
  s.Set(settings, CS, QStringLiteral("WriteMode"), 2);
  s.Set(settings, CS, QStringLiteral("ClosingMethod"), 1);
  s.Set(settings, CS, QStringLiteral("VerifyAfterWrite"), write.Verify);
  s.Set(settings, CS, QStringLiteral("SimulationMethod"), write.SimulationMethod);
  s.Set(settings, CS, QStringLiteral("EjectAfterWrite"), false);
  const QDBusObjectPath display = s.GetObject(vcd, VirtualCD, QStringLiteral("StatusDisplay"));
  s.FollowStatusDisplay(display);
  const auto cancelled = [&write] { return write.Cancelled && write.Cancelled(); };
  if (cancelled()) RaiseUserBreak();
  // A cancel goes to discwright's job and is repeated each second until the job has ended (a
  // pass that begins clears the display's cancel mark); the job's end is awaited.
  int sinceCancel = -1;
  bool delivered = false;
  const auto tick = [&] {
    if (sinceCancel < 0 && !cancelled()) return;
    if (sinceCancel < 0 || sinceCancel >= 10) {
      const bool answered = s.TryCall(display, QStringLiteral("StatusDisplay"), QStringLiteral("Cancel"));
      if (answered && !delivered)
        s.Say(QStringLiteral("discwright cancels the write; its job is waited for."));
      delivered = delivered || answered;
      sinceCancel = 0;
    }
    ++sinceCancel;
  };
  int result = 0;
  if (write.Starting) write.Starting();
  try {
    result = s.LongCall(vcd, VirtualCD, QStringLiteral("CreateCD"), {}, kWriteTimeoutMs, tick).toInt();
  } catch (const EAutomationError&) {
    if (sinceCancel >= 0) RaiseUserBreak();
    throw;
  }
  if (result != 0 && sinceCancel >= 0) RaiseUserBreak();
  if (result != 0) throw EAutomationError("discwright did not write the disc (result " + std::to_string(result) + ").");
}

QString HandOverVideoProject(TMainFormServices& main, TVideoCD& project, const TVideoWriteRequest* write,
                             int* jobResult) {
  if (project.Videos.empty()) throw EAutomationError("The project holds no video to put on a disc.");
  const QString work = VideoWorkFolder(project);
  project.OutPutPath = work;
  const TVcdNames names = VcdNames(project);
  if (project.WorkMode == wmSuperVCD) BuildSvcdControlRecords(project);
  else BuildVcdControlRecords(project);
  // A control file that cannot be written stops here: nothing is handed over.
  WriteControlFileTree(project, work, names.Extension);

  const std::int32_t trackLength = project.VideoCDISOTrackFixedSize * 512;
  TAutomationSession s([&](const QString& text) { main.StatusText(text); });
  const QDBusObjectPath app = s.CreateApp();
  const QDBusObjectPath projects = s.GetObject(app, QStringLiteral("App"), QStringLiteral("Projects"));
  const QString projectFile = work + QStringLiteral(".VCD");
  // discwright makes the project anew, replacing one an earlier hand-over left under that name.
  const QDBusObjectPath vcd = s.CallObject(projects, QStringLiteral("Projects"), QStringLiteral("Add"), {projectFile});
  const QString VirtualCD = QStringLiteral("VirtualCD"), Data = QStringLiteral("VCDDataTrack"),
                Track = QStringLiteral("VCDTrack"), Image = QStringLiteral("VCDImageTrack");
  const QDBusObjectPath data = s.CallObject(vcd, VirtualCD, QStringLiteral("AddTrack"), {1});
  s.Set(data, Data, QStringLiteral("Tracktitle"), project.ProjectName);
  s.Set(data, Data, QStringLiteral("VolumeLabel"), project.ProjectName);
  s.Set(data, Data, QStringLiteral("ApplicationName"), QStringLiteral("ORV Reelmark"));
  s.Set(data, Data, QStringLiteral("Publisher"), project.PublisherText);
  s.Set(data, Data, QStringLiteral("VolumeSetName"), project.Albumname);
  s.Set(data, Data, QStringLiteral("SystemName"), QStringLiteral("CD-RTOS CD-BRIDGE"));
  s.Set(data, Data, QStringLiteral("DataType"), 4);
  s.Set(data, Track, QStringLiteral("TrackLength"), trackLength);
  s.Set(data, Track, QStringLiteral("Postgap"), 150);
  s.Set(data, Data, QStringLiteral("ISOOptions"), 1);
  // The separator at the end makes the work folder's contents, not the folder itself, the root
  // of the data track.
  s.Call(vcd, VirtualCD, QStringLiteral("AddFile"), {work + QLatin1Char('/')});

  const QDBusObjectPath root = s.GetObject(data, Data, QStringLiteral("RootFolder"));
  const QDBusObjectPath subs = s.CallObject(root, QStringLiteral("Folder"), QStringLiteral("SubFolders"));
  if (project.CreateVCDDir) {
    const QDBusObjectPath control =
        s.CallObject(subs, QStringLiteral("Folders"), QStringLiteral("FindFolder"), {names.ControlFolder});
    const QDBusObjectPath files = s.CallObject(control, QStringLiteral("Folder"), QStringLiteral("Files"));
    const int count = s.Get(files, QStringLiteral("Files"), QStringLiteral("Count")).toInt();
    for (int i = 0; i < count; ++i) {
      const QDBusObjectPath f = s.CallObject(files, QStringLiteral("Files"), QStringLiteral("Item"), {i});
      const QString name = QFileInfo(s.Get(f, QStringLiteral("File_"), QStringLiteral("Path")).toString()).fileName().toUpper();
      int position = 0;
      if (name == QStringLiteral("INFO") + names.Extension) position = 150;
      else if (name == QStringLiteral("ENTRIES") + names.Extension) position = 151;
      if (!position) continue;
      s.Set(f, QStringLiteral("File_"), QStringLiteral("SubheaderType"), 1);
      s.Set(f, QStringLiteral("File_"), QStringLiteral("FilePosition"), position);
    }
  }
  QDBusObjectPath mpegFiles;
  if (project.CreateMPEGAVDir) {
    const QDBusObjectPath mpeg = s.CallObject(subs, QStringLiteral("Folders"), QStringLiteral("FindFolder"), {names.MpegFolder});
    mpegFiles = s.CallObject(mpeg, QStringLiteral("Folder"), QStringLiteral("Files"));
  }
  // The image tracks and link files are made together (one round of answers each); their
  // properties follow.
  const std::size_t n = project.Videos.size();
  const std::vector<QDBusObjectPath> images =
      s.CallObjects(VirtualCD, QStringLiteral("AddTrack"), std::vector<TAutomationSession::TCallSpec>(n, {vcd, {6}}));
  for (std::size_t i = 0; i < n; ++i) {
    const TVideoObject& v = *project.Videos[i];
    const QDBusObjectPath& image = images[i];
    s.Set(image, Image, QStringLiteral("ImageFile"), v.DiscFile());
    s.Set(image, Image, QStringLiteral("FrontMargin"), v.Margin);
    s.Set(image, Image, QStringLiteral("SectorMode"), 9);
    s.Set(image, Image, QStringLiteral("ImageType"), 1);
    s.Set(image, Image, QStringLiteral("RearMargin"), v.Margin);
    // The track takes whole sectors of the stream: the last pack's rest (its padding) comes from
    // the file, not as zeros in the middle of a pack.
    const std::int64_t available = QFileInfo(v.DiscFile()).size() - v.MpegStart;
    const std::int64_t length = std::min<std::int64_t>(v.SectorCount * 2324, std::max<std::int64_t>(available, 0));
    if (length <= 0 || length > 0x7FFFFFFF)
      throw EAutomationError(("The MPEG data of \"" + v.DiscFile() + "\" cannot go onto a track.").toStdString());
    s.Set(image, Image, QStringLiteral("ImageLength"), static_cast<int>(length));
    s.Set(image, Image, QStringLiteral("ImageStartPos"), static_cast<int>(v.MpegStart));
    s.Set(image, Track, QStringLiteral("Pregap"), 150);
    s.Set(image, Track, QStringLiteral("Postgap"), i + 1 == n ? 150 : 0);
  }
  if (!mpegFiles.path().isEmpty()) {
    std::vector<TAutomationSession::TCallSpec> names;
    for (std::size_t i = 0; i < n; ++i) names.push_back({mpegFiles, {VideoDiscFileName(project, static_cast<int>(i) + 1)}});
    const std::vector<QDBusObjectPath> links = s.CallObjects(QStringLiteral("Files"), QStringLiteral("CreateLinkFile"), names);
    std::int32_t next = trackLength + 300;
    for (std::size_t i = 0; i < n; ++i) {
      const TVideoObject& v = *project.Videos[i];
      if (i > 0) next += static_cast<std::int32_t>(project.Videos[i - 1]->SectorCount) + 150 + 2 * v.Margin;
      s.Set(links[i], QStringLiteral("File_"), QStringLiteral("SubheaderType"), 2);
      s.Set(links[i], QStringLiteral("File_"), QStringLiteral("FilePosition"), next);
      // discwright takes a link's size in Form 2 bytes: the file spans the track's margins and
      // its stream, as the track does.
      const std::int64_t linkBytes = (v.SectorCount + 2 * std::int64_t(v.Margin)) * 2324;
      s.Set(links[i], QStringLiteral("File_"), QStringLiteral("Size"), static_cast<int>(std::min<std::int64_t>(linkBytes, 0x7FFFFFFF)));
    }
  }
  if (write && write->Dialog) {
    // The dialog returns when discwright's job has ended (or the user closed it unwritten): the
    // disc is written only when the job answers 0, and only then is the project file removed.
    const int result = s.LongCall(vcd, VirtualCD, QStringLiteral("CreateCDDialog"), {}, kWriteTimeoutMs).toInt();
    if (jobResult) *jobResult = result;
    s.Call(vcd, VirtualCD, QStringLiteral("Close"));
    s.ReleaseAll();
    if (result == 0) QFile::remove(projectFile);
    return projectFile;
  }
  if (write) WriteHandedOverDisc(s, app, vcd, *write);
  s.Call(vcd, VirtualCD, QStringLiteral("Close"));
  s.ReleaseAll();
  if (write) QFile::remove(projectFile);
  return projectFile;
}
