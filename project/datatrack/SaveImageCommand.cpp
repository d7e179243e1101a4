// The project side of image saving: the offered file name and the command-line subcommand.
#include <sys/stat.h>

#include <cstdio>
#include <ostream>

#include "base/tools/DWRUtil.h"
#include "project/DataTrack.h"
#include "project/VCD.h"
#include "project/datatrack/ImageSave.h"

namespace orv::datatrack {

// Builds the file name offered for an image and runs the command-line image save. The command
// settles everything cheap first: wrong usage and an existing regular file end it before the
// project is loaded. It then picks one data track from the loaded project and hands it to
// SaveImageToConsole, whose result and the cancel flag decide the exit code.
std::string DefaultImageName(const TTreeDataTrack& track) {
  std::string name = track.FVolumeLabel;
  if (name.empty()) {
    char text[16];
    // The precision pads to two digits, so track 3 with an empty label ends up as "Track03.ISO",
    // while track 12 needs no padding.
    std::snprintf(text, sizeof text, "Track%.2d", static_cast<int>(track.FTrackNumber));
    name = text;
  }
  return MakeValidFileName(name + ".ISO");
}

int RunSaveImageCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                        const std::atomic<bool>* cancel) {
  std::string project, image;
  int trackNumber = 0;
  bool skipMissing = false, force = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--skip-missing") {
      skipMissing = true;
    } else if (args[i] == "--force") {
      force = true;
    } else if (args[i] == "--track" && i + 1 < args.size()) {
      // The increment consumes the number, so the loop does not take it for a file name.
      trackNumber = std::atoi(args[++i].c_str());
    } else if (project.empty()) {
      project = args[i];
    } else if (image.empty()) {
      image = args[i];
    } else {
      // A third file name empties the project name, so the check after the loop answers it with
      // the usage text.
      project.clear();
      break;
    }
  }
  if (project.empty() || image.empty()) {
    err << "usage: dwtool save-image FILE.vcd OUT.iso [--track N] [--skip-missing] [--force]\n";
    return 2;
  }
  // An existing file is kept unless the user says --force; a pipe or a device is written into
  // and never replaced, so it needs no --force.
  if (struct stat existing {}; !force && ::stat(image.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    err << "dwtool save-image: \"" << image << "\" exists already; --force replaces it\n";
    return 1;
  }
  TTreeVCD vcd(project, false);
  orv::project::TFixedAnswers answers;
  vcd.SetQuestions(&answers);
  if (!vcd.LoadChildren()) {
    err << "dwtool save-image: " << answers.Errors << vcd.FReadOnlyReason << "\n";
    return 1;
  }
  TTreeDataTrack* track = nullptr;
  for (std::size_t i = 0; i < vcd.GetTrackCount(); ++i) {
    auto* t = dynamic_cast<TTreeDataTrack*>(vcd.GetTrack(i));
    // Zero accepts the first data track. With --track 2, a track 2 of another kind fails the cast
    // and is reported as missing.
    if (t && (trackNumber == 0 || t->FTrackNumber == trackNumber)) {
      track = t;
      break;
    }
  }
  if (!track) {
    err << "dwtool save-image: the project has no data track" << (trackNumber ? " with that number" : "") << "\n";
    return 1;
  }
  const bool ok = SaveImageToConsole(*track, image, err, TLayoutContext{}, skipMissing, cancel);
  if (ok) {
    out << "image: " << image << "\n";
    return 0;
  }
  // Looked at only after a failed save, so a cancel that comes too late to stop the image still
  // returns 0.
  if (cancel && *cancel) {
    err << "Operation Aborted.\n";
    return 26;
  }
  return 1;
}

}  // namespace orv::datatrack
