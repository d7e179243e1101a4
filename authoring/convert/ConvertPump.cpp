#include "authoring/convert/ConvertPump.h"

#include "authoring/core/CheckFiles.h"
#include "authoring/core/DiskUtil.h"
#include "authoring/core/MainFormServices.h"
#include "authoring/core/VerifyLog.h"
#include "authoring/core/VideoCD.h"
#include "base/settings/ScreenSaver.h"
#include "base/tools/PartFile.h"
#include "platform/video/DIBmap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace orv::convert {

bool ConversionCancelled = false;
bool CloseAfterConversion = false;

namespace {

constexpr int kHeaderBytes = 40;
// The output written between two starts of its write-back.
constexpr std::int64_t kWriteBackBytes = 4 << 20;
// The encoder's sectors (16 at a time) are gathered into writes of this size: every write call
// costs the kernel more than the copy into the buffer does (on this VM a conversion's 464 writes
// of 16 sectors took 4-7 times the kernel time of 66 writes of 256 KB; the performance notes).
constexpr std::size_t kWriteBytes = 256 << 10;
// Sound after the pictures is read this far (seconds) to tell the user how much was left out.
constexpr double kSoundLookAhead = 600;
// Sound after the pictures is told when there is more of it than this (seconds) and than a frame.
constexpr double kSoundToTell = 0.1;
constexpr int kSoundRate = 44100;

std::int32_t Le32(const std::uint8_t* p) {
  return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                      std::uint32_t(p[3]) << 24);
}
QString Message(const std::exception& e) { return QString::fromUtf8(e.what()); }

// The bytes of a packed frame: its header and its picture (24-bit rows, padded rows as its image
// size tells, or the planes of a 4:2:0 picture).
std::size_t PackedFrameBytes(const std::uint8_t* frame) {
  const std::uint32_t header = std::uint32_t(Le32(frame));
  const std::int64_t w = Le32(frame + 4), h = std::abs(std::int64_t(Le32(frame + 8)));
  const std::uint32_t bits = std::uint32_t(frame[14] | frame[15] << 8);
  const std::uint32_t compression = std::uint32_t(Le32(frame + 16));
  const std::uint32_t imageSize = std::uint32_t(Le32(frame + 20));
  if (header < std::uint32_t(kHeaderBytes) || w <= 0 || h <= 0) throw Exception("a frame without a picture");
  // Its bytes would keep the references, not the picture, which is gone with the next frame read.
  if (compression == kPlanarReferenceCompression) throw Exception("a frame whose planes lie elsewhere cannot be kept");
  const std::int64_t picture = compression == kPlanarFrameCompression && bits == 12
                                   ? w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2)
                                   : std::max<std::int64_t>(w * 3 * h, imageSize);
  return std::size_t(header) + std::size_t(picture);
}

// The cores the process may run on.
int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

}  // namespace

