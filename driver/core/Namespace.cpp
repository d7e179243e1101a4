#include "driver/core/Namespace.h"

#include <cstring>
#include <functional>
#include <optional>

#include "driver/core/Device.h"
#include "driver/core/Driver.h"
#include "driver/core/Storage.h"
#include "driver/udf/UdfPrimitives.h"
#include "driver/core/UdfRead.h"
#include "platform/discrecords/UdfRecords.h"

namespace orv::driver {

using namespace orv::nt;

namespace {

constexpr uint32_t FILE_NO_EA_KNOWLEDGE = 0x200;
constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr uint32_t FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr uint64_t FILE_CREATED = 2, FILE_SUPERSEDED = 0, FILE_OVERWRITTEN = 3;
constexpr uint32_t kKeptCreateAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                           FILE_ATTRIBUTE_ARCHIVE;
constexpr uint64_t k4GiB = 1ull << 32;
constexpr uint32_t FileRenameInformation = 10, FileDispositionInformation = 13, FileLinkInformation = 11,
                   FileAllocationInformation = 19, FileEndOfFileInformation = 20,
                   FileDispositionInformationEx = 64, FileRenameInformationEx = 65;
constexpr uint32_t FILE_DISPOSITION_DELETE = 0x1, FILE_DISPOSITION_POSIX_SEMANTICS = 0x2;
constexpr uint32_t FILE_RENAME_REPLACE_IF_EXISTS = 0x1, FILE_RENAME_POSIX_SEMANTICS = 0x2;

int64_t Get64(const uint8_t* p) { return static_cast<int64_t>(Le64(p)); }

void CountHandle(VCB& vcb, FCB& fcb, FileObject* fo) {
  ++vcb.vcbReference;
  ++vcb.openHandles;
  if (!fo->writeAccess && !fo->deleteAccess) ++vcb.readOnlyHandles;
  ++fcb.fcbReference;
  ++fcb.uncleanCount;
  if (fo->flags & FO_NO_INTERMEDIATE_BUFFERING) ++fcb.nonCachedHandles;
}

void UncountHandle(VCB& vcb, FCB& fcb, FileObject* fo) {
  --vcb.vcbReference;
  --vcb.openHandles;
  if (!fo->writeAccess && !fo->deleteAccess) --vcb.readOnlyHandles;
  --fcb.fcbReference;
  --fcb.uncleanCount;
  if (fo->flags & FO_NO_INTERMEDIATE_BUFFERING) --fcb.nonCachedHandles;
}

// The common first steps of both create routines.
NTSTATUS CheckCreate(VCB& vcb, const IoStackLocation& sl) {
  const uint32_t options = sl.create.options & 0xFFFFFF;
  if ((options & FILE_NO_EA_KNOWLEDGE) && sl.create.eaLength) return STATUS_ACCESS_DENIED;
  if ((options & FILE_DELETE_ON_CLOSE) && (sl.create.fileAttributes & FILE_ATTRIBUTE_READONLY))
    return STATUS_CANNOT_DELETE;
  // A blank medium is handed to the listeners for a format before the create is sent (the
  // daemon's blank-medium hand-over, driver/control/Control.h); one still blank here is refused at once.
  if (vcb.media.mediumFlags & 0x40) return STATUS_MEDIA_WRITE_PROTECTED;
  if (!IsVolumeWritable(vcb)) return STATUS_MEDIA_WRITE_PROTECTED;
  if (vcb.media.volumeFlags & VolumeFlag::kAnyDamage) return STATUS_DISK_CORRUPT_ERROR;
  return STATUS_SUCCESS;
}

// Takes a node out of its parent's children and frees it (a node without an FCB only).
void DropNode(DIR_NODE& node) {
  if (DIR_NODE* parent = node.parent) parent->children.Erase(&node);
}

// Deleted nodes stay in their folder while an FCB refers to them; those left behind by earlier
// deletes are freed when the folder changes again.
void SweepDeleted(DIR_NODE& folder) { folder.children.SweepDeleted(); }

void FillNewNode(VCB& vcb, DIR_NODE& parent, DIR_NODE& node) {
  const int64_t now = CurrentSystemTime();
  SetNodeTimes(node, now, now, now);
  node.uniqueId = NextUniqueId(vcb);
  node.depth = static_cast<uint16_t>(parent.depth + 1);
  node.parent = &parent;
  node.flags |= 0x70000;   // no allocation descriptor type chosen yet
}

bool IsInSubtree(const DIR_NODE* node, const DIR_NODE* root) {
  for (const DIR_NODE* n = node; n; n = n->parent)
    if (n == root) return true;
  return false;
}

void Rename(VCB& vcb, DIR_NODE& node, std::u16string name) {
  node.name = std::move(name);
  node.shortName = MakeShortName(node.name);
  node.nameHash = NameHash(node.name);
  node.shortNameHash = NameHash(node.shortName);
  if (node.parent) node.parent->children.Renamed(&node);
  (void)vcb;
}

std::u16string Upcase(std::u16string_view s) {
  std::u16string u(s);
  for (auto& c : u) c = UpcaseChar(c);
  return u;
}

}  // namespace

NTSTATUS CheckNewName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return STATUS_OBJECT_NAME_INVALID;
  bool wide = false;
  for (char16_t c : name) {
    if (c < 0x20 || c == u'\\' || c == u'/' || c == u'*' || c == u'?' || c == u'<' || c == u'>' || c == u'"')
      return STATUS_OBJECT_NAME_INVALID;
    if (c > 0xFF) wide = true;
  }
  if (name.size() > 255) return STATUS_NAME_TOO_LONG;
  if (1 + name.size() * (wide ? 2 : 1) > 255) return STATUS_NAME_TOO_LONG;
  return STATUS_SUCCESS;
}

bool FolderIsEmpty(const DIR_NODE& folder) {
  for (const auto& c : folder.children)
    if (!(c->flags & (NF_DELETED | NF_DOT))) return false;
  return true;
}

