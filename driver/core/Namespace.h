// The routines that change the namespace of a mounted volume: new files and folders, overwrite,
// rename, delete (delete-on-close at the last cleanup), end of file and allocation, times and
// attributes, the volume label, byte-range locks for the driver's own callers, and shutdown.
// They change the in-memory tree and queue what changed for the metadata commit; the medium is
// written only by that commit and by the allocation routines.
#pragma once

#include <string_view>

#include "driver/records/Records.h"

namespace orv::driver {

// VcbState bits used here.
inline constexpr uint32_t VCB_STATE_SHUT_DOWN = 0x4;

// CCB flags.
inline constexpr uint32_t CCB_LAST_WRITE_SET = 0x20;
inline constexpr uint32_t CCB_LAST_ACCESS_SET = 0x40;
inline constexpr uint32_t CCB_CREATION_SET = 0x80;
inline constexpr uint32_t CCB_DELETE_ON_CLOSE = 0x200;
// Data was written through the handle, and the handle has not yet been told that the volume
// could not take it (see CommonFlushBuffers).
inline constexpr uint32_t CCB_WRITTEN_NOT_TOLD = 0x400;

// A change made through a handle that may write (its data, size or times) reaches the medium
// with a later commit: the handle hears at its next flush if the volume could not take it.
inline void NoteChangeThrough(const VCB& vcb, CCB* ccb, const nt::FileObject* fo) {
  if (!ccb || !fo || !fo->writeAccess) return;
  ccb->flags |= CCB_WRITTEN_NOT_TOLD;
  ccb->writtenAtCommit = vcb.commitsDone;
}

// FcbState bits.
inline constexpr uint32_t FCB_DELETE_PENDING = 0x2;
inline constexpr uint32_t FCB_TRUNCATE_ON_CLOSE = 0x4;
inline constexpr uint32_t FCB_TEMPORARY = 0x10;
// A file deleted with POSIX semantics while other handles held it: its name left its folder at
// once (the node, marked deleted, is kept under the root), its blocks are freed at the last
// cleanup.
inline constexpr uint32_t FCB_UNLINKED = 0x40;

// A name about to become an on-disc name: STATUS_OBJECT_NAME_INVALID for an empty name, "." or
// "..", a backslash, a wildcard (* ? < > ") or a control character; STATUS_NAME_TOO_LONG when it
// has more than 255 UTF-16 units or does not fit a file identifier (its compressed Unicode form,
// 8 bits a character when every character fits, else 16, is at most 255 bytes with the
// compression byte).
NTSTATUS CheckNewName(std::u16string_view name);

// Create's part that changes the volume. The caller holds the VCB exclusive.
NTSTATUS CreateNewFile(IRP_CONTEXT* ctx, nt::FileObject* fo, VCB& vcb, DIR_NODE& parent, std::u16string_view name,
                       const nt::IoStackLocation& sl);
NTSTATUS CreateNewDirectory(IRP_CONTEXT* ctx, nt::FileObject* fo, VCB& vcb, DIR_NODE& parent,
                            std::u16string_view name, const nt::IoStackLocation& sl);
// Overwrite or supersede of a file that `fo` was just bound to (FILE_OPENED → FILE_OVERWRITTEN).
NTSTATUS OverwriteFile(IRP_CONTEXT* ctx, nt::FileObject* fo, FCB& fcb, const nt::IoStackLocation& sl,
                       uint32_t disposition);

// The last cleanup of a file or folder whose delete is pending: the node leaves its parent and
// its blocks are freed. The caller holds the VCB and the FCB exclusive.
void DeleteNodeAtCleanup(IRP_CONTEXT* ctx, VCB& vcb, FCB& fcb);
// The cleanup of a file handle: times, size and the cut of an overwritten file.
void RecordFileAtCleanup(IRP_CONTEXT* ctx, VCB& vcb, FCB& fcb, CCB& ccb, nt::FileObject* fo, bool lastHandle);

// True when a folder holds nothing but its dot entries and deleted nodes.
bool FolderIsEmpty(const DIR_NODE& folder);

NTSTATUS CommonSetInformation(IRP_CONTEXT* ctx, nt::Irp* irp);
NTSTATUS CommonSetVolumeInformation(IRP_CONTEXT* ctx, nt::Irp* irp);
NTSTATUS CommonLockControl(IRP_CONTEXT* ctx, nt::Irp* irp);
NTSTATUS CommonShutdown(IRP_CONTEXT* ctx, nt::Irp* irp);

// Volume lock and unlock of a handle (none: the system's own, e.g. a removal request). The lock
// writes back what is pending and runs the queued closes first; it fails with
// STATUS_ACCESS_DENIED while other handles are open.
NTSTATUS LockVolumeForHandle(IRP_CONTEXT* ctx, VCB& vcb, nt::FileObject* fo);
NTSTATUS UnlockVolumeForHandle(IRP_CONTEXT* ctx, VCB& vcb, nt::FileObject* fo);
// metadataFlags bit: the label goes into the volume descriptors at the next commit.
inline constexpr uint32_t kMetaLabel = 0x2;
// Writes the label into the primary, implementation-use and logical volume descriptors of both
// volume descriptor sequences (each identifier cut at a character boundary), so that every
// reader shows it, not only this driver, which reads it from the file set. Called by the commit.
NTSTATUS WriteLabelDescriptors(IRP_CONTEXT* ctx, VCB& vcb);

// The file-system control user requests besides dismount and the mounted check.
NTSTATUS UserFsRequest(IRP_CONTEXT* ctx, nt::Irp* irp);
NTSTATUS CommonDeviceControl(IRP_CONTEXT* ctx, nt::Irp* irp);
// Plug and Play on a volume device: query-remove (the volume locked, so nothing open or
// pending), remove (written back, background format stopped), surprise removal, cancel.
NTSTATUS CommonPnp(IRP_CONTEXT* ctx, nt::Irp* irp);

}  // namespace orv::driver
