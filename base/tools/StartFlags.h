// How the program was started, set once by the program's start-up and read by the jobs: a
// program started for automation or DDE runs hidden, and the question boxes of its jobs stay on
// top of other windows.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>

// True when the program was started by the automation system or with "/DDE" as first parameter.
extern bool StartedHidden;
// 0 normally, $51000 when started hidden; question boxes of writing jobs add it to their flags.
extern std::uint32_t ExtraBoxFlags;
// Sets both from the command line (Argv[1] compared without regard to case) and the automation
// start.
void InitStartFlags(int argc, const char* const* argv, bool startedByAutomation);

// "--help" or "-h" as the only argument: Usage is printed on standard output and true returned
// (the program then ends with 0 before it makes anything).
bool PrintUsageWhenAsked(int argc, const char* const* argv, const char* usage);

// A hidden start ("/Automation", "/Embedding", "/DDE") shows no window, so it needs no display: with
// neither an X nor a Wayland display, and no window system chosen by QT_QPA_PLATFORM, the
// offscreen one is chosen before the application object is made (the session bus may start the
// program on a machine without a screen). True when it was chosen.
bool UseOffscreenForHiddenStart(int argc, const char* const* argv);

// Drops Qt's notes that are no news to a user of a command line, a hidden start or a window: the
// window system plugin's ("This plugin does not support propagateSizeHints()", said by the
// offscreen platform for every window of fixed size, "... raise()" and the like) and the
// multimedia backend's on every start (">>>> listing codecs", "PulseAudioService:
// pa_context_connect() failed"); every other message goes on as before.
void QuietPlatformChatter();

// --- window programs: what they check before they make their application object ---

// What a window program's command line may hold besides its switches.
enum class TStartFiles {
  None,            // no file at all: any other word is wrong usage
  Project,         // files, opened by the program, which says itself what it does not open
  ProjectSaidHere, // files: one that does not exist is said here on stderr (the start goes on)
};

// The command line of a window program before anything is made: an option that is neither one of
// Switches (compared without regard to case; words after a "/" count as switches only where the
// program has such) nor one of Qt's own (-platform, -style, ...), or a word where the program
// takes no file, is said in one line on stderr and 2 returned (wrong usage: the program ends with
// it). Otherwise -1: the start goes on.
int RefuseUnknownArguments(int argc, const char* const* argv, const char* program,
                           std::initializer_list<const char*> switches, TStartFiles files);

// Whether a window system can be reached as the environment names it (QT_QPA_PLATFORM, DISPLAY,
// WAYLAND_DISPLAY). Without one, the program says in one line on stderr that it needs a display
// and what serves without one (WithoutOne), and false is returned.
bool CanReachDisplay(const char* program, const char* withoutOne);
// While the application object is made: a display that is named but does not answer (Qt's
// platform plugin then ends the process with SIGABRT) is said in the same one line instead, and
// the program exits with 1. The platform plugin's own notes of such a failure are held back and
// passed on when the application object was made after all.
void BeginDisplayWatch(const char* program, const char* withoutOne);
void EndDisplayWatch();

// The application object of a window program (a QApplication or a descendant), or null when no
// display can be reached: that has then been said, and the program ends with 1.
template <class TApp>
std::unique_ptr<TApp> MakeWindowApplication(int& argc, char** argv, const char* program, const char* withoutOne) {
  if (!CanReachDisplay(program, withoutOne)) return nullptr;
  BeginDisplayWatch(program, withoutOne);
  auto app = std::make_unique<TApp>(argc, argv);
  EndDisplayWatch();
  return app;
}
