#include "authoring/core/tools/RmCommands.h"

#include "authoring/convert/ConvertBindings.h"
#include "authoring/core/CheckFiles.h"
#include "authoring/core/DiscwrightClient.h"
#include "authoring/core/MainFormServices.h"
#include "authoring/core/ProjectCheck.h"
#include "authoring/core/VcdControl.h"
#include "authoring/core/VerifyLog.h"
#include "authoring/core/VideoCD.h"
#include "authoring/core/VideoHandOver.h"
#include "authoring/core/AlbumHandOver.h"
#include "base/tools/Tools.h"
#include "platform/video/Dxshow.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>

#include "base/tools/SignalCancel.h"
#include "platform/video/a2vIntf.h"

#include <iostream>
#include <map>

namespace orv::rmcmd {

namespace {

const char* const kUsage =
    "usage:\n"
    "  rmcmd new OUT.vcp --mode vcd1|vcd2|svcd|album|dvd [--name TEXT] [--ntsc] FILE...\n"
    "  rmcmd dump FILE.vcp\n"
    "  rmcmd check [--mode vcd1|vcd2|svcd|dvd] FILE...\n"
    "  rmcmd check FILE.vcp\n"
    "  rmcmd build FILE.vcp DIR\n"
    "  rmcmd create FILE.vcp\n"
    "  rmcmd write FILE.vcp --to LETTER[,LETTER...] [--verify] [--simulate]\n"
    "  rmcmd convert FILE.vcp [--item N] [--overwrite]\n"
    "  rmcmd probe FILE\n";

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The exit status of a run the user cancelled (as discwright's tools end a cancelled job).
constexpr int kExitCancelled = 26;

// The verification log's findings about one file (its lines without the caption), indented;
// the log is cleared.
void PrintFindings(std::ostream& err, const QString& path) {
  for (const QString& line : VerifyLog().Lines)
    if (!line.isEmpty() && line != path) err << "  " << line.toStdString() << "\n";
  VerifyLog().Clear();
}

// The program's main window without windows: what it would show goes to the given streams.
class TToolMainForm : public TConsoleMainForm {
 public:
  TToolMainForm(std::ostream& out, std::ostream& err) : FOut(out), FErr(err) {}
  int MessageBox(const QString& text, const QString& caption, int flags) override {
    const int answer = TMainFormServices::MessageBox(text, caption, flags);
    FErr << text.toStdString() << "\n";
    return answer;
  }
  void ShowVerifyLog() override {
    TVerifyLog& log = VerifyLog();
    if (FHoldLog) {
      // Kept until the caller knows what it does with the load's findings.
      if (!log.IsEmpty()) FHeldCaption = log.Caption;
      FHeldLog << log.Lines;
    } else if (!log.IsEmpty()) {
      PrintLog(log.Caption, log.Lines);
    }
    log.Clear();
  }
  // Prints the log held while a project loaded, as ShowVerifyLog would have.
  void PrintHeldLog() {
    if (!FHeldLog.isEmpty()) PrintLog(FHeldCaption, FHeldLog);
    FHeldLog.clear();
  }
  void PrintLog(const QString& caption, const QStringList& lines) {
    FErr << caption.toStdString() << ":\n";
    for (const QString& line : lines) FErr << "  " << line.toStdString() << "\n";
  }
  bool FHoldLog = false;
  QString FHeldCaption;
  QStringList FHeldLog;
  void StatusText(const QString& text) override { FOut << text.toStdString() << std::endl; }
  // The album build's progress, a line per text; an interrupt signal cancels it.
  bool AlbumProgress(const QString& text, int item, int count) override {
    if (!text.isEmpty() && text != FLastProgress) FOut << text.toStdString() << std::endl;
    FLastProgress = text;
    (void)item;
    (void)count;
    return FCancel && FCancel->Signalled();
  }
  std::unique_ptr<orv::tools::TSignalCancel> FCancel;  // made while an album is built
  QString FLastProgress;

 private:
  std::ostream& FOut;
  std::ostream& FErr;
};

// A --mode value; an unknown one is told with the values there are (`command` names the command).
bool ParseMode(const std::string& text, std::uint8_t& mode, std::ostream& err, const char* command) {
  static const std::map<std::string, std::uint8_t> modes = {
      {"vcd1", wmVideoCD1}, {"vcd2", wmVideoCD2}, {"svcd", wmSuperVCD}, {"album", wmPhotoAlbum}, {"dvd", wmDVD}};
  const auto it = modes.find(text);
  if (it == modes.end()) {
    err << "rmcmd " << command << ": bad --mode \"" << text << "\": one of vcd1, vcd2, svcd, album, dvd\n";
    return false;
  }
  mode = it->second;
  return true;
}

const char* ModeName(int mode) {
  static const char* const names[] = {"vcd1", "vcd2", "svcd", "album", "dvd"};
  return mode >= 0 && mode <= 4 ? names[mode] : "?";
}

struct TArgs {
  std::vector<std::string> Plain;
  std::map<std::string, std::string> Options;  // "--x" -> value ("" for switches)
};

bool Parse(const std::vector<std::string>& args, const std::vector<std::string>& withValue,
           const std::vector<std::string>& switches, TArgs& out, std::ostream& err) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) != 0) {
      out.Plain.push_back(a);
      continue;
    }
    if (std::find(withValue.begin(), withValue.end(), a) != withValue.end()) {
      if (i + 1 >= args.size()) {
        err << "rmcmd: " << a << " needs a value\n";
        return false;
      }
      out.Options[a] = args[++i];
    } else if (std::find(switches.begin(), switches.end(), a) != switches.end()) {
      out.Options[a] = "";
    } else {
      err << "rmcmd: unknown option " << a << "\n";
      return false;
    }
  }
  return true;
}