NTSTATUS CreateNewDirectory(IRP_CONTEXT* ctx, FileObject* fo, VCB& vcb, DIR_NODE& parent, std::u16string_view name,
                            const IoStackLocation& sl) {
  NTSTATUS s = CheckCreate(vcb, sl);
  if (!NT_SUCCESS(s)) return s;
  if (sl.create.fileAttributes & FILE_ATTRIBUTE_TEMPORARY) return STATUS_INVALID_PARAMETER;
  s = CheckNewName(name);
  if (!NT_SUCCESS(s)) return s;
  SweepDeleted(parent);
  auto owned = CreateFolderNode(vcb, std::u16string(name), true);
  DIR_NODE& node = *owned;
  FillNewNode(vcb, parent, node);
  node.flags = (node.flags & ~0xFFFFu) | NF_FOLDER | NF_ON_MEDIUM | NF_LOADED;
  for (auto& d : node.children) d->depth = static_cast<uint16_t>(node.depth + 1);
  s = BeginVolumeUpdate(ctx, vcb);
  if (!NT_SUCCESS(s)) return s;
  s = ReserveEntryBlock(vcb, node);   // the commit that places it must not run out of blocks
  if (!NT_SUCCESS(s)) return s;
  parent.children.push_back(std::move(owned));
  ++parent.linkCount;
  FCB* fcb = CreateFcb(ctx, vcb, node);
  const OpenShare share = OpenShare::From(sl.create.desiredAccess, sl.create.shareAccess);
  SetShareAccess(share, fcb->shareAccess);
  auto* ccb = new CCB;
  ccb->fcb = fcb;
  ccb->share = share;
  if (sl.create.options & FILE_DELETE_ON_CLOSE) ccb->flags |= CCB_DELETE_ON_CLOSE;
  SetFileObject(fo, UserDirectoryOpen, fcb, ccb);
  fo->sectionObjectPointers = &fcb->sections;
  CountHandle(vcb, *fcb, fo);
  ++vcb.numberOfFolders;
  AddNewFolder(vcb, &node);
  MarkNodeDirty(vcb, &node);
  MarkParentDirty(vcb, &node);
  ctx->irp->ioStatus.information = FILE_CREATED;
  return STATUS_SUCCESS;
}

NTSTATUS CreateNewFile(IRP_CONTEXT* ctx, FileObject* fo, VCB& vcb, DIR_NODE& parent, std::u16string_view name,
                       const IoStackLocation& sl) {
  NTSTATUS s = CheckCreate(vcb, sl);
  if (!NT_SUCCESS(s)) return s;
  s = CheckNewName(name);
  if (!NT_SUCCESS(s)) return s;
  SweepDeleted(parent);
  auto owned = CreateFileNode(vcb, std::u16string(name));
  DIR_NODE& node = *owned;
  FillNewNode(vcb, parent, node);
  node.attributes = sl.create.fileAttributes & kKeptCreateAttributes;
  // Real-time recordings of a DVD-RAM video recorder's folder.
  const uint16_t rev = vcb.media.udfRevision;
  const std::u16string& sn = node.shortName;
  if (vcb.media.record.MediaType() == 32 && (rev == 0x0200 || rev == 0x0201) && sn.size() >= 5 &&
      sn.compare(sn.size() - 4, 4, u".VRO") == 0 && parent.shortName == u"DVD_RTAV")
    node.flags |= NF_REALTIME;
  s = BeginVolumeUpdate(ctx, vcb);
  if (!NT_SUCCESS(s)) return s;
  s = ReserveEntryBlock(vcb, node);   // the commit that places it must not run out of blocks
  if (!NT_SUCCESS(s)) return s;
  parent.children.push_back(std::move(owned));
  FCB* fcb = CreateFcb(ctx, vcb, node);
  fcb->allocationSize = 0;
  bool extended = false;
  if (sl.create.allocationSize) {
    s = ExtendAllocation(ctx, *fcb, sl.create.allocationSize);
    extended = true;
  }
  CCB* ccb = nullptr;
  const OpenShare share = OpenShare::From(sl.create.desiredAccess, sl.create.shareAccess);
  if (NT_SUCCESS(s)) {
    SetShareAccess(share, fcb->shareAccess);
    ccb = new CCB;
    ccb->fcb = fcb;
    ccb->share = share;
    if (sl.create.options & FILE_DELETE_ON_CLOSE) ccb->flags |= CCB_DELETE_ON_CLOSE;
    SetFileObject(fo, UserFileOpen, fcb, ccb);
    fo->sectionObjectPointers = &fcb->sections;
    fo->flags |= FO_FILE_MODIFIED;
    CountHandle(vcb, *fcb, fo);
    ++vcb.numberOfFiles;
    MarkNodeDirty(vcb, &node);
    MarkParentDirty(vcb, &node);
  }
  if (!NT_SUCCESS(s)) {
    // A create that fails takes its node out of the parent again.
    if (extended) TruncateAllocation(ctx, *fcb, 0);
    if (ccb) {
      --vcb.numberOfFiles;
      UncountHandle(vcb, *fcb, fo);
      RemoveShareAccess(share, fcb->shareAccess);
      SetFileObject(fo, UnopenedFileObject, nullptr, nullptr);
      delete ccb;
    }
    DeleteFcb(fcb);
    ForgetPendingNode(vcb, &node);
    DropNode(node);
    return s;
  }
  ctx->irp->ioStatus.information = FILE_CREATED;
  return STATUS_SUCCESS;
}

