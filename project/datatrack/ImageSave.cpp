#include "project/datatrack/ImageSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <random>

#include "base/streams/Bigfiles.h"
#include "base/tools/PathUtil.h"
#include "base/tools/Tools.h"
#include "engine/StatusDisplay.h"
#include "project/datatrack/CreateDataTrack.h"

namespace orv::datatrack {

const char* const kImageCreatedText = "The image has been successfully created.";
const char* const kFreeSpaceText = "In \"%s\", %s MB free space is available. %s MB are necessary.";
const char* const kFreeSpaceUnknownText = "The amount of free disk space could not be tested.\nContinue anyway?";

namespace {

constexpr unsigned kMbOk = 0x00, kMbOkCancel = 0x01, kMbIconError = 0x10, kMbIconInformation = 0x40;
constexpr int kIdOk = 1;
constexpr std::int32_t kChunk = 40;
constexpr std::int32_t kStatusSavingImage = 31, kStatusPreparing = 33, kStatusImageSaved = 42;

TFormatArgs Arg(const std::string& s) {
  TFormatArgs a;
  a.emplace_back(std::in_place_type<QString>, QString::fromUtf8(s.c_str(), static_cast<int>(s.size())));
  return a;
}

std::string FolderOf(const std::string& fileName) {
  const std::size_t slash = fileName.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return fileName.substr(0, slash);
}

// A display for image saving without a window: texts to the console, no questions (the default
// answer), cancelled only through the caller's flag.
class TConsoleImageDisplay : public TStatusDisplay {
 public:
  explicit TConsoleImageDisplay(std::ostream& err = std::cerr, const std::atomic<bool>* cancel = nullptr)
      : FErr(err), FCancel(cancel) {}
  std::ostream& FErr;
  const std::atomic<bool>* FCancel;
  bool IsCancelled() override { return Cancelled.load() || (FCancel && FCancel->load()); }
  void EnableCancel(bool) override {}
  void AttachReader(TDataReader*) override {}
  void ShowStatusEx(int kind, int flags, int device, std::int32_t code) override {
    ShowStatusArgsEx(kind, flags, device, {}, code);
  }
  void ShowStatusArgsEx(int kind, int flags, int, const TFormatArgs& args, std::int32_t code) override {
    if (code == 0) return;
    SetText(kind, flags, FormatStatusText(code, args));
  }
  void SetText(int kind, int, const QString& text) override {
    if (kind == skWarning || kind == skError) FErr << text.toStdString() << "\n";
  }
  void ShowException(const std::exception& e) override { FErr << e.what() << "\n"; }
  int MessageBox(const QString& text, const QString&, unsigned flags) override {
    if ((flags & 0xF0) == kMbIconError) FErr << text.toStdString() << "\n";
    return (flags & 0x0F) == kMbOkCancel ? 2 : ((flags & 0x0F) == 0x04 ? 7 : kIdOk);
  }
  int Query(std::int32_t, const TFormatArgs&, unsigned) override { return 1; }
  void StartFakeProgress(std::int32_t) override {}
  void StopFakeProgress() override {}
  void ReservedHook1() override {}
  void ReservedHook2(const void*) override {}
};

// A uniquely named file in Folder for the image while it is written.
std::string CreatePartFile(const std::string& fileName, int& fd) {
  const std::string folder = FolderOf(fileName);
  std::string base = fileName.substr(fileName.find_last_of('/') == std::string::npos ? 0 : fileName.find_last_of('/') + 1);
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%.8x", static_cast<unsigned>(rd()));
    const std::string name = JoinPath(folder, "." + base + "." + suffix + ".part", '/');
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) return name;
    if (errno != EEXIST) break;
  }
  throw EFCreateError("Cannot create file " + fileName);
}

std::string MegaBytes(std::int64_t bytes) {
  return FormatNumberN(static_cast<double>(bytes / 1048576), 0);
}

}  // namespace

std::function<std::unique_ptr<TStatusDisplay>()> MakeImageDisplay;

std::unique_ptr<TStatusDisplay> MakeConsoleImageDisplay(std::ostream& err, const std::atomic<bool>* cancel) {
  return std::make_unique<TConsoleImageDisplay>(err, cancel);
}

