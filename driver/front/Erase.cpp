// Erasing the medium of a served drive.
#include <cstring>

#include "driver/front/Erase.h"

#include "driver/core/Device.h"
#include "driver/core/Driver.h"
#include "driver/front/Front.h"

namespace orv::driver {

using namespace nt;

NTSTATUS EraseVolumeMedium(Volume& volume, bool quick, bool* erased, uint8_t driveStatus[14]) {
  *erased = false;
  // Cleared before anything can fail, so a refusal that comes before the drive command leaves
  // zeros here.
  std::memset(driveStatus, 0, 14);
  // The mounted volume goes first; none of its handles may be open.
  IRP_CONTEXT ctx;
  MEDIA_INFO mi;
  const NTSTATUS probed = volume.DismountAndProbe(ctx, mi);
  if (!NT_SUCCESS(probed)) return probed;
  DeviceObject* target = volume.LowerDevice();
  const uint16_t type = mi.record.MediaType();
  // Tested before the protection, so a medium of another type answers success with *erased false
  // even when it is protected.
  if (type != 2 && type != 3 && type != 49) return STATUS_SUCCESS;   // nothing to blank
  if (ProtectedFromFormat(mi)) return STATUS_MEDIA_WRITE_PROTECTED;
  uint32_t flag = quick ? 1 : 0;
  const NTSTATUS s = SendLowerRequest(&ctx, kelvor::IOCTL_BLANK_MEDIUM, target, &flag, 4, nullptr, 0, false);
  if (!NT_SUCCESS(s)) {
    // Asked for at once, before another request can replace it. Its own result is dropped: the
    // caller gets the status of the failed blanking.
    GetDriveStatus(&ctx, target, driveStatus);
    return s;
  }
  *erased = true;
  return STATUS_SUCCESS;
}

NTSTATUS FormatVolumeMediumPhysically(Volume& volume, uint8_t options, bool* formatted, uint8_t driveStatus[14]) {
  *formatted = false;
  std::memset(driveStatus, 0, 14);
  // The volume goes first rather than staying mounted under the format: the format destroys
  // what it holds.
  IRP_CONTEXT ctx;
  MEDIA_INFO mi;
  const NTSTATUS probed = volume.DismountAndProbe(ctx, mi);
  if (!NT_SUCCESS(probed)) return probed;
  DeviceObject* target = volume.LowerDevice();
  if (ProtectedFromFormat(mi)) return STATUS_MEDIA_WRITE_PROTECTED;
  // LastBlock is an address, so one more makes it a count: a last block of 999 gives 1000 blocks.
  const uint32_t end = mi.record.U32(6) ? mi.record.U32(6) : mi.record.LastBlock() + 1;
  uint8_t type = 0;
  // The defaults ask for the whole medium in its own packet length; a case below changes only what
  // differs.
  uint32_t size = end, packet = mi.record.PacketLength(), flag = 0;
  switch (mi.record.MediaType()) {
    case 2:
    case 3: type = (options & 2) ? 16 : 0; break;
    case 33: type = 16; break;
    case 32: {
      type = (options & 4) ? 0 : 2;
      packet = mi.record.U32(78);
      // For this size alone the packet is capped: 4000 becomes 3648, 3000 stays.
      if (end == 2295072 && packet > 3648) packet = 3648;
      flag = 1;
      break;
    }
    case 49:
      if (options & 1) {
        type = 21;
        size = 4096;
      }
      break;
    default:
      return STATUS_SUCCESS;   // nothing to format physically
  }
  // Zeroed so that bytes not set below reach the drive as 0. Type, size and packet stand at the
  // offsets LayVolume uses.
  uint8_t cmd[256] = {};
  cmd[0] = 5;
  cmd[4] = type;
  std::memcpy(cmd + 8, &size, 4);
  std::memcpy(cmd + 12, &packet, 4);
  std::memcpy(cmd + 16, &flag, 4);
  const NTSTATUS s = ExecuteDriveCommand(&ctx, target, cmd);
  if (!NT_SUCCESS(s)) {
    GetDriveStatus(&ctx, target, driveStatus);
    return s;
  }
  *formatted = true;
  return STATUS_SUCCESS;
}

}  // namespace orv::driver