// Reads the frames and the sound of the file being converted ahead of the encoder, each on a
// thread of its own, into short queues: the decoding then overlaps the encoder's scaling and
// encoding. Frames are read in order (the source's sequential road); a frame that cannot be read
// ends the frames and is told when the encoder reaches it; sound is read in blocks as the pump
// read it before. Only the calling thread calls the view; the threads are ended with the object.
class TReadAhead {
 public:
  TReadAhead(IFrameSource& source, std::int32_t frameCount) : FSource(source), FFrameCount(frameCount) {
    FVideo = std::thread([this] { ReadFrames(); });
    FAudio = std::thread([this] { ReadSound(); });
  }
  ~TReadAhead() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FQuit = true;
    }
    FFrameRoom.notify_all();
    FSoundRoom.notify_all();
    FVideo.join();
    FAudio.join();
  }
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  // The next frame, valid until the next call; raises the reading's Exception for a frame that
  // could not be read. While it waits, idle runs every few hundredths of a second.
  const std::uint8_t* NextFrame(const std::function<void()>& idle) {
    std::unique_lock<std::mutex> lock(FLock);
    if (FHaveCurrent && !FCurrentKept) FFreeFrames.push_back(std::move(FCurrentFrame));
    FCurrentKept.reset();
    FHaveCurrent = false;
    while (FFrames.empty() && !FFramesDone) Wait(FFrameReady, lock, idle);
    if (FFrames.empty()) throw Exception(FFrameError.empty() ? std::string("the frame was not read") : FFrameError);
    TFrameSlot slot = std::move(FFrames.front());
    FFrames.pop_front();
    FFrameRoom.notify_one();
    if (!slot.Error.empty()) throw Exception(slot.Error);
    FCurrentFrame = std::move(slot.Bytes);
    FCurrentKept = std::move(slot.Kept);
    FHaveCurrent = true;
    return FCurrentKept ? FCurrentKept.get() : FCurrentFrame.data();
  }

  // The next block of sound into destination (kAudioBlockFrames interleaved stereo sample
  // frames): the sample frames that came from the source (fewer at its end, then 0; the rest is
  // silence). Raises the reading's Exception.
  std::int32_t NextAudio(std::int16_t* destination, const std::function<void()>& idle) {
    std::unique_lock<std::mutex> lock(FLock);
    while (FBlocks.empty() && !FSoundEnded) Wait(FSoundReady, lock, idle);
    if (FBlocks.empty()) {
      std::fill(destination, destination + 2 * kAudioBlockFrames, std::int16_t(0));
      return 0;
    }
    TAudioSlot block = std::move(FBlocks.front());
    FBlocks.pop_front();
    if (FBlocks.size() <= kBlocksRefill) FSoundRoom.notify_one();
    if (!block.Error.empty()) throw Exception(block.Error);
    std::copy(block.Samples.begin(), block.Samples.end(), destination);
    return block.Count;
  }

 private:
  // Frames and blocks read ahead: a few frames (a frame's decoding may vary), and blocks for
  // about as long (two frames' sound is about three blocks). The sound's reader, once the blocks
  // are full, waits until half of them are taken and then reads the other half at once: woken
  // for every block taken, it would cost a thread switch per block on the cores the decoding
  // needs.
  static constexpr std::size_t kFramesAhead = 4;
  static constexpr std::size_t kBlocksAhead = 8;
  static constexpr std::size_t kBlocksRefill = kBlocksAhead / 2;

  struct TFrameSlot {
    std::vector<std::uint8_t> Bytes;
    std::shared_ptr<const std::uint8_t> Kept;  // the source's own kept frame, in place of Bytes
    std::string Error;
  };
  struct TAudioSlot {
    std::vector<std::int16_t> Samples;
    std::int32_t Count = 0;
    std::string Error;
  };

  void Wait(std::condition_variable& ready, std::unique_lock<std::mutex>& lock, const std::function<void()>& idle) {
    if (ready.wait_for(lock, std::chrono::milliseconds(40)) == std::cv_status::timeout && idle) {
      lock.unlock();
      idle();
      lock.lock();
    }
  }

  void ReadFrames() {
    ReadEveryFrame();
    {
      std::lock_guard<std::mutex> lock(FLock);
      FFramesDone = true;
    }
    FFrameReady.notify_all();
  }

  void ReadEveryFrame() {
    for (std::int32_t index = 0; index < FFrameCount; ++index) {
      TFrameSlot slot;
      {
        std::unique_lock<std::mutex> lock(FLock);
        FFrameRoom.wait(lock, [this] { return FQuit || FFrames.size() < kFramesAhead; });
        if (FQuit) return;
        if (!FFreeFrames.empty()) {
          slot.Bytes = std::move(FFreeFrames.back());
          FFreeFrames.pop_back();
        }
      }
      bool failed = false;
      try {
        // The source's frame kept as it is where it can be (its decoder's picture, not a copy),
        // else read into a buffer.
        slot.Kept = FSource.KeepFrameForEncoder(index);
        if (!slot.Kept) FSource.ReadFrameForEncoderInto(index, slot.Bytes);
      } catch (const std::exception& e) {
        slot.Error = e.what();
        failed = true;
      }
      {
        std::lock_guard<std::mutex> lock(FLock);
        if (failed) FFrameError = slot.Error;
        FFrames.push_back(std::move(slot));
      }
      FFrameReady.notify_all();
      if (failed) return;
    }
  }

  void ReadSound() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(FLock);
        if (FBlocks.size() >= kBlocksAhead)
          FSoundRoom.wait(lock, [this] { return FQuit || FBlocks.size() <= kBlocksRefill; });
        if (FQuit) return;
      }
      TAudioSlot block;
      block.Samples.assign(std::size_t(2 * kAudioBlockFrames), 0);
      try {
        while (block.Count < kAudioBlockFrames) {
          const std::int32_t n = FSource.ReadAudio(block.Samples.data() + 2 * block.Count, kAudioBlockFrames - block.Count);
          if (n <= 0) break;
          block.Count += n;
        }
      } catch (const std::exception& e) {
        block.Error = e.what();
      }
      const bool last = block.Count < kAudioBlockFrames || !block.Error.empty();
      {
        std::lock_guard<std::mutex> lock(FLock);
        FBlocks.push_back(std::move(block));
        FSoundEnded = last;
      }
      FSoundReady.notify_all();
      if (last) return;
    }
  }

  IFrameSource& FSource;
  const std::int32_t FFrameCount;
  std::mutex FLock;
  // Each waiter on a condition of its own, so that a frame taken wakes no sound reader and a
  // block read wakes no caller waiting for a frame.
  std::condition_variable FFrameRoom;   // for the frame reader: room, or the end
  std::condition_variable FSoundRoom;   // for the sound reader: half the blocks free, or the end
  std::condition_variable FFrameReady;  // for the caller: a frame, or the frames' end
  std::condition_variable FSoundReady;  // for the caller: a block, or the sound's end
  bool FQuit = false;
  std::deque<TFrameSlot> FFrames;
  bool FFramesDone = false;  // every frame read, or one failed
  std::string FFrameError;
  std::vector<std::vector<std::uint8_t>> FFreeFrames;  // buffers of frames handed before
  std::vector<std::uint8_t> FCurrentFrame;
  std::shared_ptr<const std::uint8_t> FCurrentKept;
  bool FHaveCurrent = false;
  std::deque<TAudioSlot> FBlocks;
  bool FSoundEnded = false;
  std::thread FVideo;
  std::thread FAudio;
};

