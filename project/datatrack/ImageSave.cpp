#include "project/datatrack/ImageSave.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>

#include "base/streams/Bigfiles.h"
#include "base/tools/PathUtil.h"
#include "base/tools/Tools.h"
#include "engine/EngineCodes.h"
#include "engine/StatusDisplay.h"
#include "platform/win/DialogService.h"
#include "project/ConsoleAnswers.h"
#include "platform/fileio/Paths.h"
#include "platform/fileio/SafeFile.h"
#include "project/TextFormat.h"
#include "project/DataTrack.h"
#include "project/VCD.h"
#include "project/datatrack/CreateDataTrack.h"

namespace orv::datatrack {

const char* const kImageCreatedText = "The image has been successfully created.";
const char* const kFreeSpaceText = "In \"%s\", %s MB free space is available. %s MB are necessary.";
const char* const kFreeSpaceUnknownText = "The amount of free disk space could not be tested.\nContinue anyway?";

namespace {

constexpr unsigned kMbOk = 0x00, kMbOkCancel = 0x01, kMbIconError = 0x10, kMbIconWarning = 0x30,
                   kMbIconInformation = 0x40;
constexpr int kIdOk = 1;
constexpr std::int32_t kChunk = 40;
constexpr std::size_t kChunksPerWrite = 16;  // about a mebibyte a write
constexpr std::int32_t kStatusSavingImage = 31, kStatusPreparing = 33, kStatusImageSaved = 42;

using orv::fileio::FolderOf;

// A display for image saving without a window: warnings and errors to the console; every
// question is written out with the answer it gets (as `dwtool write` answers it); cancelled
// only through the caller's flag.
class TConsoleImageDisplay : public TStatusDisplay {
 public:
  explicit TConsoleImageDisplay(std::ostream& err = std::cerr, bool skipMissing = false,
                                const std::atomic<bool>* cancel = nullptr)
      : FErr(err), FSkipMissing(skipMissing), FCancel(cancel) {}
  std::ostream& FErr;
  bool FSkipMissing;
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
  int MessageBox(const QString& text, const QString& caption, unsigned flags) override {
    if ((flags & 0x0F) == kMbOk) {  // a message, not a question
      // Errors and warnings (a read speed the drive refused) reach the console; notes do not.
      if ((flags & 0xF0) == kMbIconError)
        FErr << text.toStdString() << "\n";
      else if ((flags & 0xF0) == kMbIconWarning)
        FErr << "warning: " << text.toStdString() << "\n";
      return kIdOk;
    }
    return orv::project::AnswerWithoutWindow(caption.toStdString(), text.toStdString(), flags, FSkipMissing, FErr);
  }
  int Query(std::int32_t code, const TFormatArgs&, unsigned flags) override {
    QString text, caption;
    if (GetQueryText(code, &text, &caption) == 0) {
      // A question without a text: the answer of a box closed unanswered (Cancel, No or Abort),
      // said, never a silent OK.
      const int answer = orv::dialogs::EscapeResultOf(flags);
      FErr << "Unknown question " << code << " answered with " << answer << " without asking.\n";
      return answer;
    }
    return orv::project::AnswerWithoutWindow(caption.toStdString(), text.toStdString(), flags, FSkipMissing, FErr);
  }
  void StartFakeProgress(std::int32_t) override {}
  void StopFakeProgress() override {}
  void ReservedHook1() override {}
  void ReservedHook2(const void*) override {}
};

// The image's bytes are gathered in a few large buffers; a full one goes to a thread of its own,
// which writes it while the next ones are filled. A failed write stops that thread; its error is
// raised on the filling thread at the next hand-over or at the end. Leaving without Finish (a
// cancel, a failure) stops the thread and drops what was not written. Into a file of our own,
// the written bytes are handed to the disk every few mebibytes (started, not waited for), so
// that the flush of the safe save at the end has little left to do.
class TBehindWriter {
 public:
  TBehindWriter(orv::fileio::TSafeFile& file, std::size_t bufferBytes) : FFile(file) {
    for (auto& b : FBuffers) b.resize(bufferBytes);
    for (std::size_t i = 1; i < kBuffers; ++i) FFree.push_back(i);
    FThread = std::thread([this] { Work(); });
  }
  ~TBehindWriter() { Stop(); }
  TBehindWriter(const TBehindWriter&) = delete;
  TBehindWriter& operator=(const TBehindWriter&) = delete;

