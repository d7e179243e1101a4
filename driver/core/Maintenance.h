// Whole-volume maintenance the control interface asks for on the driver's own records: check and
// repair of a damaged volume and defragmenting a rewritable volume's files. The erase and the
// physical format of a served drive's medium go through its Volume (driver/front/Erase.h).
#pragma once

#include <cstdint>

#include "driver/records/ControlRecords.h"
#include "driver/records/Records.h"

namespace orv::driver {

inline constexpr NTSTATUS STATUS_REQUEST_ABORTED = nt::St(0xC0000240);

// Result values of the repair record's areas.
enum RepairResult : uint8_t { RepairOkay = 0, RepairRepaired = 1, RepairDefect = 2, RepairNotChecked = 3,
                              RepairAborted = 4 };

// The repair request on a mounted volume (the caller holds the global resource): fills the
// record's result bytes and answers the request error. A volume not marked damaged is left alone
// and every area reads "not checked"; in a drive that cannot write it the request is refused
// (the refusal status: media write protected).
uint8_t RepairMountedVolume(IRP_CONTEXT* ctx, VCB& vcb, RepairVolumeRecord& record);

// The repair request on a drive without a mounted volume: a write-once volume whose last
// allocation table does not read (the mount refuses it) is rebuilt from the newest table of its
// open session that reads whole. REQ_UNKNOWN when the medium holds no write-once volume.
uint8_t RepairWriteOnceMedium(IRP_CONTEXT* ctx, nt::DeviceObject* target, RepairVolumeRecord& record);

// The newest allocation table of an open write-once session that reads whole, searched for as the
// repair searches (no progress is posted): 0 and its block in *found, else UDF_NO_VAT.
NTSTATUS FindNewestTable(IRP_CONTEXT* ctx, VCB& vcb, uint32_t* found);

// Whether the last mount of a drive refused a damaged write-once volume that a repair may
// rebuild (set by the mount, cleared by a repair that rebuilt it).
void NoteRepairOffer(uint8_t drive, bool offered);
bool RepairOffered(uint8_t drive);
// A mount refused the damaged volume of the medium known by its media changes and serial: true
// when its repair is to be offered now. One offer per medium: not again while the same medium
// stays in the drive once a listener that hears the offer was there (`listened`), so the
// accesses that mount it again meanwhile ask nothing more; a medium changed is offered anew.
bool RepairOfferDue(uint8_t drive, uint32_t mediaChanges, uint32_t serial, bool listened);

// Rewrites every fragmented file of a mounted rewritable volume into one run (the caller holds
// the global resource). STATUS_REQUEST_ABORTED when cancelled; the volume is committed in every
// case once a file was touched.
NTSTATUS DefragmentFiles(IRP_CONTEXT* ctx, VCB& vcb);

// The drive index of a volume (0 = A:).
uint8_t DriveIndexOfVolume(const VCB& vcb);

}  // namespace orv::driver