// What a command would do with a project that lost items while it loaded: the words for the
// refusal ("rmcmd write: ... nothing was written ...").
struct TRefusal {
  const char* Command;
  const char* Undone;
};

// Loads the project file into main; its findings are printed. Given a refusal, a project that
// lost items while it loaded (files gone, changed or unreadable) is refused: each item is named
// with why, and nothing is done with the rest.
bool LoadProject(TToolMainForm& main, const std::string& file, std::ostream& err, const TRefusal* refusal = nullptr) {
  main.Settings.Load();
  main.FHoldLog = true;
  const bool loaded = LoadAlbumProject(main, QFileInfo(Q(file)).absoluteFilePath());
  main.FHoldLog = false;
  if (!loaded || !main.Project) {
    main.PrintHeldLog();
    err << "rmcmd: the project \"" << file << "\" was not opened\n";
    return false;
  }
  const std::vector<TLeftOutItem>& leftOut = main.Project->LeftOut;
  if (!refusal || leftOut.empty()) {
    main.PrintHeldLog();
    return true;
  }
  const std::string prefix = std::string("rmcmd ") + refusal->Command + ": ";
  QStringList told;
  for (const TLeftOutItem& item : leftOut) {
    err << prefix << item.What.toStdString() << " could not be loaded: "
        << item.Reasons.join(QStringLiteral("; ")).toStdString() << "\n";
    if (!item.SourceThere.isEmpty()) err << "  its source is still there: " << item.SourceThere.toStdString() << "\n";
    told << item.Reasons;
  }
  // What else loading found, beside the items named.
  for (const QString& line : main.FHeldLog)
    if (!line.isEmpty() && !told.contains(line) && !line.startsWith(QLatin1String("Loading project : ")))
      err << "  " << line.toStdString() << "\n";
  main.FHeldLog.clear();
  err << prefix << QFileInfo(Q(file)).absoluteFilePath().toStdString() << ": " << leftOut.size()
      << (leftOut.size() == 1 ? " item" : " items") << " could not be loaded; " << refusal->Undone << "\n";
  return false;
}

int NewCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  TArgs a;
  if (!Parse(args, {"--mode", "--name"}, {"--ntsc"}, a, err)) return 2;
  std::uint8_t mode = 0;
  if (a.Options.count("--mode") && !ParseMode(a.Options["--mode"], mode, err, "new")) return 2;
  if (a.Plain.empty() || !a.Options.count("--mode")) {
    err << kUsage;
    return 2;
  }
  // A project is made of the files (or folders) named: without any, there is nothing to make.
  if (a.Plain.size() < 2) {
    err << "rmcmd new: no " << (mode == wmPhotoAlbum ? "folders" : "files") << " named: nothing to add\n" << kUsage;
    return 2;
  }
  // An existing file is never replaced: it may be another project, made with some work.
  const QString target = QFileInfo(Q(a.Plain[0])).absoluteFilePath();
  if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
    err << "rmcmd new: \"" << a.Plain[0] << "\" exists already\n";
    return 1;
  }
  TToolMainForm main(out, err);
  main.Settings.Load();
  main.Settings.DefaultVideoStandard = a.Options.count("--ntsc") ? 1 : 0;
  main.Project = std::make_unique<TVideoCD>();
  TVideoCD& p = *main.Project;
  p.WorkMode = mode;
  p.VideoCDVersion = mode == wmVideoCD2 ? 1 : 0;
  p.ProjectName = a.Options.count("--name") ? Q(a.Options["--name"]) : QFileInfo(target).completeBaseName();
  NewVideoProject(p, main.Settings);
  if (mode == wmPhotoAlbum) {
    NewAlbumProject(p, main.Settings);
    p.NumberOfAlbumsOnDisk = 0;
    // The name given is the album disc's title too: its main menu and its HTML pages show it.
    if (a.Options.count("--name")) {
      p.DiscTitle = p.ProjectName;
      p.SetAlbumname(p.ProjectName);
    }
  }
  int refused = 0;
  for (std::size_t i = 1; i < a.Plain.size(); ++i) {
    const QString path = QFileInfo(Q(a.Plain[i])).absoluteFilePath();
    if (mode != wmPhotoAlbum) {
      // A name that is no file is refused with why (the media check looks only at files).
      const QFileInfo fi(path);
      if (!fi.isFile()) {
        err << "The file " << path.toStdString() << " could not be added to the project: "
            << (!fi.exists() ? "there is no such file"
                : fi.isDir() ? "it is a folder (a video project takes video files)"
                             : "it is no file")
            << ".\n";
        ++refused;
        continue;
      }
      const std::size_t before = p.Videos.size();
      if (!AddVideoFile(main, p, path)) ++refused;
      if (p.Videos.size() > before && !p.Videos.back()->VideoFileProcessed) {
        // It joined, to be converted: no error, but what the check found and what makes it fit.
        err << "rmcmd new: " << path.toStdString() << ": needs conversion: rmcmd convert "
            << target.toStdString() << "\n";
        PrintFindings(err, path);
        continue;
      }
      main.ShowVerifyLog();
      continue;
    }
    // An album of each folder's pictures, in name order.
    if (!QFileInfo(path).isDir()) {
      err << "rmcmd: \"" << path.toStdString() << "\" is no folder; an album is made of a folder's pictures\n";
      ++refused;
      continue;
    }
    TAlbumObject* album = AddAlbumNode(main, p, false, QFileInfo(path).fileName());
    if (!album) {
      ++refused;
      continue;
    }
    const int number = static_cast<int>(p.Albums.size());
    for (const QFileInfo& fi : QDir(path).entryInfoList(QDir::Files, QDir::Name)) {
      if (QImageReader::imageFormat(fi.absoluteFilePath()).isEmpty()) {
        err << "rmcmd: \"" << fi.absoluteFilePath().toStdString() << "\" is no picture; it is left out\n";
        continue;
      }
      // A picture the album builder could not read is left out now, named, as it would fail the
      // disc later.
      try {
        if (!AddPictureToAlbum(main, p, fi.absoluteFilePath(), number)) {
          err << "rmcmd: \"" << fi.absoluteFilePath().toStdString() << "\" has no extension; it is left out\n";
          ++refused;
        }
      } catch (const std::exception& e) {
        err << "rmcmd: " << e.what() << "; it is left out\n";
        ++refused;
      }
    }
    // A folder of folders (a camera's DCIM) or an empty one makes no album: on the disc it
    // would be a menu entry that leads nowhere.
    if (album->Items.empty()) {
      err << "rmcmd: \"" << path.toStdString()
          << "\" holds no pictures (the folders in it are not searched); it makes no album\n";
      p.Albums.pop_back();
      p.NumberOfAlbumsOnDisk = static_cast<std::int32_t>(p.Albums.size());
      ++refused;
    }
  }
  // Nothing that was named could be added: no project is saved (an empty one would only look made).
  if (mode == wmPhotoAlbum ? p.Albums.empty() : p.Videos.empty()) {
    err << "rmcmd new: nothing was added; no project was saved\n";
    return 1;
  }
  if (!SaveProject(main, p, target, true)) return 1;
  main.Settings.Save();
  out << "saved " << target.toStdString() << " (" << ModeName(mode) << ", "
      << (mode == wmPhotoAlbum ? p.Albums.size() : p.Videos.size()) << (mode == wmPhotoAlbum ? " albums" : " videos")
      << ")\n";
  if (refused) err << "rmcmd: " << refused << " of the files named were not added\n";
  return refused ? 1 : 0;
}

int DumpCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) {
    err << kUsage;
    return 2;
  }
  TToolMainForm main(out, err);
  if (!LoadProject(main, args[0], err)) return 1;
  const TVideoCD& p = *main.Project;
  out << "project " << p.ProjectName.toStdString() << "\n"
      << "file " << p.ProjectFileName.toStdString() << "\n"
      << "mode " << ModeName(p.WorkMode) << " (" << int(p.WorkMode) << ")\n"
      << "version " << p.VideoCDVersion << "\n"
      << "standard " << (p.VideoStandard == 1 ? "NTSC" : "PAL") << "\n"
      << "album-name " << p.Albumname.toStdString() << "\n"
      << "publisher " << p.PublisherText.toStdString() << "\n"
      << "volumes " << p.AlbumSetSeqNum << "/" << p.NumOfVolsInAlbum << "\n"
      << "data-track-mb " << p.VideoCDISOTrackFixedSize << "\n"
      << "tracks " << p.NumTracks << "\n";
  for (std::size_t i = 0; i < p.Videos.size(); ++i) {
    const TVideoObject& v = *p.Videos[i];
    out << "video " << i + 1 << " " << v.DiscFile().toStdString() << " size " << v.VideoFileSize << " mpeg "
        << v.MpegStart << ".." << v.MpegEnd << " sectors " << v.SectorCount << " processed "
        << (v.VideoFileProcessed ? "yes" : "no") << " standard " << v.ProcessedFileVideoStandard.toStdString() << "\n";
  }
  for (std::size_t a = 0; a < p.Albums.size(); ++a) {
    out << "album " << a + 1 << " " << p.Albums[a]->AlbumName.toStdString() << " pictures " << p.Albums[a]->Items.size()
        << "\n";
    for (const auto& pic : p.Albums[a]->Items)
      out << "  picture " << pic->FilePath.toStdString() << " " << pic->PictureWidth << "x" << pic->PictureHeight << "\n";
  }
  return 0;
}

// One file's verdict as `rmcmd check` shows it, with the check's findings; true when ready.
bool CheckOneFile(const QString& file, int mode, std::ostream& out) {
  // A name that is no file is said as such, with the path it was looked for at.
  const QFileInfo fi(file);
  if (!fi.isFile()) {
    out << file.toStdString() << ": refused: " << (fi.exists() ? "no file: " : "the file is missing: ")
        << QDir::toNativeSeparators(fi.absoluteFilePath()).toStdString() << "\n";
    return false;
  }
  VerifyLog().Clear();
  const auto c = orv::authoring::CheckMedia(file, mode);
  const char* verdict = c.Verdict == orv::authoring::TMediaVerdict::Ready             ? "ready"
                        : c.Verdict == orv::authoring::TMediaVerdict::NeedsConversion ? "needs conversion"
                                                                                      : "refused";
  out << file.toStdString() << ": " << verdict;
  if (c.Verdict == orv::authoring::TMediaVerdict::Ready)
    out << " (" << (c.Mpeg2 ? "MPEG-2" : "MPEG-1") << ", " << (c.Pal ? "PAL" : "NTSC") << ", MPEG data "
        << c.Range.MpegStart << ".." << c.Range.MpegEnd << ")";
  out << "\n";
  for (const QString& line : VerifyLog().Lines)
    if (!line.isEmpty()) out << "  " << line.toStdString() << "\n";
  VerifyLog().Clear();
  return c.Verdict == orv::authoring::TMediaVerdict::Ready;
}

