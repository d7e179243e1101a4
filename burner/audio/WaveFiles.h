// The wave editor's files: saving an edited wave over its file (the previous version kept as
// "<name>.~wav"), and splitting it into one file per part at its split points.
//
// Parts are named from the file name without its extension ("song.wav", "Song.WAV" and "song"
// all give "song-0.wav", "song-1.wav", ...), each part holds exactly the samples from one split
// point to the next, and each carries the index marks that fall inside it, counted from its own
// start. Existing files are never replaced without the caller's answer. Every file is written
// under a temporary name and renamed into place only when it is complete.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/audio/WaveBuffer.h"

namespace orv::wavetools {

struct TSplitPart {
  std::string FileName;
  std::int64_t Start = 0;  // samples of the source
  std::int64_t End = 0;
  std::vector<std::int32_t> IndexMarks;  // samples from the part's start, ascending
};

// "<folder>/<base>-<part>.wav" of a wave file name.
std::string SplitPartName(const std::string& waveFile, int part);

// The parts of a wave of Length samples at the split points (points outside (0, Length) and
// repeated ones are dropped). A mark at a part's very start is the track's own start and is not
// carried; marks equal to a split point are the split's marks.
std::vector<TSplitPart> PlanSplit(const std::string& waveFile, std::int64_t length, std::vector<std::int64_t> splitPoints,
                                  const std::vector<std::int32_t>& indexMarks);

// Names of the files of Parts that exist already.
std::vector<std::string> ExistingFiles(const std::vector<TSplitPart>& parts);

// Progress of a save: done and total samples; setting Cancel stops it (EAbort, nothing kept).
using TSaveProgress = std::function<void(std::int64_t done, std::int64_t total, bool& cancel)>;

// The samples [At, At + Count) of a wave being written.
using TWaveSource = std::function<orv::audio::TWaveBuffer(std::int64_t at, std::int64_t count)>;
// Writes a wave file of Total samples of Format that Source hands out a block at a time, under a
// temporary name that becomes FileName only when it is complete; BeforeCommit runs just before.
void WriteWaveFrom(const std::string& fileName, const orv::audio::TPcmFormat& format, std::int64_t total,
                   const TWaveSource& source, const TSaveProgress& progress = {},
                   const std::function<void()>& beforeCommit = {});
// Writes one wave file of Wave's samples [Start, End) (safely: temporary name, renamed when done).
void WriteWaveFile(const std::string& fileName, const orv::audio::TWaveBuffer& wave, std::int64_t start,
                   std::int64_t end, const TSaveProgress& progress = {});
// Writes every part. Parts written before a failure or a cancel are removed again, so the split
// leaves either all its files or none.
void WriteSplitParts(const orv::audio::TWaveBuffer& wave, const std::vector<TSplitPart>& parts,
                     const TSaveProgress& progress = {});

// "<name without extension>.~wav".
std::string BackupName(const std::string& waveFile);
// Saves Wave over WaveFile; the previous file stays as BackupName (an older backup is replaced).
void SaveWaveWithBackup(const std::string& waveFile, const orv::audio::TWaveBuffer& wave,
                        const TSaveProgress& progress = {});
// The same for a wave of Total samples of Format that Source hands out a block at a time (in
// order from the start), which need never be whole in memory.
void SaveWaveWithBackup(const std::string& waveFile, const orv::audio::TPcmFormat& format, std::int64_t total,
                        const TWaveSource& source, const TSaveProgress& progress = {});

// Whether the folder of FileName has room for Bytes plus 32768; a folder whose free space cannot
// be determined has none. Free: the bytes available (-1 unknown).
bool HasRoomFor(const std::string& fileName, std::int64_t bytes, std::int64_t* free = nullptr);
// "In "%s", %n MB free space is available. %n MB are necessary."
std::string NoRoomText(const std::string& folder, std::int64_t freeBytes, std::int64_t neededBytes);

}  // namespace orv::wavetools
