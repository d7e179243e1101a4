// Reading tracks of a disc into files: audio tracks into wave files (optionally MP3 afterwards),
// data tracks into ISO images (a split image above 1 GiB). TReadTrackList holds the tracks of one
// drive and reads them one after another, reporting to a status display.
//
// A track is read whole or it fails: a read error (after the retries) or a read that ends
// early raises ECDReadError with the track and position; the display is then asked whether to
// keep what was read (a kept wave file gets the header of the length really read), else the
// partial file is removed; either way the failure passes on to the caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "engine/CreateTrackList.h"
#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"

class TStatusDisplay;
class TReadTrackList;

class TDeviceCDTrack : public TCreateCDTrack {
 public:
  TDeviceCDTrack(TReadTrackList* list, const orv::hw::TTrackInfo& record, const std::string& fileName);

  bool SwapBytes = false;
  TReadTrackList* List;
  orv::hw::TTrackInfo TrackRecord;
  std::string FileName;
  std::int32_t ReadAddress = 0;      // next address to read
  std::int32_t SoftwareRetries = 0;
  std::int32_t EstimatedSeconds = 0;
  std::string TempFileName;          // the wave file before MP3 compression
  std::function<void(TDeviceCDTrack* track)> OnRead;
  bool TrackInfoRead = false;
  // Set when the whole track was read into its file (a failed track's kept part is not).
  bool Complete = false;

  bool IsAudio() const { return TrackRecord.TrackKind == tkAudio; }
  std::int64_t Bytes() const { return std::int64_t(Length) * SectorSize; }

  void Prepare(bool) override {}
  void Open(bool, std::int32_t) override {}
  void FillCueEntry(TCueSheetEntry&) override {}
  void Reset() override {}
  void BeginPart(std::int32_t part) override;
  // Count sectors from ReadAddress; ECDReadError after the retries unless the list ignores
  // read errors.
  std::int32_t ReadSectors(std::uint8_t* buffer, std::int32_t count, std::int32_t sectorSize, std::uint8_t* infoArea,
                           std::int32_t infoStep) override;
  void EndPart() override;

 private:
  TProcEntry<TReadProc> FRead;
  bool FLocked = false;
};

class TReadTrackList : public TCreateTrackList {
 public:
  TReadTrackList(ICDRomDevice* device, TStatusDisplay* display);
  // Waits for a reading thread to end.
  ~TReadTrackList() override;

  ComPtr<ICDRomDevice> Device;
  TStatusDisplay* Display;
  std::function<void(TReadTrackList* list)> OnFinished;
  std::function<void(TDeviceCDTrack* track)> OnTrackRead;
  bool ToMP3 = false;
  // Turns a track's wave file into its MP3 file when set (a program with a window of its own for
  // it); called in the reading thread, raises EUserBreak on a cancel and an exception on a
  // failure. Without it the list encodes the file itself, reporting to Display.
  std::function<void(const std::string& waveFile, const std::string& mp3File)> CompressFile;
  bool ShowRate = true;
  bool IgnoreReadErrors = false;
  bool SpeedRefusalSaid = false;  // a refused read speed is said once per reading
  std::string DestinationFolder;
  std::int64_t BytesRequired = 0;
  std::atomic<std::int64_t> BytesWritten{0};   // grows in the reading thread
  std::int32_t TotalSectors = 0;
  // Data tracks above this many bytes become split images with parts of this size.
  std::int64_t MaxPartSize = 0x40000000;

  // Adds a track: ".wav" (audio) or ".iso" is added to a name without extension; with a
  // DestinationFolder the name becomes a plain name in that folder. Checks the free space of the
  // file's folder against what the tracks before still need.
  TDeviceCDTrack* AddTrack(const orv::hw::TTrackInfo& record, const std::string& fileName);
  // Sets the folder once (with its free-space check) and moves the file names of the tracks
  // from FromTrack (index) on into it.
  void SetDestinationFolder(const std::string& folder, int fromTrack = 0);
  // Reads every track, then calls OnFinished: in the calling thread, or with Threaded in a
  // thread of its own (OnFinished then runs in that thread; an error that ends it is shown with
  // the exception message box, a user abort is not, and ThreadError keeps it).
  void Execute(bool threaded = false);
  // Waits for the reading thread (nothing without one).
  void WaitFor();
  std::exception_ptr ThreadError() const { return FThreadError; }
  std::atomic<bool> Running{false};
  bool Threaded = false;
  void ReadAll();

  TDeviceCDTrack* Track(int index) { return static_cast<TDeviceCDTrack*>(GetTrack(index)); }

  void Prepare() override;
  void CheckSpace() override {}
  void Finish() override {}
  void Truncate() override {}
  std::int32_t GetLength(bool, int, int) override { return 0; }

 private:
  void CheckFreeSpace(const std::string& folder);
  void ReadTrack(TDeviceCDTrack& track, int index, int count);
  void Compress(TDeviceCDTrack& track, int index, int count);
  // The gate between AddTrack (any thread) and the reading: the list of tracks changes and is
  // looked at only under it.
  std::mutex FGate;
  std::thread FThread;
  std::exception_ptr FThreadError;
  bool FStop = false;   // a failed track's data was not kept: no further track is read
};

namespace orv::jobs {

// A name from a disc caption (CD-Text, a title) as a plain file name: no "/" or control
// characters, no leading dots or blanks, at most 200 bytes (cut at a character boundary);
// "Track" when nothing is left.
std::string PlainFileName(const std::string& caption);

}  // namespace orv::jobs