namespace {

}  // namespace

void IFrameSource::ReadFrameForEncoderInto(std::int32_t index, std::vector<std::uint8_t>& frame) {
  const std::uint8_t* f = ReadFrameForEncoder(index);
  if (!f) throw Exception("no picture");
  frame.assign(f, f + PackedFrameBytes(f));
}

int QualityFilter(const TConvertOptions& options) {
  if (options.AutomaticQuality) return 1;
  return std::clamp(options.ManualQuality, 0, 6);
}

QString PartFileName(const QString& firstName, int part) {
  const QFileInfo fi(firstName);
  return QDir(fi.path()).filePath(fi.completeBaseName() + QStringLiteral("-%1.MPG").arg(part));
}

QString OutputFileName(const QString& folder, const QString& sourcePath) {
  return QDir(folder).filePath(QFileInfo(sourcePath).completeBaseName() + QStringLiteral(".MPG"));
}

QString FormatDuration(std::int64_t milliseconds) {
  const std::int64_t s = std::max<std::int64_t>(0, milliseconds) / 1000;
  return QStringLiteral("%1:%2:%3")
      .arg(s / 3600, 2, 10, QLatin1Char('0'))
      .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString FormatLength(double seconds) {
  if (seconds < 59.95) return QStringLiteral("%1 s").arg(seconds, 0, 'f', 1);
  return FormatDuration(std::llround(seconds * 1000));
}

TConversionPump::TConversionPump(TMainFormServices& main, IEncoder& encoder, TSourceOpener opener, IConvertView& view)
    : FMain(main), FEncoder(encoder), FOpener(std::move(opener)), FView(view) {}

TConversionPump::~TConversionPump() = default;

void TConversionPump::RequestStop() {
  if (!FRunning) return;
  FStopRequested = true;
  FUserAbort = true;
}

int TConversionPump::ConvertItems(TVideoCD& project, const std::vector<int>& indexes) {
  FUserAbort = FStopRequested = false;
  FPartBytes = 0;
  FNotes.clear();
  FLastTotalPercent = 0;
  FRemainingMs = -1;
  FFileNumber = 0;
  // The items themselves: a file split into parts adds items, which moves the later ones.
  std::vector<const TVideoObject*> items;
  for (const int i : indexes)
    if (i >= 0 && i < static_cast<int>(project.Videos.size())) items.push_back(project.Videos[std::size_t(i)].get());
  FFileCount = static_cast<int>(items.size());
  if (FFileCount == 0) return 0;
  std::unique_ptr<orv::settings::TScreenSaverInhibit> inhibit;
  if (Options.DisableScreenSaver)
    inhibit = std::make_unique<orv::settings::TScreenSaverInhibit>(QStringLiteral("Converting videos"));
  FRunning = true;
  FClock.start();
  int result = 0;
  for (const TVideoObject* wanted : items) {
    int index = 0;
    while (index < static_cast<int>(project.Videos.size()) && project.Videos[std::size_t(index)].get() != wanted) ++index;
    if (index == static_cast<int>(project.Videos.size())) continue;
    ++FFileNumber;
    FLastPercent = 0;
    FIdle = false;
    project.Videos[std::size_t(index)]->ConversionMark = false;
    result = ConvertItem(project, index);
    if (result == -1) break;
  }
  FRunning = false;
  FIdle = true;
  return result;
}

bool TConversionPump::ResolveExisting(const TVideoCD& project, int index, QString& name, const QString& sourcePath) {
  const QFileInfo fi(name);
  // The source itself is never written over: it is still being read, and it would be lost.
  const bool isSource = QFileInfo(sourcePath).absoluteFilePath() == fi.absoluteFilePath();
  if (!fi.exists() && !isSource) return true;
  if (!isSource && Options.OverwriteExisting) return true;
  if (Options.NextFreeName) {
    // Another project's conversion of a clip of the same name, say: it stays as it is.
    const QString next = FreeName(project, index, name);
    Note(QStringLiteral("%1 is converted into %2: %3 %4.")
             .arg(FDisplayName, QFileInfo(next).fileName(), fi.fileName(),
                  isSource ? QStringLiteral("is its source")
                           : QStringLiteral("exists already and is no file of this project (%1)").arg(Options.ReplaceHint)));
    name = next;
    return true;
  }
  if (!isSource && FView.AskOverwrite(name)) return true;
  const QString chosen = FView.SelectOutputFile(fi.path(), fi.fileName());
  if (chosen.isEmpty() || QFileInfo(chosen).absoluteFilePath() == QFileInfo(sourcePath).absoluteFilePath())
    return false;
  name = chosen;
  return true;
}

QString TConversionPump::UnclaimedName(const TVideoCD& project, int index, const QString& name) {
  // The files of the project's other videos: their sources and what they were converted into.
  const auto claimedBy = [&](const QString& path) {
    const QString wanted = QFileInfo(path).absoluteFilePath();
    for (std::size_t i = 0; i < project.Videos.size(); ++i) {
      if (static_cast<int>(i) == index) continue;
      const TVideoObject& v = *project.Videos[i];
      for (const QString& file : {v.VideoRealFileName, v.ProcessedRealFileName})
        if (!file.isEmpty() && QFileInfo(file).absoluteFilePath() == wanted) return static_cast<int>(i) + 1;
    }
    return 0;
  };
  const int owner = claimedBy(name);
  if (owner == 0) return name;
  // Two videos of one name (a camera's MVI_0001.MOV from two of its folders, clip.avi beside
  // clip.mp4): the second takes the next name that is free.
  const QString next = FreeName(project, index, name);
  Note(QStringLiteral("%1 is converted into %2: %3 is a file of video %4.")
           .arg(FDisplayName, QFileInfo(next).fileName(), QFileInfo(name).fileName())
           .arg(owner));
  return next;
}

QString TConversionPump::FreeName(const TVideoCD& project, int index, const QString& name) const {
  const auto claimed = [&](const QString& path) {
    const QString wanted = QFileInfo(path).absoluteFilePath();
    for (std::size_t i = 0; i < project.Videos.size(); ++i) {
      if (static_cast<int>(i) == index) continue;
      const TVideoObject& v = *project.Videos[i];
      for (const QString& file : {v.VideoRealFileName, v.ProcessedRealFileName})
        if (!file.isEmpty() && QFileInfo(file).absoluteFilePath() == wanted) return true;
    }
    return false;
  };
  const QFileInfo fi(name);
  for (int k = 2;; ++k) {
    const QString next = QDir(fi.path()).filePath(QStringLiteral("%1 (%2).MPG").arg(fi.completeBaseName()).arg(k));
    if (!claimed(next) && !QFileInfo::exists(next)) return next;
  }
}

int TConversionPump::ConvertItem(TVideoCD& project, int index) {
  TVideoObject& item = *project.Videos[std::size_t(index)];
  const QString sourcePath = item.VideoRealFileName;
  FDisplayName = QFileInfo(sourcePath).fileName();
  FLastError.clear();
  FLastParts.clear();
  FView.SetCaption(QStringLiteral("Converting %1 (%2/%3)").arg(FDisplayName).arg(FFileNumber).arg(FFileCount));
  FView.ProcessMessages();

  QStringList parts;  // the parts committed so far
  const auto endFailed = [&](const QString& text) {
    FOutput.reset();  // removes the part being written
    FPending.clear();
    for (const QString& p : parts) QFile::remove(p);
    FReadAhead.reset();
    FSource.reset();
    FIdle = true;
    if (!text.isEmpty()) {
      FLastError = text;
      FView.ShowError(text);
    }
    return -1;
  };

  if (!FEncoder.Bound())
    return endFailed(QStringLiteral("%1 was not converted: the encoder library %2 was not found or could not be loaded.")
                         .arg(FDisplayName, FEncoder.LibraryName()));
  try {
    FSource = FOpener(sourcePath);
  } catch (const std::exception& e) {
    return endFailed(Message(e));
  }
  if (!FSource) return endFailed(QStringLiteral("%1 could not be opened.").arg(sourcePath));
  FSoundFrames = 0;
  if (FSource->StatedSeconds() > 0) {
    const double rate = FSource->FrameRate() > 0 ? FSource->FrameRate() : 25.0;
    Note(QStringLiteral("%1 ends early, after %2 of the %3 its header states: what is there is converted.")
             .arg(FDisplayName, FormatLength(std::max<std::int32_t>(0, FSource->FrameCount()) / rate),
                  FormatLength(FSource->StatedSeconds())));
  }

  FFrameCount = std::max<std::int32_t>(0, FSource->FrameCount());
  TEncodeJob job;
  job.FrameRate = FSource->FrameRate() > 0 ? FSource->FrameRate() : 25.0;
  std::int32_t num = 0, den = 0;
  if (FSource->FrameRate() > 0 && FSource->FrameRateFraction(num, den) && num > 0 && den > 0) {
    job.FrameRateNum = num;
    job.FrameRateDen = den;
  }
  // A source that does not know its frame count is encoded until it has no more frames; a
  // duration of 0 would instead ask the encoder to continue a run it stopped before.
  constexpr double kUntilTheSourceEnds = 86400.0;
  job.Duration = FFrameCount > 0 ? FFrameCount / job.FrameRate : kUntilTheSourceEnds;
  job.VideoNorm = project.VideoStandard != 0 ? 3 : 2;
  job.HasAudio = true;
  FView.ResetProgress(FFrameCount);
  FView.ProcessMessages();
  FFrameIndex = 0;
  FRemainingMs = -1;
  // The pictures are scaled once, by the encoder, to the disc's size; a picture smaller than the
  // enlargement size is scaled there with the filter of the quality setting.
  const int filter = QualityFilter(Options);
  if (filter != 0 && (FSource->Height() < kTargetHeight || FSource->Width() < kTargetWidth)) job.ScaleFilter = filter;
  // With more than one core, the frames and the sound are read ahead on threads of their own.
  if (UsableCores() > 1) FReadAhead = std::make_unique<TReadAhead>(*FSource, FFrameCount);

  const QString folder = project.TempFolder.isEmpty() ? QFileInfo(sourcePath).path() : project.TempFolder;
  ForceFolder(folder);
  QString name = UnclaimedName(project, index, OutputFileName(folder, sourcePath));
  if (!ResolveExisting(project, index, name, sourcePath)) {
    FUserAbort = FStopRequested = true;
    return endFailed(QString());
  }
  const QString firstName = name;
  int part = 1;
  for (;;) {
    FOutputFiles << name;
    try {
      FOutput = std::make_unique<TPartFile>(name.toStdString());
    } catch (const std::exception& e) {
      return endFailed(Message(e));
    }
    FPartBytes = 0;
    FWriteBackAt = 0;
    FPending.clear();
    FIdle = false;
    try {
      FEncoder.Encode(job, *this);
    } catch (const std::exception& e) {
      if (FLastError.isEmpty()) FLastError = QStringLiteral("%1: %2").arg(FDisplayName, Message(e));
    }
    // The sectors still gathered go into the part (a write error fails the file as any other).
    if (FLastError.isEmpty() && !FUserAbort && !ConversionCancelled) WritePending();
    if (!FUserAbort) FStopRequested = false;
    if (!FLastError.isEmpty()) return endFailed(FLastError);
    if (FUserAbort || ConversionCancelled) {
      FUserAbort = FStopRequested = true;
      return endFailed(QString());
    }
    if (part > 1 && FPartBytes == 0) {
      // The encoder ended right at the limit: the empty continuation is dropped.
      FOutput.reset();
      FOutputFiles.removeLast();
      break;
    }
    try {
      FOutput->Commit();
    } catch (const std::exception& e) {
      return endFailed(Message(e));
    }
    FOutput.reset();
    parts << name;
    if (FPartBytes < FPartLimit) break;
    // The part is full: the encoder goes on with the next frames into the next part.
    name = UnclaimedName(project, index, PartFileName(firstName, ++part));
    if (!ResolveExisting(project, index, name, sourcePath)) {
      FUserAbort = FStopRequested = true;
      return endFailed(QString());
    }
    job.Duration = 0.0;
  }
  NoteSoundLeftOut();
  FView.ProcessMessages();
  // A cancel while the sound after the pictures was read cancels the file as any other.
  if (FUserAbort || ConversionCancelled) {
    FUserAbort = FStopRequested = true;
    return endFailed(QString());
  }
  FReadAhead.reset();
  FSource.reset();
  FIdle = true;
  const int result = RecordParts(project, index, parts, sourcePath);
  if (result < 0) {
    for (const QString& p : parts) QFile::remove(p);
    FView.ShowError(FLastError);
  }
  return result;
}

int TConversionPump::RecordParts(TVideoCD& project, int index, const QStringList& parts, const QString& sourcePath) {
  // Every part is checked before any is recorded.
  // A part must be a disc stream as it is (a file that would need another conversion is refused).
  std::vector<orv::authoring::TMpegRange> ranges(std::size_t(parts.size()));
  for (qsizetype k = 0; k < parts.size(); ++k) {
    if (!QFileInfo(parts[k]).isFile()) {
      FLastError = QStringLiteral("The converted file %1 is missing.").arg(parts[k]);
      return -1;
    }
    VerifyLog().Clear();
    const orv::authoring::TMediaCheck check = orv::authoring::CheckMedia(parts[k], project.WorkMode);
    ranges[std::size_t(k)] = check.Range;
    if (check.Verdict != orv::authoring::TMediaVerdict::Ready) {
      QString reasons;
      for (const QString& line : VerifyLog().Lines)
        if (!line.isEmpty() && line != parts[k]) reasons += QStringLiteral("\n") + line;
      VerifyLog().Clear();
      FLastError = QStringLiteral("The converted file %1 was refused by the MPEG checks.%2").arg(parts[k], reasons);
      return -1;
    }
    VerifyLog().Clear();
  }
  if (static_cast<int>(project.Videos.size()) + parts.size() - 1 > kMaxVideoItems) {
    FLastError = QStringLiteral("%1 was converted into %2 parts; the project cannot hold that many videos.")
                     .arg(FDisplayName)
                     .arg(parts.size());
    return -1;
  }
  const TVideoObject original = *project.Videos[std::size_t(index)];
  for (qsizetype k = 0; k < parts.size(); ++k) {
    const QString& path = parts[k];
    const QFileInfo fi(path);
    TVideoObject* item = project.Videos[std::size_t(index)].get();
    if (k > 0) {
      // A further part is a video of its own after the ones before it.
      auto extra = std::make_unique<TVideoObject>(original);
      extra->VideoFileName = fi.fileName();
      extra->VideoFileLocation = fi.absolutePath();
      extra->VideoFileSize = 0;
      item = extra.get();
      project.Videos.insert(project.Videos.begin() + index + k, std::move(extra));
      ++project.NumTracks;
    }
    const orv::authoring::TMpegRange& range = ranges[std::size_t(k)];
    const std::int64_t size = fi.size();
    const std::int32_t stamp = PackedFileTime(path);
    project.TotalSize += size - item->VideoFileSize;
    item->VideoFileProcessed = true;
    item->ProcessedFilename = fi.fileName();
    item->ProcessedRealFileName = item->VideoRealFileName = fi.absoluteFilePath();
    item->ProcessedFileLocation = fi.absolutePath();
    item->ProcessedFileSize = item->VideoFileSize = size;
    item->ProcessedFileModified = item->VideoFileDateTime = stamp;
    item->ProcessedFileVideoStandard = project.VideoStandard == 0 ? QStringLiteral("PAL") : QStringLiteral("NTSC");
    item->VideoFileIconIndex = FMain.ExtensionIndex(QLatin1Char('.') + fi.suffix().toUpper());
    item->MpegStart = range.MpegStart;
    item->MpegEnd = range.MpegEnd;
    item->Margin = 45;
    SetLoadedItemSizes(*item);
    item->VideoFileType = FileTypeText(path);
  }
  for (std::size_t i = 0; i < project.Videos.size(); ++i) project.Videos[i]->ListIndex = static_cast<std::int32_t>(i);
  FLastParts = parts;
  FMain.Modified = true;
  FMain.RepaintSizeBar();
  FMain.RefreshVideoList();
  if (Options.DeleteSourceFiles) {
    const QString source = QFileInfo(sourcePath).absoluteFilePath();
    bool isPart = false;
    for (const QString& p : parts) isPart = isPart || QFileInfo(p).absoluteFilePath() == source;
    if (!isPart && QFileInfo::exists(source) && !QFile::remove(source))
      FView.ShowError(QStringLiteral("The source file %1 could not be deleted.").arg(source));
  }
  return parts.size() == 1 ? 0 : static_cast<int>(parts.size());
}

int TConversionPump::SupplyVideoFrame(const std::uint8_t*& frame) {
  if (!FSource || FFrameIndex >= FFrameCount) return -2;
  try {
    const std::uint8_t* source = nullptr;
    if (FReadAhead) source = FReadAhead->NextFrame([this] { FView.ProcessMessages(); });
    else source = FSource->ReadFrameForEncoder(FFrameIndex);
    if (!source) throw Exception("no picture");
    frame = source;
    ++FFrameIndex;
    // The preview takes the frame in either form (24-bit rows or 4:2:0 planes).
    if (FView.WantsFrames()) FView.ShowFrame(source);
  } catch (const std::exception& e) {
    FLastError = QStringLiteral("Frame %1 of %2 could not be read: %3").arg(FFrameIndex).arg(FDisplayName, Message(e));
    return -3;
  }
  UpdateProgress();
  FView.ProcessMessages();
  return 0;
}

std::int32_t TConversionPump::ReadSoundBlock(std::int16_t* destination) {
  // Past the end of the sound (or without any) the block is silence.
  if (FReadAhead) return FReadAhead->NextAudio(destination, [this] { FView.ProcessMessages(); });
  std::fill(destination, destination + 2 * kAudioBlockFrames, std::int16_t(0));
  std::int32_t got = 0;
  while (FSource && got < kAudioBlockFrames) {
    const std::int32_t n = FSource->ReadAudio(destination + 2 * got, kAudioBlockFrames - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

void TConversionPump::Note(const QString& text) {
  FNotes << text;
  FView.ShowNote(text);
}

void TConversionPump::NoteSoundLeftOut() {
  if (!FSource) return;
  const double rate = FSource->FrameRate() > 0 ? FSource->FrameRate() : 25.0;
  const double pictures = (FFrameCount > 0 ? FFrameCount : FFrameIndex) / rate;
  const auto limit = static_cast<std::int64_t>(std::ceil((pictures + kSoundLookAhead) * kSoundRate));
  std::vector<std::int16_t> block(std::size_t(2 * kAudioBlockFrames));
  bool more = FSoundFrames > 0;  // a source without sound has none after its pictures
  try {
    for (int blocks = 0; more && FSoundFrames < limit && !FStopRequested; ++blocks) {
      const std::int32_t n = ReadSoundBlock(block.data());
      FSoundFrames += n;
      more = n == kAudioBlockFrames;
      if (blocks % 256 == 255) FView.ProcessMessages();
    }
  } catch (const std::exception&) {
    more = false;  // the sound that could be read is what is told
  }
  if (FStopRequested) return;
  const double after = double(FSoundFrames) / kSoundRate - pictures;
  if (after <= std::max(kSoundToTell, 1 / rate)) return;
  const QString length = more && FSoundFrames >= limit
                             ? QStringLiteral("more than %1").arg(FormatLength(kSoundLookAhead))
                             : FormatLength(after);
  Note(QStringLiteral("%1: the sound goes on for %2 after the last picture; the video ends with its pictures, "
                      "so that sound is left out.")
           .arg(FDisplayName, length));
}

int TConversionPump::SupplyAudioBlock(std::int16_t* left, std::int16_t* right) {
  FAudioBlock.assign(std::size_t(kAudioBlockFrames * 2), 0);
  try {
    FSoundFrames += ReadSoundBlock(FAudioBlock.data());
  } catch (const std::exception& e) {
    FLastError = QStringLiteral("The sound of %1 could not be read: %2").arg(FDisplayName, Message(e));
    return -2;
  }
  for (int i = 0; i < kAudioBlockFrames; ++i) {
    left[i] = FAudioBlock[std::size_t(2 * i)];
    right[i] = FAudioBlock[std::size_t(2 * i + 1)];
  }
  FView.ShowAudio(left, right, kAudioBlockFrames);
  FView.ProcessMessages();
  return kAudioBlockFrames;
}

int TConversionPump::WriteOutputSectors(const std::uint8_t* sectors, int count) {
  if (FStopRequested) return -1;
  if (!FOutput || count < 0) return -1;
  const std::size_t bytes = std::size_t(count) * kSectorBytes;
  if (FPending.capacity() < kWriteBytes + bytes) FPending.reserve(kWriteBytes + bytes);
  FPending.insert(FPending.end(), sectors, sectors + bytes);
  FPartBytes += std::int64_t(bytes);
  if (FPending.size() >= kWriteBytes && !WritePending()) return -1;
  // The disk writes the output while the encoder goes on, so the flush that commits the part
  // does not wait for all of it at the end.
  if (FPartBytes - FWriteBackAt >= kWriteBackBytes) {
    if (!WritePending()) return -1;
    FOutput->StartWriteBack();
    FWriteBackAt = FPartBytes;
  }
  // A full part: the next call stops the encoder, and the run goes on in a new file.
  if (FPartBytes >= FPartLimit) FStopRequested = true;
  return 0;
}

bool TConversionPump::WritePending() {
  if (FPending.empty()) return true;
  try {
    FOutput->Write(FPending.data(), std::int64_t(FPending.size()));
  } catch (const std::exception& e) {
    FLastError = Message(e);
    FStopRequested = true;
    return false;
  }
  FPending.clear();
  return true;
}

void TConversionPump::UpdateProgress() {
  TConvertProgress p;
  p.Frame = FFrameIndex;
  p.FrameCount = FFrameCount;
  // A file of no frames shows no percentage (nothing is divided by its count).
  // Whole percents, rounded down: 100 % is shown when every frame is done, never while the
  // last ones are still being converted (and the time remaining is then none).
  const double file = FFrameCount > 0 ? std::min(100.0, 100.0 * FFrameIndex / FFrameCount) : 0.0;
  p.FilePercent = static_cast<int>(std::floor(file));
  const double total = FFileCount > 0 ? ((FFileNumber - 1) * 100.0 + std::trunc(file)) / FFileCount : 0.0;
  p.TotalPercent = static_cast<int>(std::floor(total));
  p.ElapsedMs = FClock.isValid() ? FClock.elapsed() : 0;
  if (p.TotalPercent > 0 && p.TotalPercent > FLastTotalPercent) {
    FLastTotalPercent = p.TotalPercent;
    FRemainingMs = static_cast<std::int64_t>(p.ElapsedMs * (100.0 - total) / total);
  }
  FLastPercent = std::max(FLastPercent, p.FilePercent);
  p.RemainingMs = FRemainingMs;
  FView.ShowProgress(p);
}

}  // namespace orv::convert
