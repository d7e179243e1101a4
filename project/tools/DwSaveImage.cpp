// `dwtool save-image`: the data track of a project file saved as an image file.
#include "project/datatrack/ImageSave.h"
#include "project/tools/DwCommands.h"

namespace orv::dwtool {

int CmdSaveImage(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return orv::datatrack::RunSaveImageCommand(args, out, err);
}

}  // namespace orv::dwtool
