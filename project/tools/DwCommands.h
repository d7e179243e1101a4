// The subcommands of dwtool. Each takes its arguments (after the subcommand's name) and
// returns the exit code; errors go to Err.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"

namespace orv::dwtool {

struct TCommand {
  const char* Name;
  const char* Usage;
  std::function<int(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)> Run;
};

// The table the dispatcher uses; later subcommands (save-image, write) are added here.
const std::vector<TCommand>& Commands();

int CmdNew(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int CmdDump(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// save-image FILE.vcd OUT.iso [--track N]: the project's data track as an image file, through
// the program's image saving (DwSaveImage.cpp).
int CmdSaveImage(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// write FILE.vcd --to LETTER[,LETTER...] [--simulate|--simulate-then-write] [--verify]: the
// project written by WriteDisc; exits with the job's return value (DwWriteCommand.cpp).
int CmdWrite(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// import-session FILE.vcd --from LETTER: the last data track of the disc in the drive imported
// into the project's data track (DwImportSession.cpp).
int CmdImportSession(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// read-tracks LETTER --to DIR [--tracks N,..] [--mp3]: tracks of the disc read into files of
// DIR (DwReadTracks.cpp).
int CmdReadTracks(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The drive letter of a one-letter argument, else 0.
char ParseDriveLetter(const std::string& value);
// The drive of the letter with the hardware library loaded; empty (and a line on Err) when the
// device list has no such drive.
ComPtr<ICDRomDevice> OpenDriveOfLetter(char letter, const char* command, std::ostream& err);

// Parses "iso1,joliet,udf102" into file-system bits; raises std::invalid_argument.
unsigned ParseFileSystems(const std::string& list);

}  // namespace orv::dwtool
