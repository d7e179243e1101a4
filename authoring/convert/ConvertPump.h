// The conversion pump: a video item that cannot go onto the disc as it is is decoded frame by
// frame and block by block (44,100 Hz 16-bit stereo, 1152 sample frames a block), handed to the
// encoder library of the disc type, and the 2324-byte sectors the encoder returns are appended to
// "<name>.MPG" in the project's temporary folder. An output that reaches the part limit is
// closed and continued in "<name>-2.MPG", "<name>-3.MPG", ...; every part is checked again by the
// MPEG checks and recorded in the project (the first part in the item, each further part in a
// video item of its own after it), or, when one part is refused, none is.
//
// Outputs are written under temporary names and renamed only when a part is complete, so a
// failed or cancelled conversion leaves no partial file and records nothing (the parts it made
// are removed too). The encoder runs on the calling thread and calls back into the pump, and the
// pump lets the view run its events from the callbacks and while it waits for a frame (the wizard
// repaints and its Cancel button works; a console cancels on a signal). Where the process may use
// more than one core, the frames and the sound are read ahead of the encoder on two threads of
// their own; the view and the encoder are only ever called on the calling thread.
//
// The decoding source and the encoder are reached through IFrameSource and IEncoder, so the pump
// can be driven by the FFmpeg source and the encoder libraries (ConvertBindings.h) or by stand-ins.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TMainFormServices;
class TVideoCD;
struct TVideoObject;
class TPartFile;