void WriteImageFile(TTreeDataTrack& track, const std::string& fileName, TStatusDisplay* display,
                    const TLayoutContext& options) {
  const TNodeFacts facts = NodeFacts(track);
  // 1-2. Free space.
  const std::string folder = FolderOf(fileName);
  const std::int64_t free = DiskFreeBytes(AddBackslash(folder, '/'));
  if (free < 0) {
    const int answer = display ? display->MessageBox(QString::fromUtf8(kFreeSpaceUnknownText), QString(), kMbOkCancel | kMbIconError) : kIdOk;
    if (answer != kIdOk) throw EUserBreak("");
  } else if (free < facts.DataBytes) {
    std::string text = kFreeSpaceText;
    text.replace(text.find("%s"), 2, folder);
    text.replace(text.find("%s"), 2, MegaBytes(free));
    text.replace(text.find("%s"), 2, MegaBytes(facts.DataBytes));
    throw Exception(text);
  }
  // 3-4.
  if (display) {
    display->SetTrackTotal(static_cast<std::int32_t>(facts.DataBytes / 2048));
    display->ShowStatusArgs(skProgressNoLog, kStatusSavingImage, StatusDeviceNone, Arg(facts.Caption));
    display->SetProgress(0, 0);
  }
  // 5. The creator (no track list, the layout reports to our display) and the file under a
  // temporary name.
  TCreateDataTrack creator(nullptr, {}, display, &track);
  creator.FContext.Unattended = options.Unattended;
  creator.FContext.AskMissingFile = options.AskMissingFile;
  creator.FContext.AskLongName = options.AskLongName;
  creator.FContext.LibraryVersion = options.LibraryVersion;
  // Image saving reads every file from its source: no small files are collected (the program's
  // setting stays as it is, a writing job may be reading it at the same time).
  creator.FAllowCollecting = false;
  int fd = -1;
  const std::string partName = CreatePartFile(fileName, fd);
  bool renamed = false;
  try {
    TLargeHandleStream out(fd);
    // 8. Layout.
    creator.Prepare(true);
    const std::int32_t length = creator.Length;
    const std::int32_t sectorSize = creator.SectorSize;
    if (display) {
      display->SetTrackTotal(length);
      display->ShowStatus(skProgressNoLog, 0, StatusDeviceNone);
      display->ShowStatusArgs(skStatus, kStatusSavingImage, StatusDeviceNone, Arg(facts.Caption));
    }
    creator.BeginPart(tpData);
    // 9. The sectors.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kChunk) * static_cast<std::size_t>(sectorSize));
    for (std::int32_t pos = 0; pos < length;) {
      const std::int32_t n = std::min(kChunk, length - pos);
      creator.ReadSectors(buffer.data(), n, sectorSize, nullptr, 0);
      out.WriteBuffer(buffer.data(), static_cast<std::int64_t>(n) * sectorSize);
      pos += n;
      if (display) {
        display->SetProgress(pos, 0);
        if (display->IsCancelled()) throw EUserBreak("");
      }
    }
    creator.EndPart();
    if (::fsync(fd) != 0) throw EWriteError("Stream write error");
    if (::close(fd) != 0) {
      fd = -1;
      throw EWriteError("Stream write error");
    }
    fd = -1;
    if (::rename(partName.c_str(), fileName.c_str()) != 0) throw EFCreateError("Cannot create file " + fileName);
    renamed = true;
    creator.ReleaseSources();
  } catch (...) {
    if (fd >= 0) ::close(fd);
    if (!renamed) ::unlink(partName.c_str());
    creator.ReleaseSources();
    throw;
  }
}

bool SaveImage(TTreeDataTrack& track, const std::string& fileName, TStatusDisplay* display,
               const TLayoutContext& options) {
  std::unique_ptr<TStatusDisplay> own;
  if (!display) {
    own = MakeImageDisplay ? MakeImageDisplay() : std::make_unique<TConsoleImageDisplay>();
    display = own.get();
  }
  TStatusDisplay* const previous = NodeDisplay(track);
  SetNodeDisplay(track, display);
  struct Restore {
    TTreeDataTrack& track;
    TStatusDisplay* previous;
    ~Restore() { SetNodeDisplay(track, previous); }
  } restore{track, previous};
  display->ShowStatus(skStatus2, 0, StatusDeviceNone);
  display->ShowStatus(skCaption, kStatusPreparing, StatusDeviceNone);
  try {
    WriteImageFile(track, fileName, display, options);
  } catch (const EAbort&) {
    return false;
  } catch (const std::exception& e) {
    display->MessageBox(QString::fromUtf8(e.what()), QStringLiteral("Error"), kMbOk | kMbIconError);
    return false;
  }
  // Only a complete image is announced.
  if (own) display->MessageBox(QString::fromUtf8(kImageCreatedText), QStringLiteral("Information"), kMbOk | kMbIconInformation);
  return true;
}

bool SaveImageToConsole(TTreeDataTrack& track, const std::string& fileName, std::ostream& err,
                        const TLayoutContext& options, const std::atomic<bool>* cancel) {
  TConsoleImageDisplay display(err, cancel);
  return SaveImage(track, fileName, &display, options);
}

namespace {
class TBackgroundThread : public TThread {
 public:
  TBackgroundThread(TTreeDataTrack& track, std::string fileName, TStatusDisplay* display, std::function<void(bool)> onDone)
      : FTrack(track), FFileName(std::move(fileName)), FDisplay(display), FOnDone(std::move(onDone)) {}

 protected:
  void Execute() override {
    // Without a display of the caller, the worker reports nowhere: no window is made off the
    // main thread.
    TConsoleImageDisplay quiet;
    TLayoutContext options;
    options.Unattended = true;
    const bool ok = SaveImage(FTrack, FFileName, FDisplay ? FDisplay : &quiet, options);
    if (ok && FDisplay) {
      const std::int32_t number = NodeFacts(FTrack).TrackNumber;
      FDisplay->ShowStatusArgs(skProgressNoLog, kStatusImageSaved, StatusDeviceNone, {number});
    }
    if (FOnDone) FOnDone(ok);
  }

 private:
  TTreeDataTrack& FTrack;
  std::string FFileName;
  TStatusDisplay* FDisplay;
  std::function<void(bool)> FOnDone;
};
}  // namespace

void StartBackgroundImageSave(TTreeDataTrack& track, const std::string& fileName, TStatusDisplay* display,
                              std::function<void(bool ok)> onDone) {
  auto* thread = new TBackgroundThread(track, fileName, display, std::move(onDone));
  thread->FreeOnTerminate = true;
  thread->Start();
}

}  // namespace orv::datatrack