// Checks a project file as it stands, every video kept: the lines of the main window's check.
int CheckProjectCommand(const std::string& file, std::ostream& out, std::ostream& err) {
  TVideoCD project;
  const QString error = ReadStoredVideoProject(QFileInfo(Q(file)).absoluteFilePath(), project);
  if (!error.isEmpty()) {
    err << "rmcmd check: " << error.toStdString() << "\n";
    return 1;
  }
  const orv::authoring::TProjectCheck check = orv::authoring::CheckVideoProject(project);
  for (const QString& line : check.Lines) out << line.toStdString() << "\n";
  // Each file the disc takes (a converted video's output, else its source), checked as
  // `rmcmd check --mode` checks it for the project's kind of disc; a file that is gone was
  // told above.
  int bad = 0;
  bool files = false;
  for (const auto& v : project.Videos) {
    if (!QFileInfo(v->DiscFile()).isFile()) continue;
    if (!files) out << "\n";
    files = true;
    if (!CheckOneFile(v->DiscFile(), project.WorkMode, out)) ++bad;
  }
  if (!check.Found && !bad) out << "The project was checked succsessfully\n";
  return check.Found || bad ? 1 : 0;
}

int CheckCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && QFileInfo(Q(args[0])).suffix().compare(QLatin1String("vcp"), Qt::CaseInsensitive) == 0)
    return CheckProjectCommand(args[0], out, err);
  TArgs a;
  if (!Parse(args, {"--mode"}, {}, a, err)) return 2;
  std::uint8_t mode = wmVideoCD2;
  if (a.Options.count("--mode") && !ParseMode(a.Options["--mode"], mode, err, "check")) return 2;
  if (a.Plain.empty()) {
    err << kUsage;
    return 2;
  }
  int bad = 0;
  for (const std::string& file : a.Plain)
    if (!CheckOneFile(Q(file), mode, out)) ++bad;
  return bad ? 1 : 0;
}

int BuildCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 2) {
    err << kUsage;
    return 2;
  }
  TToolMainForm main(out, err);
  const TRefusal refusal{"build", "no control files were written"};
  if (!LoadProject(main, args[0], err, &refusal)) return 1;
  TVideoCD& p = *main.Project;
  if (p.WorkMode == wmPhotoAlbum) {
    err << "rmcmd: the control files of a photo album are made by the album builder, which this program does not have\n";
    return 1;
  }
  if (p.WorkMode == wmSuperVCD) BuildSvcdControlRecords(p);
  else BuildVcdControlRecords(p);
  const QString dir = QFileInfo(Q(args[1])).absoluteFilePath();
  WriteControlFileTree(p, dir, VcdNames(p).Extension);
  out << "control files written to " << dir.toStdString() << "\n";
  return 0;
}

