// `dwtool save-image`: the data track of a project file saved as an image file.
#include "base/tools/SignalCancel.h"
#include "project/datatrack/ImageSave.h"
#include "project/tools/DwCommands.h"

namespace orv::dwtool {

int CmdSaveImage(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Ctrl-C and SIGTERM cancel the save: the partial image is removed, the exit code is 26.
  orv::tools::TSignalCancel signalCancel;
  return orv::datatrack::RunSaveImageCommand(args, out, err, &signalCancel.Signalled());
}

}  // namespace orv::dwtool
