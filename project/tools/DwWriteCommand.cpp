// `dwtool write`: a project file written to recorders through the program's WriteDisc, with the
// data track creator registered as the program registers it at start.
#include "project/datatrack/DataTrackRegistration.h"
#include "project/jobs/DwWrite.h"
#include "project/tools/DwCommands.h"

namespace orv::dwtool {

int CmdWrite(const std::vector<std::string>& args, std::ostream& /*out*/, std::ostream& /*err*/) {
  orv::datatrack::RegisterDataTrackCreator();
  return RunWriteCommand(args);
}

}  // namespace orv::dwtool
