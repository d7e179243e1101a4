// Mount, verify and dismount, and the checks every request runs against its volume's state.
#include <chrono>
#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>

#include "driver/core/Device.h"
#include "driver/core/Driver.h"
#include "driver/core/Maintenance.h"
#include "driver/core/Namespace.h"
#include "driver/core/Storage.h"
#include "driver/core/Notify.h"
#include "driver/core/UdfRead.h"
#include "platform/nt/WorkQueue.h"
#include "platform/win/Memory.h"
#include "platform/registry/Registry.h"

namespace orv::driver {

using namespace orv::nt;

namespace {

constexpr uint32_t VCB_STATE_DOOR_ALWAYS = 0x200;
constexpr uint32_t VCB_STATE_EJECT_ARMED = 0x1000;
constexpr uint32_t VCB_STATE_DISMOUNTED = 0x400000;

void ReadSettings() {
  Driver& g = Driver::Global();
  if (g.settingsRead) return;
  uint32_t value = kDefaultQMSettings;
  bool have = false;
  if (g.settingsSource) have = g.settingsSource(&value);
  if (!have) {
    try {
      TRegistry reg(HKEY_LOCAL_MACHINE);
      if (reg.OpenKeyReadOnly("\\SYSTEM\\CurrentControlSet\\Services\\KELVOR\\Settings") &&
          reg.GetRawDataType("QMSettings") == REG_DWORD)
        value = static_cast<uint32_t>(reg.ReadInteger("QMSettings"));
    } catch (const std::exception& e) {
      // A hive that cannot be read leaves the default: every medium but MRW, write protected.
      g.Log(std::string("settings not readable, defaults used: ") + e.what());
    }
  }
  g.qmSettings = value;
  g.settingsRead = true;
}

// The settings bit of a media type, 0 for a type the settings do not restrict.
uint32_t SettingsBit(uint16_t mediaType) {
  switch (mediaType) {
    case 1: return 0x101;
    case 2: return 0x200;
    case 3: return 0x800;
    case 16: return 0x10000;
    case 32: return 0x20000;
    case 33: return 0x40000;
    case 48: return 0x80000;
    case 49: return 0x100000;
    default: return 0;
  }
}

void DriveCommand(IRP_CONTEXT* ctx, DeviceObject* target, uint32_t code, uint8_t b4, uint8_t b5, uint8_t b6) {
  uint8_t cmd[256] = {};
  std::memcpy(cmd, &code, 4);
  cmd[4] = b4;
  cmd[5] = b5;
  cmd[6] = b6;
  ExecuteDriveCommand(ctx, target, cmd);
}

void DeleteVcbAndDevice(VCB* vcb) {
  Driver& g = Driver::Global();
  g.volumes.remove(vcb);
  if (vcb->timerArmed) SystemTimers().Cancel(vcb->timerId);
  StopVolumeTimer(*vcb);
  DeviceObject* dev = vcb->volumeDevice;
  // A worker that completed the volume's last posted request still counts it down in the
  // extension: the device goes only once the count is 0 (bounded; else it is left in memory).
  auto* ext = static_cast<VolumeDeviceExtension*>(dev->extension);
  for (int i = 0; i < 3000; ++i) {
    {
      std::lock_guard<std::mutex> lk(ext->overflowLock);
      if (ext->postedRequestCount == 0 && ext->overflowQueue.empty()) break;
    }
    if (i == 2999) {
      g.Log("a volume's posted requests did not end; its device is left in memory");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The tree goes with its FCBs: no handle is left, only the root's reference for the mount.
  std::function<void(DIR_NODE&)> drop = [&](DIR_NODE& n) {
    for (auto& c : n.children) drop(*c);
    if (n.fcb) {
      n.fcb->node = nullptr;
      delete n.fcb;
      n.fcb = nullptr;
    }
  };
  if (vcb->root) drop(*vcb->root);
  if (vcb->streamFolder) drop(*vcb->streamFolder);
  delete static_cast<VolumeDeviceExtension*>(dev->extension);
  delete dev;
}

bool FindRemountVcb(IRP_CONTEXT* ctx, VCB& fresh, VCB** old) {
  Driver& g = Driver::Global();
  for (VCB* v : g.volumes) {
    if (v == &fresh || v->vpb == fresh.vpb || !v->vpb || v->vpb->realDevice != fresh.realDevice) continue;
    if (v->vpb->serialNumber != fresh.media.volumeSerial || v->vcbCondition != 1) continue;
    // A dismounted volume was closed on purpose (written back, its handles told): the medium
    // is mounted afresh. Revived, it would be served as mounted while every later dismount
    // answers that it is gone, and it would never be deleted.
    if (v->vcbState & VCB_STATE_DISMOUNTED) continue;
    if (!(fresh.media.mediumFlags & 0x8)) return false;
    if (v->media.volumeSerial != fresh.media.volumeSerial ||
        v->media.record.VolumeClass() != fresh.media.record.VolumeClass())
      return false;
    const uint16_t cls = fresh.media.record.VolumeClass();
    if (cls == 2) {
      if (v->media.record.U16(78) != fresh.media.record.U16(78) ||
          v->media.record.NextWritable() > fresh.media.record.NextWritable())
        return false;
    } else if (cls == 0 || cls == 3) {
      // The medium's integrity time, read where the older volume found its integrity descriptor.
      fresh.integrityLocation = v->integrityLocation;
      int64_t t = 0;
      if (ReadIntegrityTime(ctx, fresh, &t) != 0 || t != v->integrityTime) return false;
    }
    *old = v;
    return true;
  }
  return false;
}

// The files and folders (the root among them) of a tree loaded whole, as the integrity
// descriptor counts them.
void CountFilesAndFolders(VCB& vcb) {
  uint32_t files = 0, folders = 0;
  std::vector<const DIR_NODE*> pending{vcb.root.get()};
  while (!pending.empty()) {
    const DIR_NODE* n = pending.back();
    pending.pop_back();
    if (!n->IsFolder()) {
      ++files;
      continue;
    }
    ++folders;
    for (const auto& c : n->children)
      if (!(c->flags & (NF_DOT | NF_DELETED))) pending.push_back(c.get());
  }
  vcb.numberOfFiles = files;
  vcb.numberOfFolders = folders;
}

NTSTATUS MountVolume(IRP_CONTEXT* ctx, VCB& vcb) {
  Driver& g = Driver::Global();
  vcb.root = CreateFolderNode(vcb, u"Audio CD", false);
  vcb.root->flags = NF_FOLDER | NF_ON_MEDIUM;
  CreateFcb(ctx, vcb, *vcb.root)->fcbReference = 1;
  vcb.streamFolder = CreateFolderNode(vcb, u"", false);
  vcb.streamFolder->flags = NF_FOLDER | NF_STREAM;
  if (vcb.vpb) vcb.vpb->label.clear();
  MEDIA_INFO& mi = vcb.media;
  const bool udf = mi.mediumFlags & 0x8;
  const bool anyFs = mi.mediumFlags & (0x8 | 0x10 | 0x20);
  NTSTATUS result = STATUS_UNRECOGNIZED_VOLUME;
  auto read = [&]() {
    const NTSTATUS s = ReadUdfVolume(ctx, vcb, mi.sessionStart);
    if (s) {
      g.Log("volume refused: " + UdfCodeText(s) + (vcb.failReason.empty() ? "" : " (" + vcb.failReason + ")"));
    }
    return s;
  };
  auto kindOneTest = [&] { return !vcb.partitions.empty() && vcb.partitions.front().kind == 1 && mi.sessionStart == 0; };
  switch (mi.record.VolumeClass()) {
    case 0:
    case 3:
      if (udf) {
        const NTSTATUS s = read();
        if (s) {
          // A rewritable volume that does not read: refused with its reason (it cannot be
          // served for reading; the damaged flag is kept for the record).
          mi.volumeFlags |= VolumeFlag::kDamaged;
          result = STATUS_UNRECOGNIZED_VOLUME;
          break;
        }
        result = kindOneTest() ? STATUS_UNRECOGNIZED_VOLUME : STATUS_SUCCESS;
        if (NT_SUCCESS(result)) RestartBackgroundFormat(ctx, vcb);
        if (vcb.reserveSequenceRead && NT_SUCCESS(result)) {
          // Served for reading; changes wait for a repair, which writes the main copy again.
          mi.volumeFlags |= VolumeFlag::kDamaged;
          g.Log("the main volume descriptor sequence does not read; the reserve copy was read and the volume "
                "is marked damaged until it is repaired");
        }
      } else if (!anyFs) {
        result = STATUS_SUCCESS;   // a blank medium
        // Or a volume whose anchor names a sequence that does not read: served as an empty
        // folder that takes nothing, which says why.
        if (const std::string why = BrokenAnchorReason(ctx, mi, mi.sessionStart); !why.empty())
          g.Log("no volume of the medium reads (" + why + "): it is served for reading as an empty folder; `qmcmd "
                "format` lays a new volume (what the medium holds is erased)");
      }
      if (NT_SUCCESS(result)) vcb.vcbState |= VCB_STATE_EJECT_ARMED;
      break;
    case 1:
      if (udf && read() == 0 && !kindOneTest()) result = STATUS_SUCCESS;
      break;
    case 2: {
      const uint8_t disc = mi.record.raw[84];
      if ((disc & 3) == 0) {
        vcb.vcbState |= VCB_STATE_EJECT_ARMED;
        result = STATUS_SUCCESS;
        break;
      }
      if (udf) {
        vcb.vcbState |= VCB_STATE_EJECT_ARMED;
        const NTSTATUS s = read();
        if (s == UDF_NO_VAT && ((disc >> 2) & 3) == 1 && !(mi.mediumFlags & 0x40) && (mi.volumeFlags & VolumeFlag::kWriteProtected)) {
          // A drive that cannot write cannot make the repair either: the volume is served for
          // reading as its newest table that reads whole (the one a repair would build on) holds it.
          uint32_t found = 0;
          if (FindNewestTable(ctx, vcb, &found) == 0) {
            vcb.root->children.clear();
            vcb.partitions.clear();   // read again with the volume
            if (ReadUdfVolume(ctx, vcb, mi.sessionStart, found) == 0) {
              vcb.servedFromEarlierTable = true;
              g.Log("the disc's last allocation table does not read and this drive cannot write the repair: the "
                    "volume is served for reading as its newest whole table (block " + std::to_string(found) +
                    ") holds it; in a drive that writes, `qmcmd repair` makes it take changes again");
              result = STATUS_SUCCESS;
              break;
            }
          }
          g.Log("the disc's last allocation table does not read, no earlier one does, and this drive cannot write "
                "the repair: the volume is not served here (`qmcmd repair` in a drive that writes rebuilds it)");
          break;
        }
        if (s == UDF_NO_VAT && ((disc >> 2) & 3) == 1 && !(mi.mediumFlags & 0x40)) {
          mi.volumeFlags |= VolumeFlag::kDamaged;
          const uint8_t drive = vcb.deviceRecord.size() > 4 ? vcb.deviceRecord[4] : 0;
          if (RepairOfferDue(drive, vcb.changeCount, mi.volumeSerial,
                             AnyListenerWants(1u << MSG_REPAIR_OFFER)))
            PostMessage(drive, MSG_REPAIR_OFFER);
          vcb.vcbState &= ~VCB_STATE_EJECT_ARMED;
          // A damaged write-once volume is offered for repair; it is not served for reading.
          result = STATUS_UNRECOGNIZED_VOLUME;
          break;
        }
        if (s == 0) result = kindOneTest() ? STATUS_UNRECOGNIZED_VOLUME : STATUS_SUCCESS;
      } else if (!anyFs && (mi.record.raw[70] & 0x2)) {
        result = STATUS_SUCCESS;
      }
      break;
    }
    default:
      break;
  }
  if (NT_SUCCESS(result)) {
    // No volume was read (a blank medium): the root is an empty folder of its own, with nothing
    // on the medium to load it from, dated when the medium was found (not the clock's zero).
    if (!(vcb.root->flags & NF_LOADED)) {
      vcb.root->flags = NF_FOLDER | NF_LOADED;
      vcb.root->creationTime = vcb.root->lastAccessTime = vcb.root->lastWriteTime = CurrentSystemTime();
    }
    if (vcb.vpb) vcb.vpb->serialNumber = mi.volumeSerial;
    if (g.qmSettings & 0x10) mi.volumeFlags |= VolumeFlag::kWriteProtected;
    if (mi.volumeFlags & VolumeFlag::kNotFormattedForRandomWrites) {
      const uint8_t drive = vcb.deviceRecord.size() > 4 ? vcb.deviceRecord[4] : 0;
      const std::string letter(1, static_cast<char>('A' + drive % 26));
      g.Log("drive " + letter + ": the disc was recorded at once (as a disc copy or a burn leaves it), "
            "not formatted for packet writing, and the drive takes no writes at single blocks on it: its volume is "
            "served write protected. Copy its files off to keep them; `qmcmd format " + letter +
            "` formats the disc for packet writing (what it holds is erased)");
    }
    const uint16_t cls = mi.record.VolumeClass();
    const std::string beyond = (cls == 0 || cls == 3) && udf ? VolumeBeyondMedium(vcb) : std::string();
    if (!beyond.empty() && !(mi.volumeFlags & VolumeFlag::kWriteProtected)) {
      // The blocks past the medium's end take no write and hold no file: a commit would name
      // blocks the medium does not have.
      g.Log(beyond + ": what lies there cannot be read or written, so the volume is marked damaged and served for "
            "reading; no repair brings back blocks the medium does not have: copy off the files that read");
      mi.volumeFlags |= VolumeFlag::kDamaged;
    } else if ((cls == 0 || cls == 3) && udf && !(mi.volumeFlags & VolumeFlag::kWriteProtected)) {
      // A bitmap that does not load leaves the volume readable and write protected; so does a
      // partition that names none (a volume laid for reading, as a burn or an image tool lays it).
      const NTSTATUS b = LoadSpaceBitmap(ctx, vcb);
      if (NT_SUCCESS(b) && !vcb.partitions.empty() && vcb.partitions.front().bitmapLength == 0) {
        const uint8_t drive = vcb.deviceRecord.size() > 4 ? vcb.deviceRecord[4] : 0;
        const std::string letter(1, static_cast<char>('A' + drive % 26));
        const uint32_t access = vcb.partitions.front().accessType;
        g.Log("drive " + letter + ": the volume has no space bitmap" +
              (access == 1 ? std::string(" (its partition is recorded read-only, as a burned image is)") : std::string()) +
              ", so nothing of it can be written: it is served write protected. Copy its files off to keep "
              "them; `qmcmd format " + letter + "` lays a volume for packet writing (what the disc holds is erased)");
        mi.volumeFlags |= VolumeFlag::kWriteProtected;
      } else if (!NT_SUCCESS(b) || vcb.partitions.empty() || vcb.partitions.front().bitmap.empty()) {
        g.Log("the space bitmap is not usable (" + UdfCodeText(b) + (vcb.failReason.empty() ? "" : ", " + vcb.failReason) +
              "): the volume is served write protected");
        mi.volumeFlags |= VolumeFlag::kWriteProtected;
      } else {
        // Blocks the tree uses must be marked used, or the first writes would take them and
        // destroy files. The tree is loaded whole for the check.
        BitmapCheck check;
        const NTSTATUS t = CheckBitmapAgainstTree(ctx, vcb, false, &check);
        if (t && vcb.failReason.find("loop") != std::string::npos) {
          g.Log("volume refused: " + vcb.failReason);
          result = STATUS_UNRECOGNIZED_VOLUME;
        } else if (t) {
          g.Log("the volume's tree does not read whole (" + UdfCodeText(t) +
                (vcb.failReason.empty() ? "" : ", " + vcb.failReason) +
                "), so its space bitmap cannot be checked: the volume is marked damaged and served for reading");
          mi.volumeFlags |= VolumeFlag::kDamaged;
        } else if (check.CrossLinked()) {
          // A delete through one name would free what another file still names, and the next
          // file written would take it.
          g.Log("the volume's files are cross-linked (" + check.CrossLinkText() +
                "): a change would destroy another file, so the volume is marked damaged and served for reading; "
                "copy its files off (`qmcmd repair` cannot tell which file the shared entries and blocks belong to)");
          mi.volumeFlags |= VolumeFlag::kDamaged;
        } else if (check.usedMarkedFree) {
          g.Log("the space bitmap marks " + std::to_string(check.usedMarkedFree) +
                " blocks the files use as free (the first is block " + std::to_string(check.first) +
                "): the volume is marked damaged and served for reading until `qmcmd repair` mends it");
          mi.volumeFlags |= VolumeFlag::kDamaged;
        } else {
          if (!(mi.volumeFlags & VolumeFlag::kIntegrityClosed)) {
            // Left marked open (its daemon ended without the closing descriptor, which the drive
            // refused, or was killed): the tree read whole and the bitmap covers it, so the counts
            // are taken from the tree and the next commit closes the integrity.
            CountFilesAndFolders(vcb);
            mi.volumeFlags |= VolumeFlag::kUncommittedChanges;
          }
          if (!vcb.parentRepoints.empty()) {
            // The walk loaded every folder: those whose parent identifier names another entry
            // (a commit cut short before its file set) are pointed at their parents by the next
            // commit, which the volume is marked as waiting for.
            g.Log("the parent identifiers of " + std::to_string(vcb.parentRepoints.size()) +
                  (vcb.parentRepoints.size() == 1 ? " folder name" : " folders name") +
                  " another entry than their parent's (a commit was cut short): the next commit points them at their parents");
            mi.volumeFlags |= VolumeFlag::kUncommittedChanges;
          }
        }
      }
    }
    if (cls == 2 && NT_SUCCESS(result) && IsWriteOnceVolume(vcb) && IsVolumeWritable(vcb) && WriteOncePartitionEnd(vcb) &&
        WriteOnceFreeBlocks(vcb) <= kCreateMargin) {
      // A volume laid out by another program with little room after what it holds: a create is
      // refused as the disc being full, which is told here once with the figures.
      const uint64_t end = WriteOncePartitionEnd(vcb), nwa = mi.record.NextWritable();
      const uint8_t drive = vcb.deviceRecord.size() > 4 ? vcb.deviceRecord[4] : 0;
      g.Log("drive " + std::string(1, static_cast<char>('A' + drive % 26)) + ": the volume's partition ends at block " +
            std::to_string(end - 1) + ", " + std::to_string(end > nwa ? end - nwa : 0) +
            " blocks after the next writable one; " +
            std::to_string(kWriteOnceHeldBlocks + WriteOnceCommitReserve(vcb)) +
            " of them are kept for the commit and for file data waiting to be written, and a new file or folder needs " +
            std::to_string(kCreateMargin) + " more: the volume takes no new file or folder (the disc is full for it; a "
            "volume made with its partition reaching further takes files)");
      mi.volumeFlags |= VolumeFlag::kNoRoomForFiles;
    }
    if (NT_SUCCESS(result) && (g.qmSettings & 0x20)) {
      vcb.vcbState |= VCB_STATE_DOOR_ALWAYS;
      LockDoor(ctx, mi, 1);
      mi.doorLock &= ~1u;
      vcb.vcbState &= ~VCB_STATE_EJECT_ARMED;
    }
    if (NT_SUCCESS(result)) SetDriveIcon(ctx, vcb.targetDevice, 1);
  }
  return NT_SUCCESS(result) ? STATUS_SUCCESS : STATUS_UNRECOGNIZED_VOLUME;
}

NTSTATUS MountRequest(IRP_CONTEXT* ctx, Irp* irp) {
  Driver& g = Driver::Global();
  IoStackLocation& sl = irp->Current();
  Vpb* vpb = sl.control.vpb;
  DeviceObject* target = sl.control.deviceObject;
  uint8_t rec[220];
  NTSTATUS status = GetDeviceRecord(ctx, target, rec);
  if (!NT_SUCCESS(status)) {
    CompleteRequest(ctx, irp, status);
    return status;
  }
  bool known = false;
  for (auto& d : g.knownDrives)
    if (d.driveIndex == rec[4]) {
      d.target = target;
      known = true;
    }
  if (!known) g.knownDrives.push_back({target, rec[4]});
  if (rec[5] == 0) {
    SetDriveIcon(ctx, target, 0);
    CompleteRequest(ctx, irp, STATUS_UNRECOGNIZED_VOLUME);
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  uint32_t changeCount = 0;
  status = CheckVerify(ctx, target, true, &changeCount);
  if (!NT_SUCCESS(status)) {
    SetDriveIcon(ctx, target, 0);
    if (!(sl.flags & SL_ALLOW_RAW_MOUNT)) status = NormalizeNtstatus(status, STATUS_UNEXPECTED_IO_ERROR);
    CompleteRequest(ctx, irp, status);
    return status;
  }
  ResourceGuard global(g.globalResource, true);
  ReadSettings();
  auto* ext = new VolumeDeviceExtension;
  auto* dev = new DeviceObject;
  dev->driver = &g.driverObject;
  dev->deviceType = FILE_DEVICE_CD_ROM_FILE_SYSTEM;
  dev->extension = ext;
  dev->alignmentRequirement = target->alignmentRequirement;
  VCB& vcb = ext->vcb;
  vcb.volumeDevice = dev;
  MEDIA_INFO& mi = vcb.media;
  GetDeviceRecord(ctx, target, rec);
  vcb.deviceRecord.assign(rec, rec + 220);
  const uint32_t flags = ProbeMedium(ctx, mi, target);
  auto fail = [&](NTSTATUS s) {
    uint8_t cmd10[256] = {};
    cmd10[0] = 10;
    cmd10[4] = rec[7];
    ExecuteDriveCommand(ctx, target, cmd10);
    if (vpb && vpb->deviceObject == dev) {
      vpb->deviceObject = nullptr;
      --vpb->referenceCount;
    }
    DeleteVcbAndDevice(&vcb);
    global.Reset();
    SetDriveIcon(ctx, target, 0);
    CompleteRequest(ctx, irp, s);
    return s;
  };
  if ((flags & 3) == 3) return fail(STATUS_UNRECOGNIZED_VOLUME);
  if ((mi.mediumFlags & 3) == 0) PostMessage(rec[4], MSG_MEDIUM_ARRIVED);
  const uint32_t bit = SettingsBit(mi.record.MediaType());
  if (bit && !(g.qmSettings & bit)) {
    g.Log("medium type " + std::to_string(mi.record.MediaType()) + " is not mounted by the settings");
    return fail(STATUS_UNRECOGNIZED_VOLUME);
  }
  // Geometry the packet cache is made for: a medium that asks for more is refused.
  if (mi.record.PacketLength() > 32 || mi.record.PacketLength() == 0 || mi.blockSize > 2048) {
    g.Log("medium refused: packet length " + std::to_string(mi.record.PacketLength()) + ", block size " +
          std::to_string(mi.blockSize));
    return fail(STATUS_UNRECOGNIZED_VOLUME);
  }
  vcb.vpb = vpb;
  vcb.targetDevice = target;
  vcb.realDevice = vpb ? vpb->realDevice : target;
  vcb.mainResource = std::make_unique<Resource>(LockRank::VcbMain, "volume");
  vcb.mediumResource = std::make_unique<Resource>(LockRank::VcbMedium, "medium");
  vcb.changeCount = changeCount;
  vcb.vcbCondition = 1;
  g.volumes.push_front(&vcb);
  if (vpb) vpb->deviceObject = dev;
  dev->stackSize = target->stackSize + 1;
  vcb.packetCache = std::make_unique<PacketCache>(vcb, 32, 2048);
  vcb.packetCache->SetKey(0x4000);
  vcb.trackLength = (rec[12] | rec[13] << 8) ? static_cast<uint32_t>(rec[12] | rec[13] << 8) : 150;
  vcb.openWritingCd = rec[44];
  vcb.openWritingDvd = rec[46];
  vcb.crossPackets = rec[78];
  ctx->vcb = &vcb;
  if (vpb) ++vpb->referenceCount;
  if (vcb.realDevice) vcb.realDevice->flags &= ~DO_VERIFY_VOLUME;
  VCB* old = nullptr;
  if (FindRemountVcb(ctx, vcb, &old)) {
    old->targetDevice = target;
    old->vcbCondition = 0;
    old->changeCount = changeCount;
    if (vpb) {
      vpb->deviceObject = old->volumeDevice;
      old->vpb->deviceObject = old->volumeDevice;
      vpb->serialNumber = old->vpb->serialNumber;
      vpb->label = old->vpb->label;
    }
    ctx->vcb = old;
    DeleteVcbAndDevice(&vcb);
    CompleteRequest(ctx, irp, STATUS_SUCCESS);
    return STATUS_SUCCESS;
  }
  const NTSTATUS s = MountVolume(ctx, vcb);
  if (!NT_SUCCESS(s)) {
    ctx->vcb = nullptr;
    return fail(s);
  }
  vcb.vcbCondition = 0;
  if (IsVolumeWritable(vcb)) StartVolumeTimer(vcb);
  DriveCommand(ctx, target, 10, rec[7], 0, 1);
  DriveCommand(ctx, target, 1, 0x20, 4, 1);
  if (vpb) vpb->flags |= VPB_MOUNTED;
  global.Reset();
  CompleteRequest(ctx, irp, STATUS_SUCCESS);
  return STATUS_SUCCESS;
}

NTSTATUS VerifyRequest(IRP_CONTEXT* ctx, Irp* irp) {
  Driver& g = Driver::Global();
  if (!(ctx->flags & IRPC_WAIT)) return PostIrp(ctx, irp);
  IoStackLocation& sl = irp->Current();
  Vpb* vpb = sl.control.vpb;
  VCB* vcb = vpb ? VcbOfDevice(vpb->deviceObject) : nullptr;
  if (!vcb) {
    CompleteRequest(ctx, irp, STATUS_WRONG_VOLUME);
    return STATUS_WRONG_VOLUME;
  }
  // Cleared at the verify's end below, before its request completes (the volume may go once it
  // has), and on the way out of a verify a refused allocation ends by an exception.
  struct Verifying {
    VCB& v;
    const int exceptions = std::uncaught_exceptions();
    ~Verifying() {
      if (std::uncaught_exceptions() > exceptions) v.verifyThread = std::thread::id{};
    }
  } verifying{*vcb};
  vcb->verifyThread = std::this_thread::get_id();
  const uint64_t refusedBefore = nt::RefusedAllocations();
  ResourceGuard global(g.globalResource, true);
  ResourceGuard volume(*vcb->mainResource, true);
  // The change count the verify takes is put back when it ends for want of memory: the change
  // it saw is still to be verified by the next request (below, or here when a refused
  // allocation ends the verify by an exception, before anything completes its request).
  struct CountKept {
    VCB& v;
    const uint32_t before = v.changeCount;
    const int exceptions = std::uncaught_exceptions();
    ~CountKept() {
      if (std::uncaught_exceptions() > exceptions) v.changeCount = before;
    }
  } count{*vcb};
  NTSTATUS status = STATUS_SUCCESS;
  uint8_t rec[220];
  if (!NT_SUCCESS(GetDeviceRecord(ctx, vcb->targetDevice, rec)) || rec[5] == 0) {
    status = STATUS_WRONG_VOLUME;
  } else if (vcb->realDevice && (vcb->realDevice->flags & DO_VERIFY_VOLUME)) {
    uint32_t changes = 0;
    status = CheckVerify(ctx, vcb->targetDevice, true, &changes);
    if (!NT_SUCCESS(status)) {
      // A drive that is only not ready (spinning up, busy a moment) still holds this volume's
      // medium as far as anyone knows: the request fails, and a later one verifies again. Taken
      // for another medium, the volume would be given up with what it has not written back.
      if ((sl.flags & SL_ALLOW_RAW_MOUNT) && status != STATUS_DEVICE_NOT_READY) status = STATUS_WRONG_VOLUME;
    } else if (changes != 0 && changes == vcb->changeCount) {
      status = STATUS_SUCCESS;
    } else {
      vcb->changeCount = changes;
      MEDIA_INFO probe;
      const uint32_t flags = ProbeMedium(ctx, probe, vcb->targetDevice);
      if ((flags & 3) == 3) status = STATUS_NO_MEDIA_IN_DEVICE;
      else if (!(flags & 0x8)) status = STATUS_WRONG_VOLUME;
      else if (probe.volumeSerial != vcb->media.volumeSerial ||
               probe.record.VolumeClass() != vcb->media.record.VolumeClass())
        status = STATUS_WRONG_VOLUME;
      else {
        const uint16_t cls = probe.record.VolumeClass();
        if (cls == 0 || cls == 3) {
          int64_t t = 0;
          if (ReadIntegrityTime(ctx, *vcb, &t) != 0 || t != vcb->integrityTime) status = STATUS_WRONG_VOLUME;
        } else if (cls == 2) {
          if (probe.record.U16(78) != vcb->media.record.U16(78) ||
              vcb->media.record.NextWritable() > probe.record.NextWritable())
            status = STATUS_WRONG_VOLUME;
        }
      }
    }
  }
  // A verify that met a refused allocation (here or in the drive below: a device record, change
  // count, medium record or sector it could not have) cannot tell whose medium is in the drive.
  // Only the request fails, for want of memory; the device stays marked and the next request
  // verifies again. Taken for another medium, the volume would go with what it has not written
  // back. (A refusal in another thread meanwhile is counted too: that costs one more verify.)
  if (!NT_SUCCESS(status) && nt::RefusedAllocations() != refusedBefore) {
    status = STATUS_INSUFFICIENT_RESOURCES;
    vcb->changeCount = count.before;
  }
  if (status == STATUS_WRONG_VOLUME) {
    // Changes not yet written back cannot reach the medium now in the drive (or none): the
    // volume goes without them, and its listeners hear of the loss.
    if (HoldsUnwrittenChanges(*vcb)) {
      vcb->dataLost = true;
      const uint32_t drive = vcb->deviceRecord.size() > 4 ? vcb->deviceRecord[4] : 0;
      const std::string loss = "the medium left the drive (or another took its place) before the volume was written "
                               "back; what was written to it since its last commit is lost";
      g.Log(loss);
      const std::string told = "Drive " + std::string(1, static_cast<char>('A' + drive % 26)) + ": " + loss + ".";
      PostPayload(drive, DataLost, reinterpret_cast<const uint8_t*>(told.data()), told.size());
    }
    // The door it held, for them or for the control centre's eject question, guarded a medium
    // that is not its any more: held on, it would keep the next volume's medium in the drive
    // until the daemon ends (no scan looks at a volume given up, so none would let it go). A
    // volume mounted again on its medium is armed, and the next scan holds the door again for
    // a control centre that listens.
    LetDoorGoForEject(*vcb);
    ReleaseDoor(ctx, vcb->media);
    vcb->vcbCondition = 1;
  } else if (vcb->realDevice && status != STATUS_INSUFFICIENT_RESOURCES) {
    vcb->realDevice->flags &= ~DO_VERIFY_VOLUME;
  }
  if (!NT_SUCCESS(status) && status != STATUS_INSUFFICIENT_RESOURCES) SetDriveIcon(ctx, vcb->targetDevice, 0);
  vcb->verifyThread = std::thread::id{};
  volume.Reset();
  global.Reset();
  CompleteRequest(ctx, irp, status);
  return status;
}

NTSTATUS DismountRequest(IRP_CONTEXT* ctx, Irp* irp) {
  Driver& g = Driver::Global();
  VCB* vcb = nullptr;
  FCB* fcb = nullptr;
  CCB* ccb = nullptr;
  if (DecodeFileObject(irp->Current().fileObject, &vcb, &fcb, &ccb) != UserVolumeOpen || !vcb) {
    CompleteRequest(ctx, irp, STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  if (vcb->vcbState & VCB_STATE_DISMOUNTED) {
    CompleteRequest(ctx, irp, STATUS_VOLUME_DISMOUNTED);
    return STATUS_VOLUME_DISMOUNTED;
  }
  ctx->flags |= IRPC_WAIT;
  NTSTATUS flushed = STATUS_SUCCESS;
  {
    ResourceGuard global(g.globalResource, true);
    ResourceGuard volume(*vcb->mainResource, true);
    // The closes kept back run first: a file no handle holds any more is done with, whether its
    // last close ran at once or was queued (a cache view its writer was told had failed goes with
    // it either way), so that the write-back below answers the same in both cases.
    CloseWorker(vcb);
    // What is pending goes to the medium and the integrity is closed before the volume goes.
    flushed = FlushVolume(ctx, *vcb);
    // A drive that still refuses only the integrity descriptor loses no file: said so, and the
    // dismount answers success.
    bool leftOpen = false;
    if (!vcb->failedPackets.empty() && OnlyIntegrityUnwritten(ctx, *vcb, &leftOpen)) {
      g.Log(std::string("dismount: the drive refused the volume's integrity descriptor; every file is on the medium, ") +
            (leftOpen ? "but the volume is left marked open (its next mount in a drive that writes closes it)"
                      : "which keeps the integrity descriptor of the commit before"));
      flushed = STATUS_SUCCESS;
    }
    if (!NT_SUCCESS(flushed))
      g.Log("dismount: the volume was not written back (" + StatusText(flushed) +
            "): what was written since its last commit is lost");
    // Data the drive refused and that found no place since: told file by file, and never a
    // dismount that answers success.
    if (!vcb->failedPackets.empty()) TellLostPackets(*vcb);
    if (vcb->dataLost) {
      g.Log("dismount: data the volume had accepted could not be written and is lost (named above)");
      if (NT_SUCCESS(flushed)) flushed = STATUS_DEVICE_DATA_ERROR;
    }
    CloseWorker(vcb);
    vcb->vcbCondition = 1;
    vcb->vcbState |= VCB_STATE_DISMOUNTED;
    ReleaseDoor(ctx, vcb->media);
    SetDriveIcon(ctx, vcb->targetDevice, 0);
  }
  // The volume is gone either way; the caller learns whether it went whole.
  CompleteRequest(ctx, irp, flushed);
  return flushed;
}

}  // namespace

inline constexpr uint32_t FSCTL_DISMOUNT_VOLUME = 0x00090020;
inline constexpr uint32_t FSCTL_IS_VOLUME_MOUNTED = 0x00090028;
inline constexpr uint32_t FSCTL_INVALIDATE_VOLUMES = 0x00090054;

namespace {

// Every volume of one drive is given up at once: the drive gets a new parameter block (the next
// access mounts afresh), each volume is marked invalid (condition 2, its handles fail), its
// queued closes run, and a volume no handle holds any more goes. The input is the 4-byte drive
// index, this system's handle of the drive: only the daemon's own code reaches the file-system
// device, so the caller is the system itself.
NTSTATUS InvalidateVolumes(IRP_CONTEXT* ctx, Irp* irp) {
  Driver& g = Driver::Global();
  IoStackLocation& sl = irp->Current();
  if (sl.control.inputLength != 4 || !irp->systemBuffer) {
    CompleteRequest(ctx, irp, STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  uint32_t drive = 0;
  std::memcpy(&drive, irp->systemBuffer, 4);
  ctx->flags |= IRPC_WAIT;
  {
    ResourceGuard global(g.globalResource, true);
    DeviceObject* device = nullptr;
    std::vector<VCB*> of;
    for (VCB* v : g.volumes) {
      if (v->deviceRecord.size() <= 4 || v->deviceRecord[4] != drive || !v->realDevice) continue;
      device = v->realDevice;
      of.push_back(v);
    }
    if (device) {
      auto* fresh = new Vpb;
      fresh->realDevice = device;
      device->vpb = fresh;
    }
    for (VCB* v : of) {
      {
        ResourceGuard volume(*v->mainResource, true);
        v->vcbCondition = 2;
        ReleaseDoor(ctx, v->media);
      }
      CloseWorker(v);
      if (std::find(g.volumes.begin(), g.volumes.end(), v) != g.volumes.end()) CheckForDismount(ctx, *v, false);
    }
  }
  CompleteRequest(ctx, irp, STATUS_SUCCESS);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS CommonFileSystemControl(IRP_CONTEXT* ctx, Irp* irp) {
  IoStackLocation& sl = irp->Current();
  switch (ctx->minorFunction) {
    case IRP_MN_MOUNT_VOLUME:
      return MountRequest(ctx, irp);
    case IRP_MN_VERIFY_VOLUME:
      return VerifyRequest(ctx, irp);
    case IRP_MN_USER_FS_REQUEST:
      // Invalidation is served by the file-system device only; a volume answers it as unknown.
      if (sl.control.code == FSCTL_INVALIDATE_VOLUMES && ctx->volumeDevice == &Driver::Global().fileSystemDevice)
        return InvalidateVolumes(ctx, irp);
      if (sl.control.code == FSCTL_DISMOUNT_VOLUME) return DismountRequest(ctx, irp);
      if (sl.control.code == FSCTL_IS_VOLUME_MOUNTED) {
        VCB* vcb = nullptr;
        FCB* fcb = nullptr;
        CCB* ccb = nullptr;
        DecodeFileObject(sl.fileObject, &vcb, &fcb, &ccb);
        if (!vcb) {
          CompleteRequest(ctx, irp, STATUS_INVALID_PARAMETER);
          return STATUS_INVALID_PARAMETER;
        }
        ResourceGuard g(*vcb->mainResource, false);
        VerifyVcb(ctx, *vcb);
        CompleteRequest(ctx, irp, STATUS_SUCCESS);
        return STATUS_SUCCESS;
      }
      return UserFsRequest(ctx, irp);
    default:
      CompleteRequest(ctx, irp, STATUS_INVALID_DEVICE_REQUEST);
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}

void VerifyVcb(IRP_CONTEXT* ctx, VCB& vcb) {
  // Only a mounted volume asks the drive: one whose medium left keeps the change count of that
  // medium, so marking the device from it would only have the medium now in the drive verified
  // (and found good) and this request sent round again without end. It fails below instead.
  if (vcb.realDevice && vcb.vcbCondition == 0 && !(vcb.realDevice->flags & DO_VERIFY_VOLUME)) {
    uint32_t count = 0;
    const NTSTATUS s = CheckVerify(ctx, vcb.targetDevice, false, &count);
    const bool mounted = vcb.vcbCondition == 0;
    if ((mounted && (s == STATUS_DEVICE_NOT_READY || s == STATUS_NO_MEDIA_IN_DEVICE)) || s == STATUS_VERIFY_REQUIRED ||
        (NT_SUCCESS(s) && count != vcb.changeCount)) {
      vcb.realDevice->flags |= DO_VERIFY_VOLUME;
    } else if (!NT_SUCCESS(s) && s != STATUS_DEVICE_NOT_READY && s != STATUS_NO_MEDIA_IN_DEVICE) {
      Raise(ctx, NormalizeNtstatus(s, STATUS_UNEXPECTED_IO_ERROR));
    }
  }
  CheckVcbCondition(ctx, vcb);
}

void CheckVcbCondition(IRP_CONTEXT* ctx, VCB& vcb) {
  if (vcb.realDevice && (vcb.realDevice->flags & DO_VERIFY_VOLUME)) {
    if (ctx->irp) ctx->irp->hardErrorDevice = vcb.realDevice;
    Raise(ctx, STATUS_VERIFY_REQUIRED);
  }
  switch (vcb.vcbCondition.load()) {
    case 1:
      if (ctx->irp) ctx->irp->hardErrorDevice = vcb.realDevice;
      // The device is marked only while this volume is still the one on it; once another
      // parameter block stands for the drive, the medium there is not this volume's to verify.
      if (vcb.realDevice && (!vcb.vpb || vcb.realDevice->vpb == vcb.vpb)) vcb.realDevice->flags |= DO_VERIFY_VOLUME;
      Raise(ctx, STATUS_WRONG_VOLUME);
    case 2:
      Raise(ctx, (vcb.vcbState & VCB_STATE_DISMOUNTED) ? STATUS_VOLUME_DISMOUNTED : STATUS_FILE_INVALID);
    default:
      break;
  }
  const uint8_t m = ctx->majorFunction;
  if (!IsVolumeWritable(vcb) && (m == IRP_MJ_WRITE || m == IRP_MJ_SET_INFORMATION || m == IRP_MJ_FLUSH_BUFFERS ||
                                 m == IRP_MJ_SET_VOLUME_INFORMATION))
    Raise(ctx, STATUS_MEDIA_WRITE_PROTECTED);
}

bool VerifyFcbOperation(IRP_CONTEXT* ctx, FCB* fcb) {
  VCB& vcb = *fcb->vcb;
  if (vcb.vcbState & VCB_STATE_DISMOUNTED) Raise(ctx, STATUS_VOLUME_DISMOUNTED);
  if (((fcb->fcbState & 0x2) && fcb->uncleanCount == 0) || !fcb->node) return false;
  if (vcb.verifyThread != std::this_thread::get_id()) CheckVcbCondition(ctx, vcb);
  if (fcb->fcbState & 0x20) Raise(ctx, STATUS_FILE_INVALID);
  return true;
}

bool CheckForDismount(IRP_CONTEXT*, VCB& vcb, bool force) {
  if (vcb.vcbReference == 0) {
    if (vcb.vpb) {
      if (vcb.vpb->deviceObject == vcb.volumeDevice) vcb.vpb->deviceObject = nullptr;
      vcb.vpb->flags &= static_cast<uint16_t>(~(VPB_MOUNTED | VPB_LOCKED));
    }
    DeleteVcbAndDevice(&vcb);
    return true;
  }
  if (force) vcb.vcbCondition = 2;
  return false;
}

NTSTATUS PerformVerify(IRP_CONTEXT* ctx, Irp* irp, DeviceObject* device) {
  Driver& g = Driver::Global();
  if (ctx->majorFunction == IRP_MJ_FILE_SYSTEM_CONTROL &&
      (ctx->minorFunction == IRP_MN_MOUNT_VOLUME || ctx->minorFunction == IRP_MN_VERIFY_VOLUME))
    return PostIrp(ctx, irp);
  VCB* vcb = ctx->vcb;
  NTSTATUS status = STATUS_SUCCESS;
  if (device->flags & DO_VERIFY_VOLUME) {
    IoStackLocation& sl = irp->Current();
    const bool allowRaw = ctx->majorFunction == IRP_MJ_CREATE && sl.fileObject && sl.fileObject->fileName.size() <= 1 &&
                          !sl.fileObject->relatedFileObject;
    status = g.ioVerifyVolume ? g.ioVerifyVolume(device, allowRaw) : STATUS_WRONG_VOLUME;
    if (status == STATUS_WRONG_VOLUME && vcb && vcb->vcbCondition == 0) status = STATUS_SUCCESS;
  }
  if (vcb && vcb->vcbCondition != 0 && vcb->vcbReference == 0) {
    ResourceGuard global(g.globalResource, true);
    CheckForDismount(ctx, *vcb, false);
    ctx->vcb = nullptr;
  }
  if (ctx->majorFunction == IRP_MJ_CREATE && !irp->Current().fileObject->relatedFileObject &&
      (NT_SUCCESS(status) || status == STATUS_WRONG_VOLUME)) {
    irp->ioStatus.information = 1;   // IO_REMOUNT
    CompleteRequest(ctx, irp, STATUS_REPARSE);
    return STATUS_REPARSE;
  }
  if (!NT_SUCCESS(status)) {
    CompleteRequest(ctx, irp, NormalizeNtstatus(status, STATUS_UNEXPECTED_IO_ERROR));
    return status;
  }
  return PostIrp(ctx, irp);
}

}  // namespace orv::driver
