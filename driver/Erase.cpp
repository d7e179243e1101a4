// Erasing the medium of a served drive.
#include <cstring>

#include "driver/Device.h"
#include "driver/Driver.h"
#include "driver/Maintenance.h"

namespace orv::driver {

using namespace nt;

NTSTATUS EraseVolumeMedium(Volume& volume, bool quick, bool* erased, uint8_t driveStatus[14]) {
  *erased = false;
  std::memset(driveStatus, 0, 14);
  // The mounted volume goes first; none of its handles may be open.
  const NTSTATUS held = volume.DismountUnlessOpen();
  if (!NT_SUCCESS(held)) return held;
  DeviceObject* target = volume.LowerDevice();
  IRP_CONTEXT ctx;
  ctx.flags = IRPC_WAIT;
  MEDIA_INFO mi;
  if ((ProbeMedium(&ctx, mi, target) & 3) == 3) return STATUS_NO_MEDIA_IN_DEVICE;
  const uint16_t type = mi.record.MediaType();
  if (type != 2 && type != 3 && type != 49) return STATUS_SUCCESS;   // nothing to blank
  if (mi.volumeFlags & 0x10) return STATUS_MEDIA_WRITE_PROTECTED;
  uint32_t flag = quick ? 1 : 0;
  const NTSTATUS s = SendLowerRequest(&ctx, kelvor::IOCTL_BLANK_MEDIUM, target, &flag, 4, nullptr, 0, false);
  if (!NT_SUCCESS(s)) {
    GetDriveStatus(&ctx, target, driveStatus);
    return s;
  }
  *erased = true;
  return STATUS_SUCCESS;
}

uint8_t DriveIndexOfVolume(const VCB& vcb) { return vcb.deviceRecord.size() > 4 ? vcb.deviceRecord[4] : 0; }

}  // namespace orv::driver
