#include "base/tools/StartFlags.h"

#include <strings.h>

#include <QtGlobal>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool StartedHidden = false;
std::uint32_t ExtraBoxFlags = 0;

void InitStartFlags(int argc, const char* const* argv, bool startedByAutomation) {
  StartedHidden = startedByAutomation || (argc > 1 && ::strcasecmp(argv[1], "/DDE") == 0);
  ExtraBoxFlags = StartedHidden ? 0x51000u : 0u;
}

bool PrintUsageWhenAsked(int argc, const char* const* argv, const char* usage) {
  if (argc != 2 || (std::strcmp(argv[1], "--help") != 0 && std::strcmp(argv[1], "-h") != 0)) return false;
  std::fputs(usage, stdout);
  return true;
}

bool UseOffscreenForHiddenStart(int argc, const char* const* argv) {
  if (argc < 2) return false;
  const char* first = argv[1];
  if (::strcasecmp(first, "/Automation") != 0 && ::strcasecmp(first, "/Embedding") != 0 &&
      ::strcasecmp(first, "-Embedding") != 0 && ::strcasecmp(first, "/DDE") != 0)
    return false;
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  // Whoever reads the output of a hidden start hears nothing of the windows nobody sees.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && std::strcmp(platform, "offscreen") == 0) QuietPlatformChatter();
  if (set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY")) return false;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QuietPlatformChatter();
  return true;
}

namespace {
QtMessageHandler gChattyHandler = nullptr;
bool gQuiet = false;

void DropPlatformChatter(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.startsWith(QLatin1String("This plugin does not support "))) return;
  if (gChattyHandler)
    gChattyHandler(type, context, text);
  else
    qt_message_output(type, context, text);
}
}  // namespace

void QuietPlatformChatter() {
  if (gQuiet) return;
  gQuiet = true;
  gChattyHandler = qInstallMessageHandler(DropPlatformChatter);
}
