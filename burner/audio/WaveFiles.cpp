/*
 * Cuts a wave into parts and writes waves to disk, whole, in part or over their previous version.
 * A split goes from planning the parts, through a check for names already taken, to writing them
 * one by one. All the writing ends in one block loop that pulls audio from a source callback, so a
 * wave in memory and one produced piecemeal take the same path. Failures and cancels travel as
 * exceptions, and the target name changes only at the final commit.
 */
#include "burner/audio/WaveFiles.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/streams/Bigfiles.h"
#include "platform/fileio/Paths.h"
#include "platform/fileio/SafeFile.h"
#include "base/tools/PathUtil.h"
#include "platform/vcl/Exception.h"

namespace orv::wavetools {
namespace fs = std::filesystem;
using orv::audio::TWaveBuffer;

namespace {

// The file name without the extension of its last component ("/a.b/song.WAV" -> "/a.b/song").
std::string WithoutExtension(const std::string& fileName) {
  const auto slash = fileName.find_last_of('/');
  const auto dot = fileName.rfind('.');
  // The dot counts only inside the last component and not as its first character. In "/a.b/song"
  // the last dot is at 2, before the slash at 4, so the name stays whole; "/a/.wav" stays whole
  // too.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == (slash == std::string::npos ? 0 : slash + 1))
    return fileName;
  return fileName.substr(0, dot);
}

using orv::fileio::FolderOf;

// Blocks of about a second of CD audio between progress reports.
constexpr std::int64_t kBlockSamples = 44100;

}  // namespace

std::string SplitPartName(const std::string& waveFile, int part) {
  return WithoutExtension(waveFile) + "-" + std::to_string(part) + ".wav";
}

std::vector<TSplitPart> PlanSplit(const std::string& waveFile, std::int64_t length, std::vector<std::int64_t> splitPoints,
                                  const std::vector<std::int32_t>& indexMarks) {
  std::sort(splitPoints.begin(), splitPoints.end());
  // Removes only adjacent repeats, so it relies on the sort above. With length 1000, the points
  // {600, 0, 600, 300} end up as {300, 600} and give the parts 0-300, 300-600 and 600-1000.
  splitPoints.erase(std::unique(splitPoints.begin(), splitPoints.end()), splitPoints.end());
  std::erase_if(splitPoints, [&](std::int64_t p) { return p <= 0 || p >= length; });
  std::vector<std::int32_t> marks = indexMarks;
  std::sort(marks.begin(), marks.end());
  std::vector<TSplitPart> parts;
  std::int64_t start = 0;
  // Runs once more than there are points, the last part ending at the wave's length; without
  // points the whole wave is one part.
  for (std::size_t i = 0; i <= splitPoints.size(); ++i) {
    TSplitPart part;
    part.FileName = SplitPartName(waveFile, static_cast<int>(i));
    part.Start = start;
    part.End = i < splitPoints.size() ? splitPoints[i] : length;
    // Both ends are excluded. In the part 300-600 a mark at 450 is carried as 150, while one at
    // 300 or 600 is dropped.
    for (std::int32_t m : marks)
      if (m > part.Start && m < part.End) part.IndexMarks.push_back(static_cast<std::int32_t>(m - part.Start));
    parts.push_back(std::move(part));
    start = parts.back().End;
  }
  return parts;
}

std::vector<std::string> ExistingFiles(const std::vector<TSplitPart>& parts) {
  std::vector<std::string> names;
  for (const auto& p : parts) {
    std::error_code ec;
    // Looks at the link itself rather than its target, so a dangling symbolic link also counts as
    // a name in use.
    if (fs::exists(fs::symlink_status(p.FileName, ec))) names.push_back(p.FileName);
  }
  return names;
}

void WriteWaveFrom(const std::string& fileName, const orv::audio::TPcmFormat& format, std::int64_t total,
                   const TWaveSource& source, const TSaveProgress& progress, const std::function<void()>& beforeCommit) {
  // The header states the full data size before any audio is fetched, so the source has to deliver
  // exactly that many samples.
  const auto header = orv::audio::MakeWaveHeader(format, total * format.BlockAlign());
  orv::fileio::TSafeFile file(fileName);
  file.Write(header.data(), header.size());
  // Each block is let go only once the next one is made: the two take turns in the same memory
  // rather than each being mapped (and faulted in) afresh.
  TWaveBuffer previous;
  // A total of 100000 is fetched as 44100, 44100 and 11800 samples; a total of 0 writes the header
  // alone and reports no progress.
  for (std::int64_t at = 0; at < total; at += kBlockSamples) {
    const std::int64_t n = std::min(kBlockSamples, total - at);
    TWaveBuffer block = source(at, n);
    previous = TWaveBuffer();
    // A short block or one of another format would contradict the header already written, so the
    // save ends here, before the commit.
    if (block.Samples() != n || !(block.Format() == format))
      throw EWriteError("The audio for \"" + fileName + "\" ended early.");
    file.Write(block.Data(), static_cast<std::size_t>(block.DataBytes()));
    previous = std::move(block);
    if (progress) {
      bool cancel = false;
      progress(at + n, total, cancel);
      if (cancel) Abort();
    }
  }
  // An exception from here skips the commit, so the file under the target name is not replaced.
  if (beforeCommit) beforeCommit();
  file.Commit();
}

void WriteWaveFile(const std::string& fileName, const TWaveBuffer& wave, std::int64_t start, std::int64_t end,
                   const TSaveProgress& progress) {
  start = std::clamp<std::int64_t>(start, 0, wave.Samples());
  // Uses the clamped start as its lower limit, so a reversed or outlying range becomes empty: 1200
  // to 1500 of 1000 samples gives 1000 to 1000.
  end = std::clamp<std::int64_t>(end, start, wave.Samples());
  WriteWaveFrom(
      fileName, wave.Format(), end - start,
      [&](std::int64_t at, std::int64_t n) { return wave.Copy(start + at, start + at + n); }, progress);
}

void WriteSplitParts(const TWaveBuffer& wave, const std::vector<TSplitPart>& parts, const TSaveProgress& progress) {
  std::int64_t total = 0;
  for (const auto& p : parts) total += p.End - p.Start;
  std::int64_t before = 0;
  std::vector<std::string> written;
  try {
    for (const auto& p : parts) {
      TSaveProgress partProgress;
      // Turns a part's own count into one over the whole split: after a first part of 300 samples,
      // 100 done in the second reports 400.
      if (progress)
        partProgress = [&](std::int64_t done, std::int64_t, bool& cancel) { progress(before + done, total, cancel); };
      WriteWaveFile(p.FileName, wave, p.Start, p.End, partProgress);
      // Listed only once complete; a part that fails midway never got its final name from this run
      // and needs no removal.
      written.push_back(p.FileName);
      before += p.End - p.Start;
    }
  } catch (...) {
    for (const auto& name : written) ::unlink(name.c_str());
    throw;
  }
}

std::string BackupName(const std::string& waveFile) { return WithoutExtension(waveFile) + ".~wav"; }

void SaveWaveWithBackup(const std::string& waveFile, const TWaveBuffer& wave, const TSaveProgress& progress) {
  SaveWaveWithBackup(
      waveFile, wave.Format(), wave.Samples(), [&](std::int64_t at, std::int64_t n) { return wave.Copy(at, at + n); },
      progress);
}

void SaveWaveWithBackup(const std::string& waveFile, const orv::audio::TPcmFormat& format, std::int64_t total,
                        const TWaveSource& source, const TSaveProgress& progress) {
  // The previous version becomes the backup as a second name of the same file, so the wave file
  // keeps its name until the new one is renamed over it.
  auto keepBackup = [&] {
    const std::string backup = BackupName(waveFile);
    std::error_code ec;
    // The old name has to go first, as neither the link nor the copy below replaces an existing
    // file. A missing backup is no error here.
    fs::remove(backup, ec);
    if (ec) throw EWriteError("The backup \"" + backup + "\" cannot be replaced: " + ec.message());
    // The commit's rename replaces only the wave file's name, so the old audio lives on under the
    // backup name without being copied. The wave file must exist, or both link and copy fail and
    // the save stops.
    fs::create_hard_link(waveFile, backup, ec);
    if (ec) {
      ec.clear();
      fs::copy_file(waveFile, backup, ec);
      if (ec) throw EWriteError("The backup \"" + backup + "\" cannot be written: " + ec.message());
    }
  };
  // Passed as the last step before the commit, so a cancel or a failing source leaves the older
  // backup in place.
  WriteWaveFrom(waveFile, format, total, source, progress, keepBackup);
}

bool HasRoomFor(const std::string& fileName, std::int64_t bytes, std::int64_t* free) {
  const std::int64_t available = DiskFreeBytes(FolderOf(fileName));
  if (free) *free = available;
  // A request for 1000000 bytes needs 1032768 available. The first test keeps an unknown size,
  // given as a negative number, from passing.
  return available >= 0 && available >= bytes + 32768;
}

std::string NoRoomText(const std::string& folder, std::int64_t freeBytes, std::int64_t neededBytes) {
  constexpr double kMB = 1048576.0;
  // An unknown free size of -1 is shown as 0.
  return "In \"" + folder + "\", " + FormatNumberN(std::max<std::int64_t>(freeBytes, 0) / kMB, 0) +
         " MB free space is available. " + FormatNumberN(neededBytes / kMB, 0) + " MB are necessary.";
}

}  // namespace orv::wavetools
