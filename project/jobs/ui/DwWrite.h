// `dwtool write`: writes a project file to virtual (or real) recorders from the command line.
//
//   dwtool write FILE.vcd --to LETTER[,LETTER...] [--simulate|--simulate-then-write] [--verify]
//
// Runs WriteDisc with those settings, answers every question with its default button (printing
// question and answer to standard error; a Retry default is answered as the box's Cancel, since
// nobody can change the disc), prints the writing summary and one outcome line per recorder to
// standard output and exits with the job's return value (0 success, 16 failure, 26 cancelled,
// then "Operation Aborted." on standard error); 2 for wrong usage (a drive named twice
// included), 1 when no job started. A job that ended because the disc in the recorder would not
// do (a request for another disc answered Cancel) exits kExitNoDisc, kExitDiscTooSmall or
// kExitDiscNotWritable and says why; a disc in an open tray is loaded first, and a tray the
// drive could not close exits kExitNoDisc saying so. A job that failed because no disc in the
// recorders can take the project's tracks (a DVD for an audio project) exits
// kExitDiscNotWritable. --simulate says that nothing was written. SIGINT and SIGTERM cancel the
// job through its own cancel path: every later question is answered as a closed box; a cancel
// before the writing pass (the simulation's end included) leaves the disc untouched. The outcome
// lines are printed once: in the writing log when it is shown, else on their own. A --verify the
// project's kind leaves out, a track whose file is missing (--skip-missing covers the files of a
// data track only) and a CD-Extra project with audio tracks (one session) are said.
#pragma once

#include <string>
#include <vector>

// Exit codes of a job that needed another disc.
constexpr int kExitNoDisc = 3;
constexpr int kExitDiscTooSmall = 4;
constexpr int kExitDiscNotWritable = 5;

// args: the arguments after "write".
int RunWriteCommand(const std::vector<std::string>& args);
// argv[0] is "write" (or the program), the rest as above.
int RunWriteCommand(int argc, char** argv);
