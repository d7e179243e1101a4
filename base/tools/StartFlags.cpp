#include "base/tools/StartFlags.h"

#include <strings.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// Qt's notes that are no news to the user: the offscreen platform's for every window of fixed
// size, and the multimedia backend's, said on every start (FFmpeg's codec list being read; no
// PulseAudio server to connect to, where the devices lists then hold what ALSA offers).
const char* const kChatter[] = {"This plugin does not support ", ">>>> listing codecs",
                                "PulseAudioService: pa_context_connect() failed"};
// The video backend's search for a hardware decoder, some ten debug lines on every video played
// (indented below its first line): software decoding plays the same.
const char* const kDecoderProbe[] = {"Checking HW acceleration for decoder", "Checking HW context:",
                                     "Using above hw context.", "Could not create hw context:",
                                     "No HW accelerators found"};

void DropPlatformChatter(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  for (const char* chatter : kChatter)
    if (text.startsWith(QLatin1String(chatter))) return;
  if (type == QtDebugMsg) {
    const QString line = text.trimmed();
    for (const char* probe : kDecoderProbe)
      if (line.startsWith(QLatin1String(probe))) return;
  }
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

// --- window programs --------------------------------------------------------------------------

namespace {

// Qt's own options (QGuiApplication, QApplication, the X11 plugin), without their leading "-"
// (Qt takes "--name" too); those of the first list take the next word as their value, unless
// written "-name=value".
const char* const kQtValueOptions[] = {"platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger",
                                       "qwindowgeometry", "qwindowicon", "qwindowtitle", "session", "display",
                                       "geometry", "title", "name", "visual", "style", "stylesheet", "ncols", "cmap",
                                       "im", "dialogs"};
const char* const kQtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

bool IsOneOf(const std::string& word, const char* const* begin, const char* const* end) {
  for (const char* const* w = begin; w != end; ++w)
    if (word == *w) return true;
  return false;
}

bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

}  // namespace

int RefuseUnknownArguments(int argc, const char* const* argv, const char* program,
                           std::initializer_list<const char*> switches, TStartFiles files) {
  bool slashSwitches = false;
  for (const char* s : switches) slashSwitches = slashSwitches || s[0] == '/';
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    bool known = false;
    for (const char* s : switches) known = known || ::strcasecmp(word.c_str(), s) == 0;
    if (known) continue;
    struct stat st {};
    const bool exists = ::stat(word.c_str(), &st) == 0;
    if (word.size() >= 2 && word[0] == '-' && !exists) {
      std::string option = word.substr(word[1] == '-' ? 2 : 1);
      const std::size_t equals = option.find('=');
      const bool valueGiven = equals != std::string::npos;
      if (valueGiven) option.resize(equals);
      if (IsOneOf(option, std::begin(kQtValueOptions), std::end(kQtValueOptions))) {
        if (!valueGiven) ++i;  // its value
        continue;
      }
      if (!valueGiven && IsOneOf(option, std::begin(kQtFlagOptions), std::end(kQtFlagOptions))) continue;
      std::fprintf(stderr, "%s: unknown option \"%s\" (%s --help lists the options)\n", program, word.c_str(), program);
      return 2;
    }
    // "/word" is a switch where the program has such, unless it names a file or looks like a
    // file's name ("/x.vcd", "/folder/x").
    if (slashSwitches && word.size() >= 2 && word[0] == '/' && word.find('/', 1) == std::string::npos &&
        word.find('.') == std::string::npos && !exists) {
      std::fprintf(stderr, "%s: unknown option \"%s\" (%s --help lists the options)\n", program, word.c_str(), program);
      return 2;
    }
    switch (files) {
      case TStartFiles::None:
        std::fprintf(stderr, "%s: \"%s\" is not used: %s takes no file (%s --help lists the options)\n", program,
                     word.c_str(), program, program);
        return 2;
      case TStartFiles::ProjectSaidHere:
        if (!exists)
          std::fprintf(stderr, "%s: no project opened: \"%s\" does not exist\n", program, word.c_str());
        else if (!S_ISREG(st.st_mode))
          std::fprintf(stderr, "%s: no project opened: \"%s\" is no file\n", program, word.c_str());
        break;
      case TStartFiles::Project:
        break;
    }
  }
  return -1;
}

namespace {

void SayNoDisplay(const char* program, const std::string& why, const char* withoutOne) {
  std::fprintf(stderr, "%s: needs a display: %s; %s\n", program, why.c_str(), withoutOne);
  std::fflush(stderr);
}

std::string gWatchProgram, gWatchWithoutOne;
QtMessageHandler gBeforeWatch = nullptr;
struct THeldMessage {
  QtMsgType Type;
  QByteArray File, Function, Category;
  int Line;
  QString Text;
};
std::vector<THeldMessage> gHeld;

void PassOn(QtMessageHandler handler, QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (handler)
    handler(type, context, text);
  else
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

void WatchDisplay(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin"))) {
    std::string why = "the window system could not be reached";
    if (Set("WAYLAND_DISPLAY") && !Set("DISPLAY"))
      why = std::string("the Wayland display \"") + std::getenv("WAYLAND_DISPLAY") + "\" does not answer";
    else if (Set("DISPLAY"))
      why = std::string("the display \"") + std::getenv("DISPLAY") + "\" does not answer";
    SayNoDisplay(gWatchProgram.c_str(), why, gWatchWithoutOne.c_str());
    std::_Exit(1);
  }
  // The platform plugin's notes of a failed connection are no news after the line above; they
  // wait until the application object stands.
  if (context.category != nullptr && std::strncmp(context.category, "qt.qpa", 6) == 0) {
    gHeld.push_back({type, context.file, context.function, context.category, context.line, text});
    return;
  }
  PassOn(gBeforeWatch, type, context, text);
}

}  // namespace

bool CanReachDisplay(const char* program, const char* withoutOne) {
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  const std::string platforms = chosen ? chosen : "";
  std::string why;
  if (platforms.empty()) {
    if (Set("DISPLAY") || Set("WAYLAND_DISPLAY")) return true;
    why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
  } else {
    // A list of window systems ("wayland;xcb"), each with its options after ":". Only X needs a
    // variable Qt has no default for; the others find their own or need no screen (offscreen).
    std::size_t at = 0;
    while (at <= platforms.size()) {
      std::size_t end = platforms.find(';', at);
      if (end == std::string::npos) end = platforms.size();
      const std::string name = platforms.substr(at, std::min(end, platforms.find(':', at)) - at);
      if (!name.empty() && (name != "xcb" || Set("DISPLAY"))) return true;
      at = end + 1;
    }
    why = "QT_QPA_PLATFORM=" + platforms + " needs DISPLAY, which is not set";
  }
  SayNoDisplay(program, why, withoutOne);
  return false;
}

void BeginDisplayWatch(const char* program, const char* withoutOne) {
  gWatchProgram = program;
  gWatchWithoutOne = withoutOne;
  gHeld.clear();
  gBeforeWatch = qInstallMessageHandler(WatchDisplay);
}

void EndDisplayWatch() {
  qInstallMessageHandler(gBeforeWatch);
  std::vector<THeldMessage> held;
  held.swap(gHeld);
  for (const THeldMessage& m : held) {
    const QMessageLogContext context(m.File.constData(), m.Line, m.Function.constData(), m.Category.constData());
    PassOn(gBeforeWatch, m.Type, context, m.Text);
  }
}
