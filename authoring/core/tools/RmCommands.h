// rmcmd: the authoring core from the command line (projects, checks, control files and the
// hand-over to discwright), for scripts and tests.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace orv::rmcmd {

// Runs one command line (without the program name); the exit status.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// True for the commands that may draw (an album's pictures and screens, with fonts: new, create,
// write), which need a QGuiApplication; the others (convert, probe, check, dump, build, help) run
// under a QCoreApplication.
bool NeedsWindowSystem(const std::vector<std::string>& args);

}  // namespace orv::rmcmd