  // Room for `bytes` (at most a buffer's) at the end of the buffer being filled.
  std::uint8_t* Room(std::size_t bytes) {
    if (FFill + bytes > FBuffers[FCurrent].size()) Hand();
    return FBuffers[FCurrent].data() + FFill;
  }
  void Filled(std::size_t bytes) { FFill += bytes; }
  // Hands over the last buffer and waits until everything is written.
  void Finish() {
    if (FFill > 0) Hand();
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, [&] { return FError || (FQueue.empty() && !FWriting); });
    if (FError) std::rethrow_exception(FError);
  }

 private:
  static constexpr std::size_t kBuffers = 4;
  static constexpr std::uint64_t kStartWriteBack = 8 << 20;

  void Hand() {
    std::unique_lock lock(FMutex);
    FQueue.push_back({FCurrent, FFill});
    FChanged.notify_all();
    FChanged.wait(lock, [&] { return FError || !FFree.empty(); });
    if (FError) std::rethrow_exception(FError);
    FCurrent = FFree.front();
    FFree.pop_front();
    FFill = 0;
  }
  void Stop() {
    {
      std::lock_guard lock(FMutex);
      FStopping = true;
    }
    FChanged.notify_all();
    if (FThread.joinable()) FThread.join();
  }
  void Work() {
    std::unique_lock lock(FMutex);
    for (;;) {
      FChanged.wait(lock, [&] { return FStopping || !FQueue.empty(); });
      if (FStopping) return;
      const auto [index, bytes] = FQueue.front();
      FQueue.pop_front();
      FWriting = true;
      lock.unlock();
      std::exception_ptr error;
      try {
        FFile.Write(FBuffers[index].data(), bytes);
        FUnstarted += bytes;
        if (!FFile.Direct() && FUnstarted >= kStartWriteBack) {
          ::sync_file_range(FFile.Handle(), static_cast<off_t>(FWritten), static_cast<off_t>(FUnstarted), SYNC_FILE_RANGE_WRITE);
          FWritten += FUnstarted;
          FUnstarted = 0;
        }
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      FWriting = false;
      FFree.push_back(index);
      if (error) FError = error;
      FChanged.notify_all();
      if (error) return;
    }
  }

  orv::fileio::TSafeFile& FFile;
  std::array<std::vector<std::uint8_t>, kBuffers> FBuffers;
  std::size_t FCurrent = 0;  // the buffer being filled (the filling thread's own)
  std::size_t FFill = 0;
  std::mutex FMutex;  // guards what follows
  std::condition_variable FChanged;
  std::deque<std::pair<std::size_t, std::size_t>> FQueue;  // full buffers and their bytes, in order
  std::deque<std::size_t> FFree;
  bool FWriting = false;
  bool FStopping = false;
  std::uint64_t FWritten = 0, FUnstarted = 0;  // the writing thread's own: bytes handed to the disk, and behind them
  std::exception_ptr FError;
  std::thread FThread;
};

std::string MegaBytes(std::int64_t bytes) {
  return FormatNumberN(static_cast<double>(bytes / 1048576), 0);
}

}  // namespace

std::function<std::unique_ptr<TStatusDisplay>()> MakeImageDisplay;

std::unique_ptr<TStatusDisplay> MakeConsoleImageDisplay(std::ostream& err, bool skipMissing,
                                                        const std::atomic<bool>* cancel) {
  return std::make_unique<TConsoleImageDisplay>(err, skipMissing, cancel);
}

void WriteImageFile(TTreeDataTrack& track, const std::string& fileName, TStatusDisplay* display,
                    const TLayoutContext& options) {
  const std::int64_t dataBytes = track.GetDataBytes();
  // The image goes to a temporary file renamed over the target at the end, or straight into a
  // device or pipe named as the target; waiting for a pipe's reader (or for room in the pipe)
  // ends with a cancel or after the safe save's bound.
  orv::fileio::TSafeFileWait wait;
  wait.Cancelled = [display] { return display && display->IsCancelled(); };
  orv::fileio::TSafeFile file(fileName, wait);
  // 1-2. Free space (of the folder that receives a regular file).
  const std::string folder = FolderOf(fileName);
  const std::int64_t free = file.Direct() ? dataBytes : DiskFreeBytes(AddBackslash(folder, '/'));
  if (free < 0) {
    const int answer = display ? display->MessageBox(QString::fromUtf8(kFreeSpaceUnknownText), QString(), kMbOkCancel | kMbIconError) : kIdOk;
    if (answer != kIdOk) throw EUserBreak("");
  } else if (free < dataBytes) {
    throw Exception(orv::project::FormatText(kFreeSpaceText, {folder, MegaBytes(free), MegaBytes(dataBytes)}));
  }
  // 3-4.
  if (display) {
    display->SetTrackTotal(static_cast<std::int32_t>(dataBytes / 2048));
    display->ShowStatusArgs(skProgressNoLog, kStatusSavingImage, StatusDeviceNone, TextArgs(track.GetCaption()));
    display->SetProgress(0, 0);
  }
  // 5. The creator (no track list, the layout reports to our display).
  TCreateDataTrack creator(nullptr, {}, display, &track);
  creator.FContext.Unattended = options.Unattended;
  creator.FContext.AskMissingFile = options.AskMissingFile;
  creator.FContext.AskLongName = options.AskLongName;
  creator.FContext.LibraryVersion = options.LibraryVersion;
  // Image saving reads every file from its source: no small files are collected (the program's
  // setting stays as it is, a writing job may be reading it at the same time).
  creator.FAllowCollecting = false;
  try {
    // 8. Layout.
    creator.Prepare(true);
    const std::int32_t length = creator.Length;
    const std::int32_t sectorSize = creator.SectorSize;
    if (display) {
      display->SetTrackTotal(length);
      display->ShowStatus(skProgressNoLog, 0, StatusDeviceNone);
      display->ShowStatusArgs(skStatus, kStatusSavingImage, StatusDeviceNone, TextArgs(track.GetCaption()));
    }
    creator.BeginPart(tpData);
    // 9. The sectors, read a chunk at a time, written behind the reading.
    const std::size_t chunkBytes = static_cast<std::size_t>(kChunk) * static_cast<std::size_t>(sectorSize);
    TBehindWriter writer(file, chunkBytes * kChunksPerWrite);
    for (std::int32_t pos = 0; pos < length;) {
      const std::int32_t n = std::min(kChunk, length - pos);
      const std::size_t bytes = static_cast<std::size_t>(n) * static_cast<std::size_t>(sectorSize);
      creator.ReadSectors(writer.Room(bytes), n, sectorSize, nullptr, 0);
      writer.Filled(bytes);
      pos += n;
      if (display) {
        display->SetProgress(pos, 0);
        if (display->IsCancelled()) throw EUserBreak("");
      }
    }
    creator.EndPart();
    writer.Finish();
    file.Commit();
    creator.ReleaseSources();
  } catch (...) {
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
  TStatusDisplay* const previous = track.FStatusDisplay;
  track.FStatusDisplay = display;
  struct Restore {
    TTreeDataTrack& track;
    TStatusDisplay* previous;
    ~Restore() { track.FStatusDisplay = previous; }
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
                        const TLayoutContext& options, bool skipMissing, const std::atomic<bool>* cancel) {
  TConsoleImageDisplay display(err, skipMissing, cancel);
  return SaveImage(track, fileName, &display, options);
}

namespace {
class TBackgroundThread : public TThread {
 public:
  TBackgroundThread(TTreeDataTrack& track, std::string fileName, TStatusDisplay* display, std::function<void(bool)> onDone)
      : FTrack(track), FFileName(std::move(fileName)), FDisplay(display), FOnDone(std::move(onDone)) {}

 protected:
  void Execute() override {
    bool ok = false;
    {
      // The project stays marked as being written until the save has ended: edits meanwhile
      // are refused, so the tree the worker reads stays as it is.
      struct Unmark {
        TTreeVCD* project;
        ~Unmark() {
          if (project) project->EndWriting();
        }
      } unmark{FTrack.FProject};
      // Without a display of the caller, the worker reports nowhere: no window is made off the
      // main thread. Questions go to the caller's display.
      TConsoleImageDisplay quiet;
      TLayoutContext options;
      options.Unattended = FDisplay == nullptr;
      ok = SaveImage(FTrack, FFileName, FDisplay ? FDisplay : &quiet, options);
      if (ok && FDisplay) {
        const std::int32_t number = FTrack.FTrackNumber;
        FDisplay->ShowStatusArgs(skProgressNoLog, kStatusImageSaved, StatusDeviceNone, {number});
      }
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
  if (TTreeVCD* project = track.FProject; project && !project->TryBeginWriting())
    throw Exception(ProjectWritingText(project->GetCaption()));
  auto* thread = new TBackgroundThread(track, fileName, display, std::move(onDone));
  thread->FreeOnTerminate = true;
  thread->Start();
}

}  // namespace orv::datatrack
