/*
 * Gathers helpers for timing, short file names, drive-ready loops, message boxes and time
 * comparison. Messages go through two replaceable callbacks shared under one lock, and the drive
 * loops reach the user through the retry one. The timing counters are atomics, reset before an
 * operation and read for its report. Level 1 names are cleaned and cut first, then pass through
 * the numbered shortening.
 */
#include "base/tools/DWRUtil.h"

#include <algorithm>

#include <QString>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "base/tools/PathUtil.h"
#include "base/tools/Tools.h"

namespace {

std::mutex gHookLock;
TErrorBoxHook gErrorBox;
TRetryCancelBoxHook gRetryCancelBox;

std::atomic<int> gProcessedFiles{0};
std::atomic<std::int64_t> gTimingStart{0};

std::int64_t NowMs() {
  // The steady clock does not jump when the system time is set; only differences of its values
  // have a meaning.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void ShowError(const std::string& text) {
  // The hook is copied under the lock and called after its release: a box may stay open long, and
  // a hook that installs another hook would otherwise deadlock on this non-recursive mutex.
  TErrorBoxHook hook;
  {
    std::lock_guard<std::mutex> lock(gHookLock);
    hook = gErrorBox;
  }
  if (hook) {
    hook(text);
  } else {
    std::cerr << text << std::endl;
  }
}

bool AskRetry(const std::string& text) {
  TRetryCancelBoxHook hook;
  {
    std::lock_guard<std::mutex> lock(gHookLock);
    hook = gRetryCancelBox;
  }
  return hook ? hook(text) : false;
}

std::string NotReadyText(const std::string& deviceName) { return "The device \"" + deviceName + "\" is not ready."; }

// A dot passes, and so does a-z: IsUpperShortName tests for that itself, and MakeISOLevel1Name
// converts to upper case first.
bool InvalidShortChar(char32_t c) {
  return c < 32 || c == U' ' || c == U'"' || c == U'*' || c == U'/' || c == U':' || c == U'<' || c == U'>' ||
         c == U'?' || c == U'\\' || c == U'|';
}

}  // namespace

void SetErrorBox(TErrorBoxHook hook) {
  std::lock_guard<std::mutex> lock(gHookLock);
  gErrorBox = std::move(hook);
}

void SetRetryCancelBox(TRetryCancelBoxHook hook) {
  std::lock_guard<std::mutex> lock(gHookLock);
  gRetryCancelBox = std::move(hook);
}

void DebugOutput(const std::string&) {}

std::int64_t CeilDiv64(std::int64_t a, std::int64_t b) { return DivCeil64(a, b); }

std::string MakeValidFileName(const std::string& text) { return RemoveInvalidFileNameChars(text); }

void StartTiming() {
  gProcessedFiles = 0;
  gTimingStart = NowMs();
}

void CountProcessedFile() { ++gProcessedFiles; }

std::string ReportTiming() {
  std::int64_t ms = NowMs() - gTimingStart;
  char text[256];
  // Hours are not wrapped at 24; 3,723,045 ms prints as 01:02:03:045.
  std::snprintf(text, sizeof text,
                "============================================\nTiming Results:\n%.2d:%.2d:%.2d:%.3d\nProcessed %d File(s).",
                static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
                static_cast<int>(ms % 1000), gProcessedFiles.load());
  DebugOutput(text);
  return text;
}

bool IsUpperShortName(const std::string& name) {
  std::u32string s = QString::fromStdString(name).toStdU32String();
  if (s.size() > 12) return false;
  for (char32_t c : s)
    if (InvalidShortChar(c) || (c >= U'a' && c <= U'z')) return false;
  return true;
}

namespace {

// MakeShortName on the characters of a name (bytes of an ASCII name, code points of others).
template <typename String>
String ShortNameForm(const String& name, const String& suffix) {
  // The extension starts at the last dot but the stem ends at the first, so A.B.C keeps A and .C
  // and loses the middle.
  const std::size_t lastDot = name.rfind('.');
  const String ext = lastDot == String::npos ? String() : name.substr(lastDot);
  const std::size_t firstDot = name.find('.');
  String stem;
  if (firstDot == String::npos) {
    stem = name.size() > 9 ? name.substr(0, 8) : name;
  } else {
    stem = name.substr(0, firstDot);
  }
  // The suffix takes its room from the stem: ABCDEFGH with ~12 becomes ABCDE~12. A suffix of eight
  // or more characters leaves no stem.
  if (stem.size() + suffix.size() > 8) stem.resize(suffix.size() >= 8 ? 0 : 8 - suffix.size());
  return stem + suffix + ext;
}

}  // namespace

