/*
 * Turns a wave or MP3 source into a CD-format wave file. Both entry points first reserve a unique
 * target name, then pass their work to ConvertInto, which goes through the replaceable runner and
 * gives the name back if anything throws. MPEG data, in an MP3 file or inside a wave, goes to the
 * MP3 decoder; other waves are converted piece by piece into a part file that is committed only
 * after the last piece.
 */
#include "project/WaveConversion.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/streams/Bigfiles.h"
#include "base/tools/CDAudioWave.h"
#include "base/tools/PartFile.h"
#include "base/tools/PathUtil.h"
#include "engine/mp3/MP3Streams.h"
#include "platform/audio/WaveConvert.h"
#include "project/FolderFile.h"

namespace orv::project {

const char* const kInvalidWaveCaption = "Invalid wavefile format";

TConversionRunner& ConversionRunner() {
  static TConversionRunner runner;
  return runner;
}

std::string InvalidWaveQuestion(const std::string& formatText) {
  return "A wavefile for an audio track must have the following format:\nPCM,44.1 kHz; 16 Bit; Stereo\n"
         "The new wavefile has the format:\n" +
         formatText + "\nDo you want to convert the wavefile?";
}

namespace {

void RunConversion(const std::string& status, bool cancellable,
                   const std::function<void(const TConversionProgress&)>& work) {
  // An empty runner tests as false. The work then runs right here with a progress function that
  // never asks to stop, so it cannot be cancelled even when cancellable is true.
  if (ConversionRunner())
    ConversionRunner()(status, cancellable, work);
  else
    work([](int) { return false; });
}

// Runs Work through the runner; the reserved Target goes again when the conversion does not
// complete.
void ConvertInto(const std::string& target, bool cancellable,
                 const std::function<void(const TConversionProgress&)>& work) {
  try {
    RunConversion("Converting wave file", cancellable, work);
  } catch (...) {
    ::unlink(target.c_str());
    throw;
  }
}

// The MP3 decoder's progress (bytes of the file read) as percent; the answer cancels.
TMp3ProgressEvent Mp3Progress(const TConversionProgress& progress) {
  return [&progress](void*, std::int64_t done, bool& cancel, std::int64_t total) {
    // A total of 0 would divide by zero and counts as finished. The integer division cuts: 3 of 8
    // bytes gives 300 / 8 = 37 percent.
    cancel = progress(total > 0 ? static_cast<int>(done * 100 / total) : 100);
  };
}

std::string WithoutExtension(const std::string& name) {
  const std::string file = FileNamePart(name);
  const auto dot = file.rfind('.');
  // Only the file part is searched, so a dot in a folder name does not count, and a name such as
  // ".wav" keeps its only dot. For "/a.b/song.mp3" the file part has 8 characters with the dot at
  // 4, so 4 are cut and "/a.b/song" remains.
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, name.size() - (file.size() - dot));
}

}  // namespace

std::string ConvertWaveToCDFormat(const std::string& source, const std::string& folder) {
  const std::string target =
      CreateUniqueFile(JoinPath(folder, FileNamePart(WithoutExtension(source)) + " (CD Format).wav"));
  ConvertInto(target, true, [&](const TConversionProgress& progress) {
    const orv::audio::TWaveFormat format = orv::audio::ReadWaveFormat(source);
    if (format.CarriesMpeg()) {
      // MPEG audio in a wave file: the MP3 decoder finds its frames behind the wave's header.
      ConvertMp3ToWave(source, target, Mp3Progress(progress), nullptr);
      return;
    }
    TPartFile out(target);
    TWaveHeader header{};
    // A CD frame takes 4 bytes, two channels of 16 bits, so one second of 44100 frames gives
    // 176400 bytes. The minimum is taken in 64 bits before the cast, so a very long source cannot
    // wrap the 32-bit size.
    MakeCDAudioWaveHeader(static_cast<std::uint32_t>(std::min<std::int64_t>(format.ConvertedFrames() * 4, 0x7FFFFFFF)),
                          header);
    out.Write(header.data(), static_cast<std::int64_t>(header.size()));
    orv::audio::ConvertWaveToCD(
        source, [&](const void* data, std::size_t bytes) { out.Write(data, static_cast<std::int64_t>(bytes)); },
        [&](std::int64_t done, std::int64_t total) {
          return progress(total > 0 ? static_cast<int>(std::lround(double(done) * 100.0 / double(total))) : 100);
        });
    out.Commit();
  });
  return target;
}

std::string ExtractMp3ToWave(const std::string& mp3Name) {
  const std::string target = CreateUniqueFile(WithoutExtension(mp3Name) + ".wav");
  // The wave's own writer makes its temporary file and renames it over the reserved name.
  ConvertInto(target, false,
              [&](const TConversionProgress& progress) { ConvertMp3ToWave(mp3Name, target, Mp3Progress(progress), nullptr); });
  return target;
}

}  // namespace orv::project