int HandOverCommand(const std::vector<std::string>& args, bool write, std::ostream& out, std::ostream& err) {
  TArgs a;
  if (!Parse(args, {"--to"}, {"--verify", "--simulate"}, a, err)) return 2;
  if (a.Plain.size() != 1 || (write && a.Options["--to"].empty())) {
    err << kUsage;
    return 2;
  }
  TToolMainForm main(out, err);
  const char* const command = write ? "write" : "create";
  const TRefusal refusal{command, write ? "nothing was written" : "nothing was handed over"};
  if (!LoadProject(main, a.Plain[0], err, &refusal)) return 1;
  TVideoCD& p = *main.Project;
  // An interrupt signal cancels the album's build, and the write in discwright, whose end is
  // awaited: a disc is never left being written behind an ended rmcmd.
  if (write || p.WorkMode == wmPhotoAlbum) main.FCancel = std::make_unique<orv::tools::TSignalCancel>();
  TVideoWriteRequest request;
  bool writeStarted = false;
  if (write) {
    for (const QString& l : Q(a.Options["--to"]).split(QLatin1Char(','), Qt::SkipEmptyParts)) request.DriveLetters << l.trimmed();
    request.Verify = a.Options.count("--verify");
    request.SimulationMethod = a.Options.count("--simulate") ? 1 : 0;
    request.Cancelled = [&main, &err, told = false]() mutable {
      if (!main.FCancel->Signalled()) return false;
      if (!told) err << "rmcmd write: cancelling: discwright stops the write and is waited for\n" << std::flush;
      told = true;
      return true;
    };
    request.Starting = [&writeStarted] { writeStarted = true; };
  }
  // A cancel before discwright's job started (the album still being built, the disc being handed
  // over) leaves the disc in the recorder untouched.
  const auto cancelledRun = [&] {
    err << "rmcmd " << command << ": cancelled"
        << (!write ? "" : writeStarted ? "; the disc was not written whole" : "; nothing was written") << "\n";
    return kExitCancelled;
  };
  // The disc project and its work folder, as far as they are still there: a written album's are
  // removed after the write.
  const auto tellDone = [&](const QString& vcd, const QString& work) {
    out << (write ? "written: " : "created: ") << vcd.toStdString()
        << (QFileInfo(vcd).exists() ? "" : " (removed after the write)") << "\n"
        << "work folder: " << work.toStdString() << (QFileInfo(work).isDir() ? "" : " (removed after the write)") << "\n";
  };
  if (p.WorkMode == wmPhotoAlbum) {
    QString work;
    try {
      tellDone(HandOverAlbumProject(main, p, write, &work, {}, write ? &request : nullptr), work);
    } catch (const EUserBreak&) {
      return cancelledRun();
    } catch (const std::exception& e) {
      err << "rmcmd " << command << ": " << e.what() << "\n";
      return 1;
    }
    return 0;
  }
  // A video that still needs converting would go onto the disc as it is: named, with the command
  // that makes it fit.
  std::vector<std::size_t> unconverted;
  for (std::size_t i = 0; i < p.Videos.size(); ++i)
    if (!p.Videos[i]->VideoFileProcessed) unconverted.push_back(i);
  if (!unconverted.empty()) {
    for (const std::size_t i : unconverted) {
      const QString file = p.Videos[i]->VideoRealFileName;
      const QString gone = p.Videos[i]->ConvertedFileGone;
      err << "rmcmd " << command << ": video " << i + 1 << " \"" << file.toStdString() << "\" needs "
          << (gone.isEmpty() ? "conversion" : "converting again") << " before it can go onto the disc"
          << (gone.isEmpty() ? std::string() : ": its converted file " + gone.toStdString() + " is gone") << "\n";
      // What the MPEG check finds in it, when it is there to check.
      if (QFileInfo(file).isFile()) {
        VerifyLog().Clear();
        orv::authoring::CheckMedia(file, p.WorkMode);
        PrintFindings(err, file);
      }
    }
    err << "rmcmd " << command << ": `rmcmd convert " << p.ProjectFileName.toStdString()
        << "` converts " << (unconverted.size() == 1 ? "it" : "them") << " to fit the disc\n";
    return 1;
  }
  QString vcd;
  try {
    vcd = HandOverVideoProject(main, p, write ? &request : nullptr);
  } catch (const EUserBreak&) {
    return cancelledRun();
  } catch (const std::exception& e) {
    err << "rmcmd " << (write ? "write" : "create") << ": " << e.what() << "\n";
    if (!p.OutPutPath.isEmpty() && QFileInfo(p.OutPutPath).isDir())
      err << "rmcmd: the work folder stays for a retry: " << p.OutPutPath.toStdString() << "\n";
    return 1;
  }
  tellDone(vcd, p.OutPutPath);
  return 0;
}

