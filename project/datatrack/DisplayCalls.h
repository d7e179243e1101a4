// The status-display calls of the layout and of the file sources, kept in a unit of their own:
// the layout and the sources speak to the engine's display through these plain calls only. A null
// display is allowed everywhere and does nothing (questions answer No).
#pragma once

#include <cstdint>
#include <string>

class TStatusDisplay;

namespace orv::datatrack {
enum class TMissingFileAnswer;
}

namespace orv::datatrack::display {

void ShowStatus(TStatusDisplay* d, int kind, std::int32_t code);
void ShowStatusArg(TStatusDisplay* d, int kind, std::int32_t code, const std::string& arg);
void SetTrackTotal(TStatusDisplay* d, std::int32_t total);
void SetTotal(TStatusDisplay* d, std::int32_t total);
void SetProgress(TStatusDisplay* d, std::int32_t track, std::int32_t total);
bool IsCancelled(TStatusDisplay* d);
// A Yes/No question with the warning icon; true for Yes. Without a display: NoDisplayAnswer.
bool AskYesNo(TStatusDisplay* d, const std::string& text, const std::string& caption, bool noDisplayAnswer);
// The missing-file question (Text) in a Yes/No/Cancel box captioned
// orv::project::kMissingFileCaption; Cancel is the default. Without a display: Skip.
TMissingFileAnswer AskMissingFile(TStatusDisplay* d, const std::string& text);
// The long-name question (Text) in a Yes/No/Cancel box: Yes cuts this name, No cuts every name
// without asking again, Cancel stops. Yes is the default.
enum class TLongNameAnswer { Cut, CutAll, Cancel };
TLongNameAnswer AskLongName(TStatusDisplay* d, const std::string& text);
// One logged warning line.
void LogWarning(TStatusDisplay* d, const std::string& text);

// Kinds and codes used here.
constexpr int kStatus = 0, kProgress = 1, kProgressNoLog = 2, kCaption = 6, kStatus2 = 7;

}  // namespace orv::datatrack::display
