// Turning an audio track's source into a CD-format wave file: a wave file of another format
// (offered when it becomes a track's source) and an MP3 source (the track's "Extract" action).
//
// Converted files never replace a file: the target's name gets " (1)", " (2)", ... until it is
// free, and the name is taken (created empty, exclusively) before the conversion starts, so two
// conversions at once never write into one file. A failed or cancelled conversion removes its
// name again and leaves no partial file.
//
// A conversion runs through the conversion runner, which the window program replaces by its
// progress window ("Converting media"); the default runs it in the caller's thread without one.
#pragma once

#include <functional>
#include <string>

namespace orv::project {

// Progress of a conversion in percent; true asks it to stop.
using TConversionProgress = std::function<bool(int percent)>;
// Runs Work (which may raise) with a progress window of Status; Cancellable: the window offers
// Cancel. Raises what Work raised. Empty (the default): Work runs in the caller's thread.
using TConversionRunner = std::function<void(const std::string& status, bool cancellable,
                                             const std::function<void(const TConversionProgress&)>& work)>;
TConversionRunner& ConversionRunner();

// The question put before a wave file of another format is converted.
extern const char* const kInvalidWaveCaption;  // "Invalid wavefile format"
// The question's text for the format of a wave file ("PCM,22.05 kHz; 8 Bit; Mono").
std::string InvalidWaveQuestion(const std::string& formatText);

// Converts a wave file to "<name without extension> (CD Format).wav" (made unique) in Folder;
// returns the new file's name. Cancelling raises EAbort; failures name the file.
std::string ConvertWaveToCDFormat(const std::string& source, const std::string& folder);
// Converts an MP3 file to "<its name without extension>.wav" (made unique) beside it; returns
// the new file's name.
std::string ExtractMp3ToWave(const std::string& mp3Name);

}  // namespace orv::project
