#include "project/datatrack/DisplayCalls.h"

#include "engine/StatusDisplay.h"

namespace orv::datatrack::display {

namespace {
constexpr unsigned kMbYesNo = 0x04, kMbIconWarning = 0x30;
constexpr int kIdYes = 6;
}  // namespace

void ShowStatus(TStatusDisplay* d, int kind, std::int32_t code) {
  if (d) d->ShowStatus(kind, code, StatusDeviceNone);
}

void ShowStatusArg(TStatusDisplay* d, int kind, std::int32_t code, const std::string& arg) {
  if (!d) return;
  TFormatArgs args;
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
  return d->MessageBox(QString::fromUtf8(text.c_str()), QString::fromUtf8(caption.c_str()), kMbYesNo | kMbIconWarning) == kIdYes;
}

void LogWarning(TStatusDisplay* d, const std::string& text) {
  if (d) d->SetText(skWarning, sfLog, QString::fromUtf8(text.c_str()));
}

}  // namespace orv::datatrack::display