// The conversion as a console shows it: a line per file and per tenth of it; a signal cancels.
class TConsoleConvertView : public orv::convert::IConvertView {
 public:
  TConsoleConvertView(std::ostream& out, std::ostream& err) : FOut(out), FErr(err) {}
  orv::convert::TConversionPump* Pump = nullptr;
  void SetCaption(const QString& caption) override { FOut << caption.toStdString() << std::endl; }
  void ResetProgress(std::int32_t frames) override {
    FShown = -1;
    FOut << "  " << frames << " frames" << std::endl;
  }
  void ShowProgress(const orv::convert::TConvertProgress& p) override {
    if (p.FilePercent / 10 <= FShown) return;
    FShown = p.FilePercent / 10;
    FOut << "  " << p.FilePercent << "% processed " << orv::convert::FormatDuration(p.ElapsedMs).toStdString()
         << ", remaining " << (p.RemainingMs < 0 ? std::string("--:--:--") : orv::convert::FormatDuration(p.RemainingMs).toStdString())
         << std::endl;
  }
  void ProcessMessages() override {
    if (FCancel.Signalled() && Pump && !Pump->StopRequested()) Pump->RequestStop();
  }
  void ShowError(const QString& text) override { FErr << "rmcmd convert: " << text.toStdString() << "\n"; }
  void ShowNote(const QString& text) override { FErr << "rmcmd convert: " << text.toStdString() << std::endl; }
  // No dialog here. The pump takes the next free name itself (NextFreeName); should it ever ask,
  // the run stops, naming the file in the way.
  QString SelectOutputFile(const QString& folder, const QString& name) override {
    FErr << "rmcmd convert: " << QDir(folder).filePath(name).toStdString()
         << " is in the way (an existing file is replaced only with --overwrite, a source never)\n";
    FInTheWay = true;
    return QString();
  }
  // The run stopped at a file in the way, which is a failure of the command, not a cancel.
  bool InTheWay() const { return FInTheWay; }

 private:
  std::ostream& FOut;
  std::ostream& FErr;
  int FShown = -1;
  bool FInTheWay = false;
  orv::tools::TSignalCancel FCancel;
};

int ConvertCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  TArgs a;
  if (!Parse(args, {"--item"}, {"--overwrite"}, a, err)) return 2;
  if (a.Plain.size() != 1) {
    err << kUsage;
    return 2;
  }
  TToolMainForm main(out, err);
  // The project is saved after a conversion: one that lost items while it loaded would lose
  // them in its file too.
  const TRefusal refusal{"convert", "nothing was converted and the project file was not saved (it keeps every item)"};
  if (!LoadProject(main, a.Plain[0], err, &refusal)) return 1;
  TVideoCD& p = *main.Project;
  if (p.WorkMode == wmPhotoAlbum) {
    err << "rmcmd convert: a photo album holds no videos to convert\n";
    return 1;
  }
  std::vector<int> items;
  if (a.Options.count("--item")) {
    bool ok = false;
    const int n = Q(a.Options["--item"]).toInt(&ok);
    if (!ok || n < 1 || n > static_cast<int>(p.Videos.size())) {
      err << "rmcmd convert: the project has no video " << a.Options["--item"] << " (it has " << p.Videos.size() << ")\n";
      return 2;
    }
    if (p.Videos[std::size_t(n - 1)]->VideoFileProcessed) {
      err << "rmcmd convert: video " << n << " needs no conversion\n";
      return 1;
    }
    items.push_back(n - 1);
  } else {
    for (std::size_t i = 0; i < p.Videos.size(); ++i)
      if (!p.Videos[i]->VideoFileProcessed) items.push_back(static_cast<int>(i));
  }
  if (items.empty()) {
    out << "nothing to convert\n";
    return 0;
  }
  orv::convert::TLibraryEncoder encoder;
  if (!encoder.Load(p.WorkMode)) {
    err << "rmcmd convert: " << encoder.LoadError().toStdString() << "\n";
    return 1;
  }
  for (const int i : items) p.Videos[std::size_t(i)]->ConversionMark = true;
  std::vector<const TVideoObject*> wanted;
  for (const int i : items) wanted.push_back(p.Videos[std::size_t(i)].get());
  TConsoleConvertView view(out, err);
  orv::convert::TConversionPump pump(main, encoder, &orv::convert::OpenVideoSource, view);
  pump.Options.OverwriteExisting = a.Options.count("--overwrite") > 0;
  // No one to ask: an output name taken by a file that is not replaced goes to the next free name.
  pump.Options.NextFreeName = true;
  view.Pump = &pump;
  const TConversionSources sources(p);
  const int result = pump.ConvertItems(p, items);
  UnloadEncoder();
  sources.Restore(p);
  int recorded = 0;
  for (const auto& v : p.Videos)
    for (const TVideoObject* w : wanted)
      if (v.get() == w && v->VideoFileProcessed) ++recorded;
  // What was converted before a failure stays recorded.
  if (recorded > 0 && !SaveProject(main, p, p.ProjectFileName, true)) {
    err << "rmcmd convert: the project could not be saved\n";
    return 1;
  }
  for (const auto& v : p.Videos)
    if (v->VideoFileProcessed && pump.OutputFiles().contains(v->ProcessedRealFileName))
      out << "converted: " << v->ProcessedRealFileName.toStdString() << "\n";
  if (result < 0) {
    const bool cancelled = pump.StopRequested() && !view.InTheWay();
    if (cancelled) err << "Conversion of " << pump.CurrentName().toStdString() << " has been cancelled.\n";
    else err << "Conversion of " << pump.CurrentName().toStdString() << " failed.\n";
    return cancelled ? kExitCancelled : 1;
  }
  out << "project saved: " << p.ProjectFileName.toStdString() << "\n";
  return 0;
}