namespace orv::convert {

class TReadAhead;

// One audio block of the encoders: 1152 stereo 16-bit sample frames (4608 bytes).
constexpr int kAudioBlockFrames = 1152;
// Bytes of one encoded sector (the user data of a Mode 2 Form 2 sector).
constexpr int kSectorBytes = 2324;
// The size at which an output file is closed and continued in the next part (2047 MiB).
constexpr std::int64_t kPartLimit = 2146435072;
// Frames smaller than this size are scaled with the filter of the quality setting when
// enhancement is asked for (in the encoder's one scaling to the disc's size).
constexpr int kTargetWidth = 480;
constexpr int kTargetHeight = 576;

// A decoded video file as the pump reads it. The frames (ReadFrameDIB, ReadFrameForEncoder) and
// the sound (ReadAudio) may be read on two different threads at once, each always on its own.
class IFrameSource {
 public:
  virtual ~IFrameSource() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual std::int32_t FrameCount() const = 0;
  // Frames per second as exactly as the source knows it (30000/1001 stays 29.97...).
  virtual double FrameRate() const = 0;
  // The same rate as the fraction the source has it in (30000/1001): true with it, false where
  // the source has none (FrameRate() alone then).
  virtual bool FrameRateFraction(std::int32_t& /*num*/, std::int32_t& /*den*/) const { return false; }
  // Frame `index` as a packed frame: the 40-byte bitmap header followed by the bottom-up
  // blue-green-red rows of exactly width x 3 bytes. Raises Exception with the reason when the
  // frame cannot be read. The memory stays valid until the next call.
  virtual const std::uint8_t* ReadFrameDIB(std::int32_t index) = 0;
  // Frame `index` for the encoder alone: a packed frame in the source's cheapest form the encoders
  // take (a decoded file gives the references to its decoder's 4:2:0 planes, see
  // kPlanarReferenceCompression, or a planar picture, kPlanarFrameCompression), so that the
  // encoder scales it once. The memory stays valid until the next call.
  virtual const std::uint8_t* ReadFrameForEncoder(std::int32_t index) { return ReadFrameDIB(index); }
  // The same frame in memory that stays valid for as long as the pointer lives, where the source
  // can keep its frames without copying them (a decoded file keeps its decoder's pictures); null
  // where it cannot, and the reading ahead reads into its buffers instead. Raises as ReadFrameDIB.
  virtual std::shared_ptr<const std::uint8_t> KeepFrameForEncoder(std::int32_t) { return nullptr; }
  // The same frame into `frame`, resized to its bytes: the reading ahead keeps frames in buffers
  // of its own where the source does not keep them (a frame copied as the encoder takes it).
  virtual void ReadFrameForEncoderInto(std::int32_t index, std::vector<std::uint8_t>& frame);
  // Reads up to `count` sample frames of 44,100 Hz 16-bit stereo (interleaved) from the current
  // audio position; the number read (0 at the end or without audio). Raises Exception on an error.
  virtual std::int32_t ReadAudio(std::int16_t* destination, std::int32_t count) = 0;
  // The length in seconds that the file's container states where the file ends clearly before
  // it (cut short: its frames are what there is); 0 otherwise.
  virtual double StatedSeconds() const { return 0.0; }
};

// Opens the decoding source of a file (by its extension: ".VOB" a DVD file, ".IFO" its title
// set, anything else a plain file). Raises Exception naming the file and the reason when the file
// cannot be opened or holds no video.
using TSourceOpener = std::function<std::unique_ptr<IFrameSource>(const QString& path)>;

// What the encoder pulls and pushes while it runs (the three callbacks of the encoder libraries).
class IEncoderSink {
 public:
  virtual ~IEncoderSink() = default;
  // Sets frame to the next packed frame: 0; -2 when there is none; -3 when reading it failed.
  virtual int SupplyVideoFrame(const std::uint8_t*& frame) = 0;
  // Writes 1152 samples of each channel: 1152; -2 when no audio could be delivered.
  virtual int SupplyAudioBlock(std::int16_t* left, std::int16_t* right) = 0;
  // Takes `count` encoded sectors: 0 to go on, -1 to make the encoder stop.
  virtual int WriteOutputSectors(const std::uint8_t* sectors, int count) = 0;
};

// What one encoder run is told.
struct TEncodeJob {
  double FrameRate = 25;
  // The same rate as the source's fraction (30000/1001); 0/0 where the source has none.
  std::int32_t FrameRateNum = 0, FrameRateDen = 0;
  double Duration = 0;  // seconds to encode; 0.0 on a continuation after a split
  int VideoNorm = 2;    // 2 PAL, 3 NTSC
  bool HasAudio = true;
  // The filter row (1 to 6) the pictures are scaled with to the disc's size; 0 the encoder's own.
  int ScaleFilter = 0;
};

// An encoder library of one disc type.
class IEncoder {
 public:
  virtual ~IEncoder() = default;
  // Binds the library of the encoder type (0 and 1 Video CD, 2 Super Video CD, 3 stills, 4 DVD);
  // false when it or its entry point is missing.
  virtual bool Load(int type) = 0;
  virtual bool Bound() const = 0;
  // The file name of the library the last Load asked for, for messages.
  virtual QString LibraryName() const = 0;
  // Runs the encoder, which calls back into the sink until the duration is done or the sink
  // stops it. Raises Exception with the encoder's text when it failed.
  virtual void Encode(const TEncodeJob& job, IEncoderSink& sink) = 0;
};

// The options of the wizard's options page.
struct TConvertOptions {
  bool DisableScreenSaver = false;
  bool DeleteSourceFiles = false;
  bool ShutDown = false;
  bool OverwriteExisting = false;
  // An output name that is taken by a file not to be replaced (an existing file without
  // OverwriteExisting, or the source itself) is not asked about: the next free "<name> (N).MPG"
  // is written instead, and a note tells it, naming how the user replaces such a file instead
  // (ReplaceHint: the command's option, the window's check box).
  bool NextFreeName = false;
  QString ReplaceHint = QStringLiteral("--overwrite replaces it");
  bool AutomaticQuality = true;  // else ManualQuality
  int ManualQuality = 3;         // 0 (never enlarge) to 6, the filter row
};

// Progress of a run as the view shows it.
struct TConvertProgress {
  std::int32_t Frame = 0;        // frames handed to the encoder
  std::int32_t FrameCount = 0;   // frames of the file (the bar's maximum)
  int FilePercent = 0;
  int TotalPercent = 0;          // multiple files: the whole run
  std::int64_t ElapsedMs = 0;
  std::int64_t RemainingMs = -1;  // -1 while unknown
};

// What the pump shows and asks while it runs (the wizard's conversion page, or a console).
class IConvertView {
 public:
  virtual ~IConvertView() = default;
  virtual void SetCaption(const QString&) {}
  virtual void ResetProgress(std::int32_t /*frameCount*/) {}
  virtual void ShowProgress(const TConvertProgress&) {}
  // Whether ShowFrame would show the picture now: while not, ShowFrame is not called.
  virtual bool WantsFrames() const { return false; }
  // The frame handed to the encoder: 24-bit rows, or a planar 4:2:0 picture (kPlanarFrameCompression).
  virtual void ShowFrame(const std::uint8_t* /*packedFrame*/) {}
  virtual void ShowAudio(const std::int16_t* /*left*/, const std::int16_t* /*right*/, int /*count*/) {}
  // Lets pending events run (repaints, the Cancel button, a signal).
  virtual void ProcessMessages() {}
  // "The file %s already exists. Do you want to overwrite?": true for OK.
  virtual bool AskOverwrite(const QString& /*path*/) { return false; }
  // The "Select file" dialog: the chosen path, empty when cancelled.
  virtual QString SelectOutputFile(const QString& /*folder*/, const QString& /*name*/) { return QString(); }
  // A failure the user must read (the file, the reason).
  virtual void ShowError(const QString& /*text*/) {}
  // What the user should know of a file that was converted all the same (a source that ends
  // early, sound left out), as soon as it is known; the run keeps them too (TConversionPump::Notes).
  virtual void ShowNote(const QString& /*text*/) {}
};

// Flags of the main window the conversion reads: the user cancelled conversions (set by the
// wizard's Cancel buttons, cleared by the main window before it converts on its own; nothing is
// recorded while it is set), and the wizard is to close itself after a run.
extern bool ConversionCancelled;
extern bool CloseAfterConversion;

// The filter row a quality setting asks for; 0 when frames are not enhanced.
int QualityFilter(const TConvertOptions& options);
// The name of the continuation part `part` (2, 3, ...) of the first output name.
QString PartFileName(const QString& firstName, int part);
// The first output name of a source: the folder and the source's name with ".MPG".
QString OutputFileName(const QString& folder, const QString& sourcePath);
// "hh:mm:ss".
QString FormatDuration(std::int64_t milliseconds);
// A length for a message: "2.5 s" under a minute, else as FormatDuration.
QString FormatLength(double seconds);

class TConversionPump : public IEncoderSink {
 public:
  TConversionPump(TMainFormServices& main, IEncoder& encoder, TSourceOpener opener, IConvertView& view);
  ~TConversionPump() override;