NTSTATUS OverwriteFile(IRP_CONTEXT* ctx, FileObject* fo, FCB& fcb, const IoStackLocation& sl, uint32_t disposition) {
  VCB& vcb = *fcb.vcb;
  if ((sl.create.options & FILE_NO_EA_KNOWLEDGE) && sl.create.eaLength) return STATUS_ACCESS_DENIED;
  if (!IsVolumeWritable(vcb)) return STATUS_MEDIA_WRITE_PROTECTED;
  DIR_NODE& node = *fcb.node;
  if (node.attributes & FILE_ATTRIBUTE_READONLY) return STATUS_ACCESS_DENIED;
  ResourceGuard file(*fcb.resource, true);
  NTSTATUS s = BeginVolumeUpdate(ctx, vcb);
  if (!NT_SUCCESS(s)) return s;
  if (fcb.cacheMap) fcb.cacheMap->Purge();
  s = TruncateAllocation(ctx, fcb, 0);
  fcb.fileSize = fcb.validDataLength = 0;
  if (fcb.cacheMap) fcb.cacheMap->SetFileSize(0);
  if (NT_SUCCESS(s) && sl.create.allocationSize) s = ExtendAllocation(ctx, fcb, sl.create.allocationSize);
  if (!NT_SUCCESS(s)) return s;
  fcb.fcbState |= FCB_TRUNCATE_ON_CLOSE;
  node.fileSize = 0;
  if (disposition == FILE_SUPERSEDE)
    node.attributes = (sl.create.fileAttributes & kKeptCreateAttributes) | FILE_ATTRIBUTE_ARCHIVE;
  fo->flags |= FO_FILE_MODIFIED | FO_FILE_SIZE_CHANGED;
  MarkNodeDirty(vcb, &node);
  MarkParentDirty(vcb, &node);
  ctx->irp->ioStatus.information = disposition == FILE_SUPERSEDE ? FILE_SUPERSEDED : FILE_OVERWRITTEN;
  return STATUS_SUCCESS;
}

namespace {

// An empty folder leaves the volume: its entry and identifier blocks go back to the free space
// (after the next commit), it leaves the commit's work and the counts, and its parent is rewritten
// without it. The node itself stays for the caller to mark and drop.
void ForgetRemovedFolder(IRP_CONTEXT* ctx, VCB& vcb, DIR_NODE& folder) {
  if (vcb.numberOfFolders) --vcb.numberOfFolders;
  ReleaseNodeBlocks(ctx, vcb, folder);
  ForgetPendingNode(vcb, &folder);
  MarkParentDirty(vcb, &folder);
  if (folder.parent && folder.parent->linkCount > 2) --folder.parent->linkCount;
}

// A file's blocks (an unlinked folder's too) go back to the free space (after the next commit) and
// it leaves the commit's work.
void ReleaseFileBlocks(IRP_CONTEXT* ctx, VCB& vcb, FCB& fcb) {
  DIR_NODE* node = fcb.node;
  fcb.fileSize = fcb.validDataLength = fcb.allocationSize = 0;
  if (fcb.cacheMap) fcb.cacheMap->SetFileSize(0);
  try {
    if (!NT_SUCCESS(BeginVolumeUpdate(ctx, vcb))) return;
    ReleaseNodeBlocks(ctx, vcb, *node);
    ForgetPendingNode(vcb, node);
  } catch (const NtStatusError& e) {
    if (!IsNtstatusExpected(e.status())) throw;
  }
}

}  // namespace

void DeleteNodeAtCleanup(IRP_CONTEXT* ctx, VCB& vcb, FCB& fcb) {
  DIR_NODE* node = fcb.node;
  if (!node) return;
  if (node->flags & NF_DELETED) {
    // Unlinked while open: its name went then, its data (a folder's entry and identifiers) goes
    // with the last handle.
    if (fcb.fcbState & FCB_UNLINKED) {
      ReleaseFileBlocks(ctx, vcb, fcb);
      fcb.fcbState &= ~FCB_UNLINKED;
      node->icbBlock = 0xFFFFFFFF;
      node->fileSize = 0;
    }
    return;
  }
  DIR_NODE* parent = node->parent;
  if (!parent) return;   // the root stays
  if (node->IsFolder()) {
    if (EnsureFolderLoaded(ctx, vcb, *node) != 0 || !FolderIsEmpty(*node)) {
      fcb.fcbState &= ~FCB_DELETE_PENDING;
      return;
    }
    if (vcb.vcbCondition != 0) return;
    try {
      if (!NT_SUCCESS(BeginVolumeUpdate(ctx, vcb))) return;
      ForgetRemovedFolder(ctx, vcb, *node);
    } catch (const NtStatusError& e) {
      if (!IsNtstatusExpected(e.status())) throw;
    }
  } else {
    ReleaseFileBlocks(ctx, vcb, fcb);
    if (vcb.numberOfFiles) --vcb.numberOfFiles;
    MarkParentDirty(vcb, node);
  }
  node->flags |= NF_DELETED;
  if (node->parent) node->parent->children.NoteDeleted(node);
  node->icbBlock = 0xFFFFFFFF;
  node->fileSize = 0;
}

void RecordFileAtCleanup(IRP_CONTEXT* ctx, VCB& vcb, FCB& fcb, CCB& ccb, FileObject* fo, bool lastHandle) {
  DIR_NODE* node = fcb.node;
  if (!node) return;
  const int64_t now = CurrentSystemTime();
  const bool modified = fo->flags & FO_FILE_MODIFIED;
  const bool newWrite = modified && !(ccb.flags & CCB_LAST_WRITE_SET);
  bool newAccess = (newWrite || (fo->flags & FO_FILE_FAST_IO_READ)) && !(ccb.flags & CCB_LAST_ACCESS_SET);
  if (newAccess && RoundTimeToLocalDay(node->lastAccessTime) == RoundTimeToLocalDay(now)) newAccess = false;
  const bool writable = IsVolumeWritable(vcb);
  if (((fo->flags & FO_FILE_SIZE_CHANGED) || modified || newWrite || newAccess) && writable) {
    try {
      if (modified) node->attributes |= FILE_ATTRIBUTE_ARCHIVE;
      if (newWrite) node->lastWriteTime = now;
      if (newAccess) node->lastAccessTime = now;
      if (NT_SUCCESS(BeginVolumeUpdate(ctx, vcb))) {
        MarkParentDirty(vcb, node);
        MarkNodeDirty(vcb, node);
      }
    } catch (const NtStatusError& e) {
      if (!IsNtstatusExpected(e.status())) throw;
    }
  }
  if (lastHandle && (fcb.fcbState & FCB_TRUNCATE_ON_CLOSE)) {
    if (vcb.vcbCondition == 0 && writable) {
      if (fcb.validDataLength < fcb.fileSize) {
        fcb.fileSize = fcb.validDataLength;
        node->fileSize = fcb.fileSize;
      }
      TruncateAllocation(ctx, fcb, fcb.fileSize);
      MarkNodeDirty(vcb, node);
    }
    fcb.fcbState &= ~FCB_TRUNCATE_ON_CLOSE;
  }
}