std::string MakeShortName(const std::string& nameUtf8, int n) {
  if (n < 2) return nameUtf8;
  std::string suffix(1, '~');
  suffix += std::to_string(n);
  // In plain ASCII a byte is a character; other names are cut as code points so that no UTF-8
  // sequence is split.
  if (std::all_of(nameUtf8.begin(), nameUtf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; }))
    return ShortNameForm(nameUtf8, suffix);
  const std::u32string name = QString::fromStdString(nameUtf8).toStdU32String();
  const std::u32string wideSuffix(suffix.begin(), suffix.end());
  return QString::fromStdU32String(ShortNameForm(name, wideSuffix)).toStdString();
}

std::string MakeISOLevel1Name(const std::string& fileName, int n) {
  std::size_t slash = fileName.find_last_of("/\\");
  // Upper case comes before the cuts because it can lengthen a name (ß gives SS). With N 3, "my
  // long.name.jpeg" ends as MYLONG~3.JPE.
  QString part = QString::fromStdString(slash == std::string::npos ? fileName : fileName.substr(slash + 1)).toUpper();
  std::u32string clean;
  for (char32_t c : part.toStdU32String())
    if (!InvalidShortChar(c)) clean += c;
  std::size_t lastDot = clean.rfind(U'.');
  std::u32string ext = lastDot == std::u32string::npos ? std::u32string() : clean.substr(lastDot, 4);
  std::size_t firstDot = clean.find(U'.');
  std::u32string stem = clean.substr(0, std::min<std::size_t>(firstDot == std::u32string::npos ? clean.size() : firstDot, 8));
  return MakeShortName(QString::fromStdU32String(stem + ext).toStdString(), n);
}

int DeviceNotReadyRetry(const TGetDiskInfo& getDiskInfo, const std::string& deviceName) {
  int result = getDiskInfo(2);
  while (result == kDeviceNotReady) {
    if (!AskRetry(NotReadyText(deviceName))) return kDeviceNotReady;
    // A result other than not ready, an error included, ends the loop and goes to the caller.
    result = getDiskInfo(0);
  }
  return result;
}

bool WaitDeviceReady(const std::function<bool()>& isReady, const std::string& deviceName) {
  if (isReady()) return true;
  for (int i = 0; i < 2; ++i) {
    DelayMs(100);
    if (isReady()) return true;
  }
  do {
    if (!AskRetry(NotReadyText(deviceName))) return false;
  } while (!isReady());
  return true;
}

void ShowExceptionMessage(const std::exception& e) {
  if (IsSilentException(e)) return;
  if (const auto* ex = dynamic_cast<const Exception*>(&e)) {
    ShowError(ex->Message());
  } else {
    ShowError(e.what());
  }
}

std::string SectorsToMSFText(std::int32_t sectors) {
  char text[48];
  // 4500 sectors make a minute: 10000 gives 2 minutes, 13 seconds and 25 frames, 02:13:25.
  std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d", sectors / 4500, (sectors / 75) % 60, sectors % 75);
  return text;
}

std::string SectorsToMSText(std::int32_t sectors) { return SectorsToTimeText(sectors, false); }

std::string GetShortPath(const std::string& path) { return path; }

int CompareFileDateTimes(TDateTime a, TDateTime b) {
  auto fileTime = [](TDateTime t) {
    // Rounding to whole milliseconds first keeps a time stored a hair below a full second from
    // falling into the one before.
    std::int64_t seconds = static_cast<std::int64_t>(std::floor(std::llround(t * 86400000.0) / 1000.0));
    // Division truncates toward zero, so negative values are shifted to round down: -1 and -2 both
    // give -1, -3 gives -2.
    return seconds >= 0 ? seconds / 2 : (seconds - 1) / 2;
  };
  std::int64_t x = fileTime(a), y = fileTime(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

int CompareInt(std::int64_t a, std::int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

void DelayMs(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
