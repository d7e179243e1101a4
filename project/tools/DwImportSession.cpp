// `dwtool import-session`: the last data track of the disc in a drive imported into the
// project's data track, as the track's "Multi-Session..." action does; the project is saved.
#include <cctype>
#include <iostream>

#include "device/HardwareLibrary.h"
#include "project/ConsoleAnswers.h"
#include "project/DataTrack.h"
#include "project/VCD.h"
#include "project/datatrack/SessionImport.h"
#include "project/tools/DwCommands.h"

namespace orv::dwtool {

// Returns the letter in the case it was typed; "", "4" and "DE" all give 0. The cast matters
// because isalpha is undefined for a negative char.
char ParseDriveLetter(const std::string& value) {
  return value.size() == 1 && std::isalpha(static_cast<unsigned char>(value[0])) ? value[0] : 0;
}

// The library is loaded on first use only. On a null result the message is already written, so
// callers just return their exit code.
ComPtr<ICDRomDevice> OpenDriveOfLetter(char letter, const char* command, std::ostream& err) {
  if (!HardwareLibraryLoaded()) LoadHardwareLibrary(0, 1);
  ComPtr<ICDRomDevice> device = HardwareDeviceOfLetter(letter);
  if (!device) err << "dwtool " << command << ": there is no drive " << letter << "\n";
  return device;
}

int CmdImportSession(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string file, from;
  // A "--from" with nothing after it, an unknown option, an empty argument or a second file name
  // all fall through to the usage text.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--from" && i + 1 < args.size()) from = args[++i];
    else if (!args[i].empty() && args[i][0] != '-' && file.empty()) file = args[i];
    else {
      err << "usage: dwtool import-session FILE.vcd --from LETTER\n";
      return 2;
    }
  }
  // Without "--from" the text is empty and gives 0, so the check below covers a missing and a
  // malformed letter alike.
  const char letter = ParseDriveLetter(from);
  if (file.empty() || letter == 0) {
    err << "usage: dwtool import-session FILE.vcd --from LETTER\n";
    return 2;
  }
  TTreeVCD project(file, false);
  orv::project::TFixedAnswers answers;
  answers.Echo = &err;
  project.SetQuestions(&answers);
  // A load that returns true but left errors counts as failed too. Otherwise Save below could
  // replace the file with a partly read project.
  if (!project.LoadChildren() || !answers.Errors.empty()) {
    err << "dwtool import-session: " << file << " could not be read: " << answers.Errors << project.FReadOnlyReason
        << "\n";
    return 1;
  }
  TTreeDataTrack* track = project.GetDataTrack();
  if (!track) {
    err << "dwtool import-session: " << file << " has no data track\n";
    return 1;
  }
  // The project is checked before the drive is touched. A missing drive returns 2 like a usage
  // error, while trouble with the project or the disc returns 1.
  ComPtr<ICDRomDevice> device = OpenDriveOfLetter(letter, "import-session", err);
  if (!device) return 2;
  orv::hw::TTrackInfo record{};
  if (!orv::datatrack::LastDataTrack(device.Get(), record)) {
    err << "dwtool import-session: the disc in drive " << letter << " has no data track\n";
    return 1;
  }
  const auto result = orv::datatrack::ImportSession(*track, device.Get(), record, nullptr, false);
  // Saved before the errors are looked at, so the entries an import read before failing stay in
  // the project file, as the message below tells the user.
  project.Save();
  if (!answers.Errors.empty()) {
    err << "dwtool import-session: " << answers.Errors;
    if (result.Imported)
      err << "dwtool import-session: the entries read before the error are kept in " << file << "\n";
    return 1;
  }
  if (!result.Imported) {
    err << "dwtool import-session: nothing was imported\n";
    return 1;
  }
  out << "imported track " << int(record.TrackNumber) << " (session " << int(record.Session) << "): start "
      << result.Import.Start << " length " << result.Import.Length << " checksum " << result.Import.Checksum << ", "
      << (result.Joliet ? "Joliet" : "ISO 9660") << " names, " << result.Folders << " folders, " << result.Files
      << " files; the new session starts at " << track->FSessionStart << "\n";
  return 0;
}

}  // namespace orv::dwtool
