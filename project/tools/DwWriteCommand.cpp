// `dwtool write`: a project file written to recorders through the program's WriteDisc, with the
// track creators registered as the program registers them at start.
#include "project/jobs/DataTrackRegistration.h"
#include "project/jobs/CreateMediaTracks.h"
#include "project/jobs/ui/DwWrite.h"
#include "project/tools/DwCommands.h"

namespace orv::dwtool {

int CmdWrite(const std::vector<std::string>& args, std::ostream& /*out*/, std::ostream& /*err*/) {
  orv::datatrack::RegisterDataTrackCreator();
  orv::jobs::RegisterMediaTrackCreators();
  return RunWriteCommand(args);
}

}  // namespace orv::dwtool