// The streams, frame count and rate of a video file as the decoding source reports them.
int ProbeCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) {
    err << kUsage;
    return 2;
  }
  const std::unique_ptr<TDirectShowSource> source = OpenVideoSource(args[0]);
  static const char* const kinds[] = {"other", "navigation", "video", "audio", "subtitle"};
  out << "file: " << args[0] << "\n" << "streams: " << source->StreamCount() << "\n";
  for (std::int32_t i = 0; i < source->StreamCount(); ++i) {
    TSTREAM_INFO info;
    source->GetStreamInfo(i, info);
    const TStreamMediaType& m = info.pmt;
    out << "  " << i << ": " << kinds[static_cast<int>(m.Kind)] << " id 0x" << std::hex << m.StreamId << std::dec;
    if (!m.Codec.empty()) out << " " << m.Codec;
    if (m.Kind == TStreamKind::Video) out << " " << m.Width << "x" << m.Height;
    if (m.Kind == TStreamKind::Audio) out << " " << m.SampleRate << " Hz " << m.Channels << " ch";
    if (info.Flags & AMSTREAMSELECTINFO_ENABLED) out << " (decoded)";
    out << "\n";
  }
  out << "video: " << source->Width() << "x" << source->Height() << "\n"
      << "pixel shape: " << source->PixelWidth() << ":" << source->PixelHeight() << "\n"
      << "frame rate: " << source->FrameRateNum() << "/" << source->FrameRateDen() << "\n"
      << "time per frame: " << source->TimePerFrame() << "\n"
      << "frames: " << source->FrameCount() << "\n"
      << "duration: " << source->Duration() << "\n"
      << "audio: " << (source->HasAudio() ? "" : "none (read as silence), ") << source->SampleRate() << " Hz "
      << (source->Is16Bit() ? 16 : 8) << "-bit " << (source->Stereo() ? "stereo" : "mono") << "\n"
      << "audio samples: " << source->TotalSamples() << "\n";
  return 0;
}

}  // namespace

bool NeedsWindowSystem(const std::vector<std::string>& args) {
  return !args.empty() && (args[0] == "new" || args[0] == "create" || args[0] == "write");
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << kUsage;
    return 2;
  }
  const std::string cmd = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  try {
    if (cmd == "new") return NewCommand(rest, out, err);
    if (cmd == "dump") return DumpCommand(rest, out, err);
    if (cmd == "check") return CheckCommand(rest, out, err);
    if (cmd == "build") return BuildCommand(rest, out, err);
    if (cmd == "create") return HandOverCommand(rest, false, out, err);
    if (cmd == "write") return HandOverCommand(rest, true, out, err);
    if (cmd == "convert") return ConvertCommand(rest, out, err);
    if (cmd == "probe") return ProbeCommand(rest, out, err);
    if (cmd == "help" || cmd == "--help" || cmd == "-h") {
      out << kUsage;
      return 0;
    }
  } catch (const std::exception& e) {
    err << "rmcmd " << cmd << ": " << e.what() << "\n";
    return 1;
  }
  err << "rmcmd: unknown command \"" << cmd << "\"\n" << kUsage;
  return 2;
}

}  // namespace orv::rmcmd
