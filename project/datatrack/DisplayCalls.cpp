/*
 * Passes the layout's plain calls on to the engine's display, converting UTF-8 text to QString on
 * the way. Each function tests the display pointer first and keeps no state, so callers can hand
 * on whatever pointer they have. The two three-way questions append a sentence explaining their
 * buttons, then turn the returned button id into an answer.
 */
#include "project/datatrack/DisplayCalls.h"

#include "engine/StatusDisplay.h"
#include "project/ConsoleAnswers.h"
#include "project/datatrack/DataTrackLayout.h"

namespace orv::datatrack::display {

namespace {
// Button set, icon and default button occupy separate bits and are combined with |: the
// missing-file box passes 0x03 | 0x30 | 0x200 = 0x233.
constexpr unsigned kMbYesNoCancel = 0x03, kMbYesNo = 0x04, kMbIconWarning = 0x30, kMbDefButton3 = 0x200;
constexpr int kIdYes = 6, kIdNo = 7;
const char* const kMissingFileButtons =
    "\n\nYes deletes it from the project, No leaves it off this disc only, Cancel stops.";
const char* const kLongNameButtons = "\n\nYes: this name is cut. No: all names are cut without asking. Cancel stops.";
}  // namespace

void ShowStatus(TStatusDisplay* d, int kind, std::int32_t code) {
  if (d) d->ShowStatus(kind, code, StatusDeviceNone);
}

void ShowStatusArg(TStatusDisplay* d, int kind, std::int32_t code, const std::string& arg) {
  if (!d) return;
  TFormatArgs args;
  // The explicit length keeps an argument containing a NUL byte whole.
  args.emplace_back(std::in_place_type<QString>, QString::fromUtf8(arg.c_str(), static_cast<int>(arg.size())));
  d->ShowStatusArgs(kind, code, StatusDeviceNone, args);
}

void SetTrackTotal(TStatusDisplay* d, std::int32_t total) {
  if (d) d->SetTrackTotal(total);
}

void SetTotal(TStatusDisplay* d, std::int32_t total) {
  if (d) d->SetTotal(total);
}

void SetProgress(TStatusDisplay* d, std::int32_t track, std::int32_t total) {
  if (d) d->SetProgress(track, total);
}

bool IsCancelled(TStatusDisplay* d) { return d && d->IsCancelled(); }

bool AskYesNo(TStatusDisplay* d, const std::string& text, const std::string& caption, bool noDisplayAnswer) {
  if (!d) return noDisplayAnswer;
  // Any result other than Yes counts as No.
  return d->MessageBox(QString::fromUtf8(text.c_str()), QString::fromUtf8(caption.c_str()), kMbYesNo | kMbIconWarning) == kIdYes;
}

TMissingFileAnswer AskMissingFile(TStatusDisplay* d, const std::string& text) {
  if (!d) return TMissingFileAnswer::Skip;
  const int answer = d->MessageBox(QString::fromUtf8((text + kMissingFileButtons).c_str()),
                                   QString::fromUtf8(orv::project::kMissingFileCaption),
                                   kMbYesNoCancel | kMbIconWarning | kMbDefButton3);
  if (answer == kIdYes) return TMissingFileAnswer::Delete;
  if (answer == kIdNo) return TMissingFileAnswer::Skip;
  // Any id besides Yes and No ends up here, so an unexpected result never deletes an entry.
  return TMissingFileAnswer::Cancel;
}

TLongNameAnswer AskLongName(TStatusDisplay* d, const std::string& text) {
  if (!d) return TLongNameAnswer::Cut;
  const int answer = d->MessageBox(QString::fromUtf8((text + kLongNameButtons).c_str()), QStringLiteral("Long file name"),
                                   kMbYesNoCancel | kMbIconWarning);
  if (answer == kIdYes) return TLongNameAnswer::Cut;
  // No does not refuse the cut; it extends it to all names.
  if (answer == kIdNo) return TLongNameAnswer::CutAll;
  return TLongNameAnswer::Cancel;
}

void LogWarning(TStatusDisplay* d, const std::string& text) {
  if (d) d->SetText(skWarning, sfLog, QString::fromUtf8(text.c_str()));
}

}  // namespace orv::datatrack::display