namespace {

NTSTATUS SetBasic(IRP_CONTEXT* ctx, VCB& vcb, FCB& fcb, CCB& ccb, FileObject* fo, const uint8_t* buf, uint32_t length) {
  if (length < 40) return STATUS_INFO_LENGTH_MISMATCH;
  DIR_NODE& node = *fcb.node;
  const int64_t creation = Get64(buf), access = Get64(buf + 8), write = Get64(buf + 16);
  const uint32_t attributes = Le32(buf + 32);
  const bool folder = node.IsFolder();
  uint32_t newAttributes = node.attributes;
  if (attributes) {
    newAttributes = attributes & 0x7F;
    if (folder) {
      newAttributes |= FILE_ATTRIBUTE_DIRECTORY;
      if (attributes & FILE_ATTRIBUTE_TEMPORARY) return STATUS_INVALID_PARAMETER;
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      return STATUS_INVALID_PARAMETER;
    }
  }
  const bool anything = (creation != 0 && creation != -1) || (access != 0 && access != -1) ||
                        (write != 0 && write != -1) || attributes;
  if (anything && !IsVolumeWritable(vcb)) return STATUS_MEDIA_WRITE_PROTECTED;
  bool changed = false;
  if (creation != 0 && creation != -1) {
    node.creationTime = creation;
    ccb.flags |= CCB_CREATION_SET;
    changed = true;
  }
  if (access != 0 && access != -1) {
    node.lastAccessTime = access;
    ccb.flags |= CCB_LAST_ACCESS_SET;
    changed = true;
  }
  if (write != 0 && write != -1) {
    node.lastWriteTime = write;
    ccb.flags |= CCB_LAST_WRITE_SET;
    changed = true;
  }
  if (folder) SetNodeTimes(node, node.creationTime, node.lastAccessTime, node.lastWriteTime);
  if (attributes) {
    if (!folder) {
      if (attributes & FILE_ATTRIBUTE_TEMPORARY) {
        fcb.fcbState |= FCB_TEMPORARY;
        fo->flags |= FO_TEMPORARY_FILE;
      } else {
        fcb.fcbState &= ~FCB_TEMPORARY;
        fo->flags &= ~FO_TEMPORARY_FILE;
      }
    }
    changed |= newAttributes != node.attributes;
    node.attributes = newAttributes;
  }
  // A node unlinked while held keeps its new times and attributes for its handles only: no folder
  // names it, so no commit writes it.
  if (changed && !(node.flags & NF_DELETED) && NT_SUCCESS(BeginVolumeUpdate(ctx, vcb))) {
    MarkNodeDirty(vcb, &node);
    MarkParentDirty(vcb, &node);
    NoteChangeThrough(vcb, &ccb, fo);
  }
  return STATUS_SUCCESS;
}

NTSTATUS UnlinkOpenFile(IRP_CONTEXT* ctx, VCB& vcb, FCB& fcb);

// `exFlags`: the flags of a rename with the extended information (FILE_RENAME_*), whose
// replace flag takes the place of the request's; with POSIX semantics a file other handles hold
// is replaced too: it leaves its folder as a POSIX unlink takes it (UnlinkOpenFile), its handles
// keep its data until the last of them closes.
NTSTATUS RenameFile(IRP_CONTEXT* ctx, IoStackLocation& sl, VCB& vcb, FCB& fcb, const uint8_t* buf, uint32_t length,
                    std::optional<uint32_t> exFlags = std::nullopt) {
  if (!IsVolumeWritable(vcb)) return STATUS_MEDIA_WRITE_PROTECTED;
  DIR_NODE& node = *fcb.node;
  if (!node.parent) return STATUS_INVALID_PARAMETER;   // the root keeps its name
  DIR_NODE* target = nullptr;
  std::u16string newName;
  if (FileObject* tfo = sl.query.targetFileObject) {
    VCB* tv = nullptr;
    FCB* tf = nullptr;
    CCB* tc = nullptr;
    if (DecodeFileObject(tfo, &tv, &tf, &tc) != UserDirectoryOpen || tv != &vcb || !tf || !tf->node)
      return STATUS_INVALID_PARAMETER;
    target = tf->node;
    newName = tfo->fileName;
  } else {
    if (length < 20) return STATUS_INFO_LENGTH_MISMATCH;
    const uint32_t nameBytes = Le32(buf + 16);
    if (nameBytes > 509 || 20 + nameBytes > length) return STATUS_OBJECT_NAME_INVALID;
    target = node.parent;
    if (!target->fcb) return STATUS_INVALID_PARAMETER;
    newName.resize(nameBytes / 2);
    std::memcpy(newName.data(), buf + 20, newName.size() * 2);
  }
  const bool replace = exFlags ? (*exFlags & FILE_RENAME_REPLACE_IF_EXISTS) != 0
                               : sl.query.targetFileObject ? sl.query.replaceIfExists : buf[0] != 0;
  const bool posix = exFlags && (*exFlags & FILE_RENAME_POSIX_SEMANTICS);
  NTSTATUS s = CheckNewName(newName);
  if (!NT_SUCCESS(s)) return s;
  // A folder moved below itself would cut its subtree off the volume.
  if (node.IsFolder() && IsInSubtree(target, &node)) return STATUS_INVALID_PARAMETER;
  const bool move = target != node.parent;
  if (!move) {
    if (newName == node.name) return STATUS_SUCCESS;
  }
  const bool caseOnly = !move && Upcase(newName) == Upcase(node.name);
  DIR_NODE* existing = caseOnly ? nullptr : FindChild(ctx, vcb, *target, newName);
  if (existing == &node) existing = nullptr;   // its own short name
  if (existing) {
    if (!replace) return STATUS_OBJECT_NAME_COLLISION;
    if (posix) {
      // As POSIX renames: a folder takes the place of an empty folder, a file that of a file.
      if (existing->IsFolder() != node.IsFolder())
        return node.IsFolder() ? STATUS_NOT_A_DIRECTORY : STATUS_FILE_IS_A_DIRECTORY;
      if (existing->IsFolder()) {
        if (EnsureFolderLoaded(ctx, vcb, *existing) != 0) return STATUS_FILE_CORRUPT_ERROR;
        if (!FolderIsEmpty(*existing)) return STATUS_DIRECTORY_NOT_EMPTY;
      }
    } else if (existing->IsFolder()) {
      return STATUS_OBJECT_NAME_COLLISION;
    }
    if (!existing->IsFolder() && (existing->attributes & FILE_ATTRIBUTE_READONLY)) return STATUS_ACCESS_DENIED;
    if (existing->fcb && existing->fcb->uncleanCount && !posix) return STATUS_ACCESS_DENIED;
  }
  // The replaced file's handles read and write it while it leaves its folder (a replaced folder's
  // list it empty): taken as theirs.
  ResourceGuard replacedFile;
  FCB* replacedOpen = existing && existing->fcb && existing->fcb->uncleanCount ? existing->fcb : nullptr;
  if (replacedOpen) {
    if (!AcquireFcbExclusive(ctx, *replacedOpen)) return STATUS_SHARING_VIOLATION;
    replacedFile.Adopt(*replacedOpen->resource);
  }
  s = BeginVolumeUpdate(ctx, vcb);
  if (!NT_SUCCESS(s)) return s;
  // The new name grows the target folder that the commit rewrites: refused when it would leave
  // the commit no room.
  s = CountFolderRewrite(vcb, target, &newName, nullptr, true);
  if (!NT_SUCCESS(s)) return s;
  NoteNameGone(vcb, node.parent);
  if (replacedOpen) {
    s = UnlinkOpenFile(ctx, vcb, *replacedOpen);
    if (!NT_SUCCESS(s)) return s;
    replacedOpen->fcbState |= FCB_DELETE_PENDING;
  } else if (existing) {
    // The replaced file or empty folder goes as a delete does.
    if (existing->IsFolder()) {
      ForgetRemovedFolder(ctx, vcb, *existing);
    } else {
      ReleaseNodeBlocks(ctx, vcb, *existing);
      if (vcb.numberOfFiles) --vcb.numberOfFiles;
      ForgetPendingNode(vcb, existing);
    }
    existing->flags |= NF_DELETED;
    if (!existing->fcb)
      DropNode(*existing);
    else
      existing->parent->children.NoteDeleted(existing);
  }
  if (move) {
    DIR_NODE* old = node.parent;
    MarkParentDirty(vcb, &node);
    std::unique_ptr<DIR_NODE> owned = old->children.Take(&node);
    if (node.IsFolder() && old->linkCount > 2) --old->linkCount;
    node.parent = target;
    target->children.push_back(std::move(owned));
    if (node.IsFolder()) ++target->linkCount;
    // Depths below the moved node follow it (the folder write-back orders by depth).
    std::function<void(DIR_NODE&, uint16_t)> setDepth = [&](DIR_NODE& n, uint16_t d) {
      n.depth = d;
      for (auto& c : n.children) setDepth(*c, static_cast<uint16_t>(d + 1));
    };
    setDepth(node, static_cast<uint16_t>(target->depth + 1));
  }
  Rename(vcb, node, std::move(newName));
  MarkNodeDirty(vcb, &node);
  MarkParentDirty(vcb, &node);
  return STATUS_SUCCESS;
}

NTSTATUS SetDisposition(IRP_CONTEXT* ctx, VCB& vcb, FCB& fcb, FileObject* fo, const uint8_t* buf, uint32_t length) {
  if (length < 1) return STATUS_INFO_LENGTH_MISMATCH;
  (void)fo;
  if (!buf[0]) {
    // A file already unlinked has no name to keep: its delete stays.
    if (!(fcb.fcbState & FCB_UNLINKED)) fcb.fcbState &= ~FCB_DELETE_PENDING;
    return STATUS_SUCCESS;
  }
  DIR_NODE& node = *fcb.node;
  if (node.attributes & FILE_ATTRIBUTE_READONLY) return STATUS_CANNOT_DELETE;
  if (!IsVolumeWritable(vcb)) return STATUS_MEDIA_WRITE_PROTECTED;
  if (node.IsFolder()) {
    if (!node.parent) return STATUS_CANNOT_DELETE;
    if (EnsureFolderLoaded(ctx, vcb, node) != 0) return STATUS_FILE_CORRUPT_ERROR;
    if (!FolderIsEmpty(node)) return STATUS_DIRECTORY_NOT_EMPTY;
  }
  fcb.fcbState |= FCB_DELETE_PENDING;
  return STATUS_SUCCESS;
}

// A delete with POSIX semantics (a program's unlink or rmdir): a file or (empty) folder other
// handles still hold leaves its folder now, so that a listing no longer shows it, the folder can
// be removed and the name made again, while those handles read and write the file's data until
// the last of them closes, which frees its blocks (DeleteNodeAtCleanup); a folder's handles list
// it empty, and nothing is made in it (no name leads there). The node, marked deleted, is kept
// under the root, which is never removed: removing its folder frees no node a handle refers to.
// No commit names it again.
NTSTATUS UnlinkOpenFile(IRP_CONTEXT* ctx, VCB& vcb, FCB& fcb) {
  DIR_NODE& node = *fcb.node;
  DIR_NODE* root = vcb.root.get();
  const NTSTATUS s = BeginVolumeUpdate(ctx, vcb);
  if (!NT_SUCCESS(s)) return s;
  MarkParentDirty(vcb, &node);
  ForgetPendingNode(vcb, &node);
  if (node.IsFolder()) {
    if (vcb.numberOfFolders) --vcb.numberOfFolders;
    if (node.parent->linkCount > 2) --node.parent->linkCount;
  } else if (vcb.numberOfFiles) {
    --vcb.numberOfFiles;
  }
  node.flags |= NF_DELETED;
  if (node.parent != root) {
    std::unique_ptr<DIR_NODE> owned = node.parent->children.Take(&node);
    node.parent = root;
    node.depth = static_cast<uint16_t>(root->depth + 1);
    root->children.push_back(std::move(owned));
  }
  root->children.NoteDeleted(&node);
  fcb.fcbState |= FCB_UNLINKED;
  return STATUS_SUCCESS;
}

NTSTATUS SetDispositionEx(IRP_CONTEXT* ctx, VCB& vcb, FCB& fcb, FileObject* fo, const uint8_t* buf, uint32_t length) {
  if (length < 4) return STATUS_INFO_LENGTH_MISMATCH;
  const uint32_t flags = Le32(buf);
  const uint8_t remove = (flags & FILE_DISPOSITION_DELETE) ? 1 : 0;
  NTSTATUS s = SetDisposition(ctx, vcb, fcb, fo, &remove, 1);
  if (!NT_SUCCESS(s) || !remove || !(flags & FILE_DISPOSITION_POSIX_SEMANTICS)) return s;
  if (!fcb.node->parent || (fcb.fcbState & FCB_UNLINKED) || fcb.uncleanCount <= 1) return s;
  return UnlinkOpenFile(ctx, vcb, fcb);
}

// Shared by allocation and end of file: the new size recorded in the FCB, the node and the cache.
void SetRecordedSize(IRP_CONTEXT* ctx, VCB& vcb, FCB& fcb, uint64_t size) {
  fcb.fileSize = size;
  fcb.node->fileSize = size;
  if (fcb.validDataLength > size) fcb.validDataLength = size;
  if (fcb.cacheMap) fcb.cacheMap->SetFileSize(static_cast<int64_t>(size));
  if (!NT_SUCCESS(BeginVolumeUpdate(ctx, vcb))) return;
  MarkParentDirty(vcb, fcb.node);
  MarkNodeDirty(vcb, fcb.node);
}

NTSTATUS SetAllocation(IRP_CONTEXT* ctx, VCB& vcb, FCB& fcb, FileObject* fo, const uint8_t* buf, uint32_t length) {
  if (length < 8) return STATUS_INFO_LENGTH_MISMATCH;
  const uint64_t size = static_cast<uint64_t>(Get64(buf));
  if (fcb.node->IsFolder()) return STATUS_INVALID_DEVICE_REQUEST;
  if (size >= k4GiB) return STATUS_DISK_FULL;
  if (!IsVolumeWritable(vcb)) return STATUS_MEDIA_WRITE_PROTECTED;
  fcb.fcbState |= FCB_TRUNCATE_ON_CLOSE;
  fo->flags |= FO_FILE_MODIFIED;
  if (fcb.allocationSize < size) return ExtendAllocation(ctx, fcb, size);
  const uint64_t oldSize = fcb.fileSize, oldValid = fcb.validDataLength;
  if (size < fcb.fileSize) SetRecordedSize(ctx, vcb, fcb, size);
  const NTSTATUS s = TruncateAllocation(ctx, fcb, size);
  if (!NT_SUCCESS(s)) {
    fcb.fileSize = fcb.node->fileSize = oldSize;
    fcb.validDataLength = oldValid;
  }
  return s;
}

NTSTATUS SetEndOfFile(IRP_CONTEXT* ctx, IoStackLocation& sl, VCB& vcb, FCB& fcb, FileObject* fo, const uint8_t* buf,
                      uint32_t length) {
  if (length < 8) return STATUS_INFO_LENGTH_MISMATCH;
  const uint64_t size = static_cast<uint64_t>(Get64(buf));
  if (fcb.nodeType != NODE_FCB || fcb.node->IsFolder()) return STATUS_INVALID_DEVICE_REQUEST;
  if (size >= k4GiB) return STATUS_DISK_FULL;
  if (!IsVolumeWritable(vcb)) return STATUS_MEDIA_WRITE_PROTECTED;
  if (sl.query.advanceOnly) {
    if ((fcb.fcbState & FCB_DELETE_PENDING) && fcb.uncleanCount == 0) return STATUS_SUCCESS;
    const uint64_t c = std::min(size, fcb.fileSize);
    if (fcb.node->fileSize < c) {
      fcb.node->fileSize = c;
      if (NT_SUCCESS(BeginVolumeUpdate(ctx, vcb))) {
        MarkParentDirty(vcb, fcb.node);
        MarkNodeDirty(vcb, fcb.node);
      }
    }
    return STATUS_SUCCESS;
  }
  if (fcb.allocationSize < size) {
    const NTSTATUS s = ExtendAllocation(ctx, fcb, size);
    if (!NT_SUCCESS(s)) return s;
  }
  if (size != fcb.fileSize) {
    SetRecordedSize(ctx, vcb, fcb, size);
    fcb.fcbState |= FCB_TRUNCATE_ON_CLOSE;
    fo->flags |= FO_FILE_SIZE_CHANGED;
  }
  fo->flags |= FO_FILE_MODIFIED;
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS CommonSetInformation(IRP_CONTEXT* ctx, Irp* irp) {
  IoStackLocation& sl = irp->Current();
  FileObject* fo = sl.fileObject;
  VCB* vcb = nullptr;
  FCB* fcb = nullptr;
  CCB* ccb = nullptr;
  const TypeOfOpen type = DecodeFileObject(fo, &vcb, &fcb, &ccb);
  auto finish = [&](NTSTATUS s) {
    CompleteRequest(ctx, irp, s);
    return s;
  };
  if (type == UserVolumeOpen || type == UnopenedFileObject || !fcb || !fcb->node) return finish(STATUS_INVALID_PARAMETER);
  const uint32_t cls = sl.query.infoClass;
  const bool treeChange = cls == FileRenameInformation || cls == FileRenameInformationEx ||
                          cls == FileDispositionInformation || cls == FileDispositionInformationEx;
  ResourceGuard volume, file;
  if (treeChange) {
    if (!(ctx->flags & IRPC_WAIT)) return PostIrp(ctx, irp);
    if (!AcquireVcbExclusive(ctx, *vcb)) return PostIrp(ctx, irp);
    volume.Adopt(*vcb->mainResource);
  }
  if (!AcquireFcbExclusive(ctx, *fcb)) {
    volume.Reset();
    return PostIrp(ctx, irp);
  }
  file.Adopt(*fcb->resource);
  VerifyFcbOperation(ctx, fcb);
  const uint8_t* buf = irp->systemBuffer;
  const uint32_t length = sl.query.length;
  NTSTATUS s;
  switch (cls) {
    case FileBasicInformation: s = SetBasic(ctx, *vcb, *fcb, *ccb, fo, buf, length); break;
    case FileRenameInformation: s = RenameFile(ctx, sl, *vcb, *fcb, buf, length); break;
    case FileRenameInformationEx:
      s = length < 4 ? STATUS_INFO_LENGTH_MISMATCH : RenameFile(ctx, sl, *vcb, *fcb, buf, length, Le32(buf));
      break;
    case FileDispositionInformation: s = SetDisposition(ctx, *vcb, *fcb, fo, buf, length); break;
    case FileDispositionInformationEx: s = SetDispositionEx(ctx, *vcb, *fcb, fo, buf, length); break;
    case FileLinkInformation: s = STATUS_INVALID_DEVICE_REQUEST; break;
    case FilePositionInformation:
      if (length < 8) {
        s = STATUS_INFO_LENGTH_MISMATCH;
      } else {
        const int64_t offset = Get64(buf);
        const uint32_t align = vcb->volumeDevice ? vcb->volumeDevice->alignmentRequirement : 0;
        if ((fo->flags & FO_NO_INTERMEDIATE_BUFFERING) && (offset & align)) {
          s = STATUS_INVALID_PARAMETER;
        } else {
          fo->currentByteOffset = offset;
          s = STATUS_SUCCESS;
        }
      }
      break;
    case FileAllocationInformation: s = SetAllocation(ctx, *vcb, *fcb, fo, buf, length); break;
    case FileEndOfFileInformation: s = SetEndOfFile(ctx, sl, *vcb, *fcb, fo, buf, length); break;
    default: s = STATUS_INVALID_PARAMETER; break;
  }
  if (NT_SUCCESS(s) && (cls == FileAllocationInformation || (cls == FileEndOfFileInformation && !sl.query.advanceOnly)))
    NoteChangeThrough(*vcb, ccb, fo);
  file.Reset();
  volume.Reset();
  return finish(s);
}

NTSTATUS CommonSetVolumeInformation(IRP_CONTEXT* ctx, Irp* irp) {
  IoStackLocation& sl = irp->Current();
  VCB* vcb = nullptr;
  FCB* fcb = nullptr;
  CCB* ccb = nullptr;
  auto finish = [&](NTSTATUS s) {
    CompleteRequest(ctx, irp, s);
    return s;
  };
  if (DecodeFileObject(sl.fileObject, &vcb, &fcb, &ccb) != UserVolumeOpen || !vcb) return finish(STATUS_ACCESS_DENIED);
  ctx->flags |= IRPC_WAIT;
  AcquireVcbExclusive(ctx, *vcb);
  ResourceGuard volume;
  volume.Adopt(*vcb->mainResource);
  if (!IsVolumeWritable(*vcb)) return finish(STATUS_MEDIA_WRITE_PROTECTED);
  if (sl.query.infoClass != FileFsLabelInformation) return finish(STATUS_INVALID_PARAMETER);
  const uint8_t* buf = irp->systemBuffer;
  if (sl.query.length < 4) return finish(STATUS_INFO_LENGTH_MISMATCH);
  const uint32_t bytes = Le32(buf);
  if (bytes & 1 || 4 + static_cast<uint64_t>(bytes) > sl.query.length) return finish(STATUS_INVALID_PARAMETER);
  std::u16string label(bytes / 2, u'\0');
  std::memcpy(label.data(), buf + 4, bytes);
  // The parameter block holds 32 characters; the on-disc identifiers hold fewer, and the
  // descriptor builders cut them at a character boundary.
  if (label.size() > 32) return finish(STATUS_INVALID_VOLUME_LABEL);
  for (char16_t c : label)
    if (c < 0x20 || c == u'\\' || c == u'/' || c == u'*' || c == u'?' || c == u'<' || c == u'>' || c == u'"')
      return finish(STATUS_INVALID_VOLUME_LABEL);
  if (vcb->vpb) vcb->vpb->label = label;
  const NTSTATUS s = BeginVolumeUpdate(ctx, *vcb);
  if (!NT_SUCCESS(s)) return finish(s);
  vcb->metadataFlags |= kMetaFileSet | kMetaLabel;   // written with the next commit
  return finish(STATUS_SUCCESS);
}

NTSTATUS WriteLabelDescriptors(IRP_CONTEXT* ctx, VCB& vcb) {
  if (!vcb.vpb || !vcb.packetCache) return STATUS_SUCCESS;
  const std::u16string& label = vcb.vpb->label;
  const uint32_t bs = vcb.media.blockSize;
  std::vector<uint8_t> anchor(bs);
  NTSTATUS s = ReadVolumeBlocks(ctx, vcb, vcb.media.sessionStart + 256, 1, anchor.data());
  if (!NT_SUCCESS(s)) return s;
  if (TagId(anchor.data()) != TAG_AVDP) return STATUS_DISK_CORRUPT_ERROR;
  for (const uint32_t at : {16u, 24u}) {   // the main and the reserve sequence
    const uint32_t length = Le32(anchor.data() + at), location = Le32(anchor.data() + at + 4);
    const uint32_t count = std::min<uint32_t>(length / bs, 32);
    if (!count || !location) continue;
    std::vector<uint8_t> seq(static_cast<size_t>(count) * bs);
    s = ReadVolumeBlocks(ctx, vcb, location, count, seq.data());
    if (!NT_SUCCESS(s)) return s;
    bool changed = false;
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* d = seq.data() + static_cast<size_t>(i) * bs;
      const auto tag = discrec::TUdfTag::Decode(discrec::TByteWindow(d, bs));
      if (!tag || tag->location != location + i) continue;
      const uint16_t id = tag->id;
      if (id == TAG_PVD) {
        EncodeDString(d + 24, 32, label);
      } else if (id == TAG_LVD) {
        EncodeDString(d + 84, 128, label);
      } else if (id == TAG_IUVD && EntityIdEquals(d + 20, "*UDF LV Info")) {
        EncodeDString(d + 116, 128, label);
      } else {
        if (id == TAG_TD) break;
        continue;
      }
      tag->Finish(d, discrec::TUdfTag::kSize + tag->crcLength);
      changed = true;
    }
    if (changed) {
      s = vcb.packetCache->Write(ctx, vcb.media, location, count, seq.data());
      if (!NT_SUCCESS(s)) return s;
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS CommonLockControl(IRP_CONTEXT* ctx, Irp* irp) {
  IoStackLocation& sl = irp->Current();
  VCB* vcb = nullptr;
  FCB* fcb = nullptr;
  CCB* ccb = nullptr;
  auto finish = [&](NTSTATUS s) {
    CompleteRequest(ctx, irp, s);
    return s;
  };
  if (DecodeFileObject(sl.fileObject, &vcb, &fcb, &ccb) != UserFileOpen || !fcb) return finish(STATUS_INVALID_PARAMETER);
  if (!AcquireFcbShared(ctx, *fcb)) return PostIrp(ctx, irp);
  ResourceGuard file;
  file.Adopt(*fcb->resource);
  const uint64_t offset = static_cast<uint64_t>(sl.lock.byteOffset);
  NTSTATUS s;
  if (sl.lock.kind != FileLock::System) {
    // The advisory locks of a POSIX front: its owner, never a wait here (a front that lets its
    // caller wait asks again when locks are released).
    const auto kind = static_cast<FileLock::Kind>(sl.lock.kind);
    switch (ctx->minorFunction) {
      case 1: {
        FileLock::Lock l;
        l.offset = offset;
        l.length = sl.lock.length;
        l.exclusive = sl.lock.exclusive;
        l.owner = sl.lock.owner;
        l.kind = kind;
        l.pid = sl.lock.pid;
        s = fcb->fileLock.SetAdvisory(l);
        break;
      }
      case 2: fcb->fileLock.ReleaseAdvisory(kind, sl.lock.owner, offset, sl.lock.length); s = STATUS_SUCCESS; break;
      case 3: fcb->fileLock.ReleaseAdvisory(kind, sl.lock.owner, 0, UINT64_MAX); s = STATUS_SUCCESS; break;
      default: s = STATUS_INVALID_DEVICE_REQUEST; break;
    }
    file.Reset();
    return finish(s);
  }
  const uint64_t owner = sl.fileObject->process;
  switch (ctx->minorFunction) {
    case 1: {
      FileLock::Lock l;
      l.offset = offset;
      l.length = sl.lock.length;
      l.exclusive = sl.lock.exclusive;
      l.owner = owner;
      l.key = sl.lock.key;
      s = fcb->fileLock.Add(l);
      if (s == STATUS_LOCK_NOT_GRANTED && !sl.lock.failImmediately) s = STATUS_FILE_LOCK_CONFLICT;
      break;
    }
    case 2: s = fcb->fileLock.Remove(offset, sl.lock.length, owner, sl.lock.key); break;
    case 3: fcb->fileLock.RemoveAll(owner); s = STATUS_SUCCESS; break;
    case 4: fcb->fileLock.RemoveAllByKey(owner, sl.lock.key); s = STATUS_SUCCESS; break;
    default: s = STATUS_INVALID_DEVICE_REQUEST; break;
  }
  file.Reset();
  return finish(s);
}

NTSTATUS CommonShutdown(IRP_CONTEXT* ctx, Irp* irp) {
  ctx->flags |= IRPC_WRITE_THROUGH | IRPC_DISABLE_POPUPS | IRPC_WAIT;
  Driver& g = Driver::Global();
  g.shutdownStarted = true;
  {
    ResourceGuard global(g.globalResource, true);
    for (VCB* vcb : g.volumes) {
      try {
        if (vcb->vcbCondition == 0) StopBackgroundFormat(ctx, *vcb);
      } catch (const NtStatusError& e) {
        g.Log("shutdown: the background format was not stopped: " + StatusText(e.status()));
      }
      if ((vcb->vcbState & VCB_STATE_SHUT_DOWN) || vcb->vcbCondition != 0) continue;
      try {
        ResourceGuard volume(*vcb->mainResource, true);
        const NTSTATUS s = FlushVolume(ctx, *vcb);
        if (!NT_SUCCESS(s)) g.Log("shutdown: the volume's flush failed: " + StatusText(s));
        // The drive hears of the shutdown too, once the volume is written back; its refusal
        // changes nothing here (the volume is marked shut down all the same).
        const NTSTATUS d = SendShutdown(ctx, vcb->targetDevice);
        if (!NT_SUCCESS(d)) g.Log("shutdown: the drive did not take the shutdown request: " + StatusText(d));
      } catch (const NtStatusError& e) {
        g.Log("shutdown: the volume's flush failed: " + StatusText(e.status()));
      }
      vcb->vcbState |= VCB_STATE_SHUT_DOWN;
    }
  }
  CompleteRequest(ctx, irp, STATUS_SUCCESS);
  return STATUS_SUCCESS;
}

}  // namespace orv::driver
