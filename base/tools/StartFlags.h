// How the program was started, set once by the program's start-up and read by the jobs: a
// program started for automation or DDE runs hidden, and the question boxes of its jobs stay on
// top of other windows.
#pragma once

#include <cstdint>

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

// Drops the window system plugin's notes that are no news to a user of a command line or of a
// hidden start ("This plugin does not support propagateSizeHints()", said by the offscreen
// platform for every window of fixed size, "... raise()" and the like); every other message goes
// on as before.
void QuietPlatformChatter();