  TConvertOptions Options;
  // The part limit (settable for tests of the split).
  std::int64_t FPartLimit = kPartLimit;

  // Converts the items of the project with the given indexes, in order; returns -1 when a file
  // failed or the run was cancelled (the run stops there), otherwise the outcome of the last file:
  // 0 when it was recorded as one file, the number of parts when it was recorded in several.
  // The encoder must have been bound (IEncoder::Load) before; without it every file fails.
  int ConvertItems(TVideoCD& project, const std::vector<int>& indexes);

  // The Cancel buttons: stop the encoder at its next output.
  void RequestStop();

  bool Running() const { return FRunning; }
  bool Idle() const { return FIdle; }
  bool StopRequested() const { return FStopRequested; }
  bool UserAbort() const { return FUserAbort; }
  // The display name of the last file handled, and the reason the last file failed ("" when it
  // did not, or was cancelled).
  const QString& CurrentName() const { return FDisplayName; }
  const QString& LastError() const { return FLastError; }
  // Every output name opened (all runs), and the parts recorded of the last file.
  const QStringList& OutputFiles() const { return FOutputFiles; }
  const QStringList& LastParts() const { return FLastParts; }
  // What the user should know of the files of the last run (each text names its file), in the
  // order they were found.
  const QStringList& Notes() const { return FNotes; }

  // IEncoderSink
  int SupplyVideoFrame(const std::uint8_t*& frame) override;
  int SupplyAudioBlock(std::int16_t* left, std::int16_t* right) override;
  int WriteOutputSectors(const std::uint8_t* sectors, int count) override;

 private:
  int ConvertItem(TVideoCD& project, int index);
  // The output name, or where it is a file of another video of the project (its source or its
  // converted file), the next free "<name> (N).MPG", which a note tells.
  QString UnclaimedName(const TVideoCD& project, int index, const QString& name);
  // The first "<name> (N).MPG" (N from 2) that is no file and no file of another video.
  QString FreeName(const TVideoCD& project, int index, const QString& name) const;
  // The name is free, may be replaced, or another was chosen for it (into name): true; false
  // when the user declined every way.
  bool ResolveExisting(const TVideoCD& project, int index, QString& name, const QString& sourcePath);
  int RecordParts(TVideoCD& project, int index, const QStringList& parts, const QString& sourcePath);
  void UpdateProgress();
  // The next block of sound (kAudioBlockFrames interleaved stereo sample frames) into
  // destination, silence past the end: the sample frames that came from the source. Raises.
  std::int32_t ReadSoundBlock(std::int16_t* destination);
  // Tells the user how much of the source's sound goes on after its pictures (the output ends
  // with them), read on to its end or kSoundLookAhead past the pictures.
  void NoteSoundLeftOut();
  void Note(const QString& text);
  // Writes the gathered sectors into the part; false (FLastError set, the encoder stopped) when
  // the write failed.
  bool WritePending();

  TMainFormServices& FMain;
  IEncoder& FEncoder;
  TSourceOpener FOpener;
  IConvertView& FView;

  bool FStopRequested = false;
  bool FUserAbort = false;
  bool FRunning = false;
  bool FIdle = true;
  QStringList FOutputFiles;
  QStringList FLastParts;
  QStringList FNotes;
  std::int64_t FSoundFrames = 0;  // sample frames of the current file's sound read from it
  std::int64_t FPartBytes = 0;
  std::int64_t FWriteBackAt = 0;  // FPartBytes when the output's write-back was last started
  std::int32_t FFrameIndex = 0;
  std::unique_ptr<IFrameSource> FSource;
  std::unique_ptr<TReadAhead> FReadAhead;  // ended before the source it reads
  std::unique_ptr<TPartFile> FOutput;
  std::vector<std::uint8_t> FPending;  // sectors handed to the part and not yet written into it
  std::vector<std::int16_t> FAudioBlock;
  QString FDisplayName;
  QString FLastError;
  QElapsedTimer FClock;
  int FLastPercent = 0;
  int FLastTotalPercent = 0;
  std::int64_t FRemainingMs = -1;
  int FFileNumber = 0;
  int FFileCount = 0;
  std::int32_t FFrameCount = 0;
};

}  // namespace orv::convert
