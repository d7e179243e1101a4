/*
 * Decides which disc commands a chosen folder gets and passes the chosen one to the running
 * control centre. Initialize must come first: it finds the folder's mount and drive, asks the
 * device what its medium allows, and fixes the command offsets. The other TShellMenu methods read
 * those offsets, where -1 means that the item does not exist.
 */
#include "packetwriting/shell/ShellMenu.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/tools/PathUtil.h"
#include "packetwriting/QMDevice.h"
#include "packetwriting/QmTools.h"
#include "packetwriting/UdfMessage.h"
#include "platform/win/InstanceChannel.h"

namespace orv::qm {

std::optional<TOrvqmMount> FindOrvqmMount(const std::string& path, const std::string& mountInfo) {
  const std::optional<TMountEntry> mount = MountOf(path, mountInfo);
  if (!mount || !IsOrvqmMount(*mount)) return std::nullopt;
  // The source reads "orvqm:<letter>", so index 6 is the letter after the six-character prefix:
  // "orvqm:E" gives 'E', drive index 4. IsOrvqmMount has to be tested before this access.
  return TOrvqmMount{mount->Point, mount->Source[6]};
}

std::optional<TOrvqmMount> FindOrvqmMount(const std::string& path) {
  const std::optional<TMountEntry> mount = MountOf(path);
  if (!mount || !IsOrvqmMount(*mount)) return std::nullopt;
  return TOrvqmMount{mount->Point, mount->Source[6]};
}

const char* RefusalText(TMenuRefusal r) {
  switch (r) {
    case TMenuRefusal::None: return "";
    case TMenuRefusal::ControlCentreNotRunning: return "the control centre (qmctrl) is not running";
    case TMenuRefusal::NotOneFolder: return "exactly one folder must be chosen";
    case TMenuRefusal::NotOnOrvqm: return "the folder is not on a disc that the packet-writing file system (orvqm) serves";
    case TMenuRefusal::DriveNotServed: return "the packet-writing file system (orvqm) does not answer for the drive";
  }
  return "";
}

// Constructor and destructor are defined here because the unique_ptr member needs the complete
// TQMDevice, which the header only declares.
TShellMenu::TShellMenu() = default;
TShellMenu::~TShellMenu() = default;

TMenuRefusal TShellMenu::Initialize(const std::vector<std::string>& paths) {
  // The results of an earlier selection are cleared before the first check, so a refused selection
  // offers no items.
  FDrive.reset();
  FFormatAllowed = FFinalizeAllowed = false;
  FFormatOffset = FFinalizeOffset = -1;
  if (!ControlCentreRuns()) return TMenuRefusal::ControlCentreNotRunning;
  if (paths.size() != 1) return TMenuRefusal::NotOneFolder;
  struct stat st{};
  // stat follows symbolic links, so a link to a folder is accepted; a path that cannot be read is
  // refused like a file.
  if (::stat(paths[0].c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return TMenuRefusal::NotOneFolder;
  const auto mount = FindOrvqmMount(paths[0]);
  if (!mount) return TMenuRefusal::NotOnOrvqm;
  FPath = paths[0];
  FDriveIndex = mount->DriveIndex();
  FDrive = TFileSysDriver::Instance().DeviceForDrive(FDriveIndex);
  if (!FDrive) return TMenuRefusal::DriveNotServed;
  FDrive->RefreshMedium(false);
  FFormatAllowed = FDrive->CanFormat();
  FFinalizeAllowed = FDrive->CanFinalize();
  // The gap is counted even without a format item: finalize gets offset 2 beside format, but 1
  // when it stands alone.
  int next = 0;
  if (FFormatAllowed) FFormatOffset = next++;
  ++next;   // one identifier stays unused
  if (FFinalizeAllowed) FFinalizeOffset = next++;
  return TMenuRefusal::None;
}

std::vector<TMenuItem> TShellMenu::QueryContextMenu(int* idsUsed) const {
  std::vector<TMenuItem> items;
  // Counts in step with Initialize, plus one unused identifier at the end: 4 with both items, 3
  // with finalize alone, 2 with a drive but no item, and 0 without a drive. Change both countings
  // together.
  int next = 0;
  if (FFormatOffset >= 0) {
    items.push_back({FFormatOffset, "format",
                     ProductName() + " " + (FDrive ? FDrive->MediumName() : "") + " &Format...",
                     *GetCommandString(FFormatOffset, TStringKind::HelpText)});
    ++next;
  }
  ++next;
  if (FFinalizeOffset >= 0) {
    items.push_back({FFinalizeOffset, "finalize", "Finalize...", *GetCommandString(FFinalizeOffset, TStringKind::HelpText)});
    ++next;
  }
  ++next;
  if (idsUsed) *idsUsed = (FFormatOffset >= 0 || FFinalizeOffset >= 0 || FDrive) ? next : 0;
  return items;
}

std::optional<std::string> TShellMenu::GetCommandString(int offset, TStringKind kind) const {
  // The test for offset >= 0 matters: an absent item is stored as -1, so without it a caller's -1
  // would match that item.
  const bool format = offset >= 0 && offset == FFormatOffset;
  const bool finalize = offset >= 0 && offset == FFinalizeOffset;
  switch (kind) {
    case TStringKind::Verb:
      if (format) return std::string("format");
      if (finalize) return std::string("finalize");
      return std::nullopt;
    case TStringKind::HelpText:
      if (format) return "Prepare the medium for " + ProductName();
      if (finalize) return std::string("Finalize the medium");
      return std::nullopt;
    // Validation has no text, so an empty string is returned for any offset; the yes or no comes
    // from Validate.
    case TStringKind::Validate:
    case TStringKind::Other:
      return std::string();
  }
  return std::nullopt;
}

bool TShellMenu::Validate(int offset) const {
  return offset >= 0 && (offset == FFormatOffset || offset == FFinalizeOffset);
}

// A known verb also yields -1 when its item is not offered for the medium.
int TShellMenu::OffsetOfVerb(const std::string& verb) const {
  if (verb == "format") return FFormatOffset;
  if (verb == "finalize") return FFinalizeOffset;
  return -1;
}

TShellMenu::TInvokeResult TShellMenu::InvokeCommand(int offset) const {
  if (offset < 0 || offset > 4 || !Validate(offset)) return TInvokeResult::NoSuchItem;
  // Finalizing from the menu uses the command that asks first. Format on drive E: is sent as
  // "UDFMessage 1 4".
  const uint32_t command = offset == FFormatOffset ? kUdfFormat : kUdfFinalizeAsk;
  const std::string message = EncodeUdfMessage({command, FDriveIndex});
  switch (TInstanceChannel::Send(QString::fromLatin1(kControlCentreMutex), QByteArray::fromStdString(message))) {
    case TInstanceChannel::TSendResult::Accepted: return TInvokeResult::Sent;
    case TInstanceChannel::TSendResult::Refused: return TInvokeResult::Refused;
    // The control centre may have ended since Initialize found it running, so the send can still
    // find no instance.
    case TInstanceChannel::TSendResult::NoInstance: return TInvokeResult::NoControlCentre;
  }
  return TInvokeResult::NoControlCentre;
}

}  // namespace orv::qm
