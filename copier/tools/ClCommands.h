// `clcmd`, the copier's command line:
//   clcmd image LETTER OUT.cue [--precision low|standard|high|raw|raw96|rawsc] [--compress]
//                [--single-files] [--errors stop|ignore|copy] [--items FILE.cci] [--profile NAME]
//   clcmd copy LETTER|IN.cue --to LETTER[:SLOT][,...] [--via-disk] [--simulate-first]
//                [--copies N] [--verify] [--profile NAME] [--items FILE.cci]
//   clcmd erase LETTER [--yes]        (fast erase of a rewritable disc; --yes answers its
//                                     confirmation, whose default is No)
//   clcmd capacity LETTER             (the real capacity of a blank disc, by a simulated write)
//   clcmd profile list
//   clcmd profile show [NAME]
//   clcmd profile save NAME [--precision P] [--errors E] [--compress] [--via-disk] [--verify]
//                [--method tao|sao|dao|raw] [--close disc|session|open] [--error-seek [RANGE]]
//                [--retries N]
// A job's log goes to standard output, its questions (each with the answer it got: the default
// button; a Retry default is answered Cancel) and errors to standard error. The exit code is the
// job's status (0 success, 16 failure, 26 cancelled, 27 simulation failed, 32 a copy failed, 33
// verification differences); 1 when no job could start, 2 for wrong usage. SIGINT and SIGTERM
// cancel the job through its own cancel path (26); one that comes before the job has started
// ends the command cancelled (26) before it touches anything. Options given on the command line apply to
// this job only; "profile save" stores them.
#pragma once

#include <string>
#include <vector>

int RunClcmd(const std::vector<std::string>& args);

// Called first in main: SIGINT and SIGTERM wait (blocked) until RunClcmd takes them as a cancel
// of its command (or lets them end a command that has nothing to cancel), so a signal that comes
// while the program starts up is not lost and does not kill it half-way.
void HoldInterruptSignals();
