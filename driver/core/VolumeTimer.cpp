// The volume timer: one tick a second, alternating the idle write-back (a commit once the volume
// is quiet) with the eject scan (the door held for a listening control centre, a press of the
// eject button passed on as its question).
#include "driver/core/Storage.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "driver/core/Device.h"
#include "driver/core/Driver.h"
#include "driver/core/Notify.h"
#include "platform/nt/WorkQueue.h"
#include "platform/win/Memory.h"

namespace orv::driver {

using namespace orv::nt;

namespace {

constexpr uint32_t kVcbWrittenSinceTick = 0x40000;
constexpr uint32_t kVcbShutDown = 0x4, kVcbLocked = 0x8, kVcbDismounted = 0x400000;

struct TimerState {
  std::mutex mutex;
  VCB* vcb = nullptr;
  bool alive = true;
  TimerService::Id id = 0;
  int inFlight = 0;
  std::condition_variable idle;
  // The last arm failed: no tick is due or running, and RearmVolumeTimers sets the timer again.
  bool unarmed = false;
};
std::mutex gTimersMutex;
std::map<VCB*, std::shared_ptr<TimerState>> gTimers;
// Some volume's timer is unarmed (a cheap look for every request).
std::atomic<bool> gUnarmedTimers{false};

void Tick(const std::weak_ptr<TimerState>& weak);

// A tick that cannot get memory (its work, its queueing) is tried again a second later, as a
// tick that found the volume busy is. A timer that cannot be set (at the mount, or again after a
// tick) is left unarmed and set again by RearmVolumeTimers, at the next request of the driver or
// look of the daemon at the drive's medium: the idle write-back of a quiet volume only waits.
// Called with st->mutex held.
void Arm(const std::shared_ptr<TimerState>& st, std::chrono::milliseconds due) {
  std::weak_ptr<TimerState> weak = st;
  try {
    RefuseWhereSwitchedOn("the volume's timer");
    st->id = SystemTimers().Set(due, [weak] { Tick(weak); });
    st->unarmed = false;
  } catch (const std::bad_alloc&) {
    st->unarmed = true;
    gUnarmedTimers = true;
    NoteRefusedAllocation("the volume's timer", "it is set again at the next request or look at the medium");
  }
}

void Tick(const std::weak_ptr<TimerState>& weak) {
  auto s = weak.lock();
  if (!s) return;
  std::lock_guard<std::mutex> lk(s->mutex);
  if (!s->alive) return;
  ++s->inFlight;
  // The work runs on the critical work queue; the timer thread only queues.
  bool queued = false;
  try {
    queued = CriticalWorkQueue().Queue([s] {
      try {
        VolumeTimerTick(*s->vcb);
      } catch (const std::bad_alloc&) {
        NoteRefusedAllocation("the volume's idle write-back", "it is tried again in a second");
      }
      std::lock_guard<std::mutex> lk2(s->mutex);
      --s->inFlight;
      s->idle.notify_all();
      if (s->alive) Arm(s, std::chrono::seconds(1));
    });
  } catch (const std::bad_alloc&) {
    NoteRefusedAllocation("the volume's timer tick", "it is tried again in a second");
  }
  if (!queued) {
    // No worker could be started: the tick is tried again in a second.
    --s->inFlight;
    s->idle.notify_all();
    Arm(s, std::chrono::seconds(1));
  }
}

}  // namespace

std::atomic<bool> gTimerAtMount{true};

void SetVolumeTimerAtMount(bool on) { gTimerAtMount = on; }

void StartVolumeTimer(VCB& vcb, std::chrono::milliseconds first) {
  if (!gTimerAtMount) return;
  auto st = std::make_shared<TimerState>();
  st->vcb = &vcb;
  {
    std::lock_guard<std::mutex> lk(gTimersMutex);
    gTimers[&vcb] = st;
  }
  std::lock_guard<std::mutex> lk(st->mutex);
  Arm(st, first);
}

void RearmVolumeTimers() {
  if (!gUnarmedTimers.load(std::memory_order_relaxed) || !gUnarmedTimers.exchange(false)) return;
  std::lock_guard<std::mutex> lk(gTimersMutex);
  for (const auto& [vcb, st] : gTimers) {
    std::lock_guard<std::mutex> lk2(st->mutex);
    if (st->alive && st->unarmed) Arm(st, std::chrono::seconds(1));   // sets the flag again on failure
  }
}

void StopVolumeTimer(VCB& vcb) {
  std::shared_ptr<TimerState> st;
  {
    std::lock_guard<std::mutex> lk(gTimersMutex);
    auto it = gTimers.find(&vcb);
    if (it == gTimers.end()) return;
    st = it->second;
    gTimers.erase(it);
  }
  std::unique_lock<std::mutex> lk(st->mutex);
  st->alive = false;
  const TimerService::Id id = st->id;
  lk.unlock();
  SystemTimers().Cancel(id);
  lk.lock();
  // A tick already running finishes first (its work takes no lock it would wait for here).
  st->idle.wait_for(lk, std::chrono::seconds(60), [&] { return st->inFlight == 0; });
}

void VolumeTimerTick(VCB& vcb) {
  if (vcb.vcbCondition != 0 || (vcb.vcbState & (kVcbShutDown | kVcbLocked | kVcbDismounted))) return;
  if (vcb.timerPhase == 0) {
    vcb.timerPhase = 1;
    IdleWriteBack(vcb);
  } else {
    vcb.timerPhase = 0;
    MediaChangeScan(vcb);
  }
}

uint32_t EjectRequestPayload(const VCB& vcb) {
  const MEDIA_INFO& mi = vcb.media;
  bool rootHasEntries = false, rtav = false;
  if (vcb.root)
    for (const auto& c : vcb.root->children) {
      if (c->flags & (NF_DOT | NF_DELETED | NF_STREAM)) continue;
      rootHasEntries = true;
      if (UpcaseUnicode(c->name) == u"DVD_RTAV") rtav = true;
    }
  uint32_t payload = 0x2;
  switch (mi.record.VolumeClass()) {
    case 0:
      if (rtav) payload = 0;
      if (mi.mediumFlags & 0x10) payload &= ~0x2u;   // ISO 9660 on the medium
      break;
    case 3:
      if (mi.record.MediaType() != 49 ||
          !(mi.record.U32(6) >= mi.record.U32(10) || (mi.record.raw[18] & 0x8)))
        payload = 0;
      break;
    default:
      break;
  }
  if ((mi.mediumFlags & 0x40) || !IsVolumeWritable(vcb) || (mi.volumeFlags & VolumeFlag::kAnyDamage) || !rootHasEntries) payload &= ~0x2u;
  if (mi.volumeFlags & VolumeFlag::kUncommittedChanges) payload |= 0x1;
  return payload;
}

void PostEjectRequest(const VCB& vcb) {
  const uint32_t payload = EjectRequestPayload(vcb);
  const uint32_t drive = vcb.deviceRecord.size() > 4 ? vcb.deviceRecord[4] : 0;
  Driver::Global().Log("an eject was asked of a disc whose door the driver held (" +
                       std::string(payload & 1 ? "data not yet written" : "nothing pending") +
                       "); the control centre is asked");
  uint8_t bytes[4];
  std::memcpy(bytes, &payload, 4);
  PostPayload(drive, EjectRequest, bytes, sizeof bytes);
}

namespace {

constexpr uint32_t kVcbDoorForEject = 0x800, kVcbEjectArmed = 0x1000;

// The door of a volume the driver may hold for the control centre's eject question: the drive
// says it hands presses of its button to the holder (device record byte 51), and the medium is
// blank or rewritable, or a volume of a writable class was found on it.
bool DoorServesEjectQuestion(const VCB& vcb) {
  if (vcb.deviceRecord.size() <= 51 || !vcb.deviceRecord[51]) return false;
  const MEDIA_INFO& mi = vcb.media;
  if ((mi.mediumFlags & 3) == 0) return true;
  const uint16_t cls = mi.record.VolumeClass();
  return (cls == 0 || cls == 2 || cls == 3) && (mi.mediumFlags & 0x8);
}

std::string DriveLetterOf(const VCB& vcb) {
  return std::string(1, static_cast<char>('A' + (vcb.deviceRecord.size() > 4 ? vcb.deviceRecord[4] : 0) % 26));
}

// While a control centre listens for eject requests the driver holds the door, so that every
// press of the button becomes its question (finalize first? data still pending?); once none
// listens the door is the user's again. A door held for pending data stays held until the commit.
// Answers whether the drive, asked when the door was taken, told of a press: the press is still
// the user's question, which the scan passes on.
bool HoldDoorForControlCentre(IRP_CONTEXT* ctx, VCB& vcb) {
  Driver& g = Driver::Global();
  MEDIA_INFO& mi = vcb.media;
  const bool listening = AnyListenerWants(1u << EjectRequest);
  if (!listening && (vcb.vcbState & kVcbDoorForEject)) {
    // Armed again: a control centre that comes (back) holds the door again.
    vcb.vcbState = (vcb.vcbState & ~kVcbDoorForEject) | kVcbEjectArmed;
    const bool pending = mi.volumeFlags & VolumeFlag::kUncommittedChanges;
    if (pending) SetDoorLock(ctx, mi.target, 1);   // held for the pending data alone now
    else ReleaseDoorHeldForPending(ctx, vcb);
    g.Log("drive " + DriveLetterOf(vcb) + ": no control centre listens for eject requests any more; the door is " +
          (pending ? "held until the pending data is written"
                   : mi.doorLock & 1 ? "held while removal is prevented" : "the user's again"));
  }
  if (!(vcb.vcbState & kVcbEjectArmed) || !listening) return false;
  vcb.vcbState &= ~kVcbEjectArmed;
  if (!DoorServesEjectQuestion(vcb)) return false;
  bool pressed = false;
  const bool heldBefore = mi.doorLock & 1;
  NTSTATUS s;
  if (heldBefore) {
    // Held for pending data already: the same lock now holds for the control centre.
    s = SetDoorLock(ctx, mi.target, 3);
  } else {
    s = LockDoor(ctx, mi, 3);
    if (!NT_SUCCESS(s)) s = LockDoor(ctx, mi, 1);
  }
  if (NT_SUCCESS(s)) {
    uint8_t cmd[256] = {};
    cmd[0] = 8;
    if (NT_SUCCESS(ExecuteDriveCommand(ctx, vcb.targetDevice, cmd))) {
      pressed = cmd[5] != 0;
      if (cmd[4]) vcb.vcbState |= kVcbDoorForEject;
    }
  }
  if (vcb.vcbState & kVcbDoorForEject) {
    g.Log("drive " + DriveLetterOf(vcb) + ": the door is held for the control centre, which is asked at a press of the eject button");
  } else if (!heldBefore) {
    ReleaseDoor(ctx, mi);
  }
  return pressed;
}

}  // namespace

void LetDoorGoForEject(VCB& vcb) {
  if (vcb.vcbState & kVcbDoorForEject) vcb.vcbState = (vcb.vcbState & ~kVcbDoorForEject) | kVcbEjectArmed;
}

void MediaChangeScan(VCB& vcb) {
  if (vcb.timerWorkRunning.exchange(1) != 0) return;
  struct Done {
    VCB& v;
    ~Done() { v.timerWorkRunning = 0; }
  } done{vcb};
  IRP_CONTEXT ctx;
  ctx.flags = IRPC_WAIT | IRPC_IN_FSP;
  ctx.vcb = &vcb;
  Driver& g = Driver::Global();
  if (!g.globalResource.AcquireShared(false)) return;
  const bool listed = std::find(g.volumes.begin(), g.volumes.end(), &vcb) != g.volumes.end();
  g.globalResource.Release();
  if (!listed || vcb.vcbCondition != 0 || (vcb.vcbState & (kVcbShutDown | kVcbLocked | kVcbDismounted))) return;
  if (!vcb.mainResource->AcquireExclusive(false)) return;
  ResourceGuard volume;
  volume.Adopt(*vcb.mainResource);
  try {
    const bool pressedBefore = HoldDoorForControlCentre(&ctx, vcb);
    // The drive counts a press of its eject button only when the door it holds kept the disc
    // in: the press is the user's question, passed to the control centre. It is asked even when
    // the door has been let go since (the pending data written by an idle tick that came before
    // this scan): the user still waits for the disc, and the request says what is pending now.
    ResourceGuard medium(*vcb.mediumResource, true);
    uint8_t cmd[256] = {};
    cmd[0] = 8;
    const bool asked = NT_SUCCESS(ExecuteDriveCommand(&ctx, vcb.targetDevice, cmd));
    if (!pressedBefore && (!asked || !cmd[5])) return;
    PostEjectRequest(vcb);
  } catch (const NtStatusError& e) {
    g.Log("media-change scan: " + StatusText(e.status()));
  }
}

void IdleWriteBack(VCB& vcb) {
  if (vcb.timerWorkRunning.exchange(1) != 0) {
    ++vcb.idleMetadataTicks;
    return;
  }
  struct Done {
    VCB& v;
    ~Done() { v.timerWorkRunning = 0; }
  } done{vcb};
  IRP_CONTEXT ctx;
  ctx.flags = IRPC_WAIT | IRPC_IN_FSP;
  ctx.vcb = &vcb;
  ctx.majorFunction = IRP_MJ_FLUSH_BUFFERS;
  Driver& g = Driver::Global();
  // Busy volumes are passed over: the next tick comes in a second.
  if (!g.globalResource.AcquireShared(false)) return;
  const bool listed = std::find(g.volumes.begin(), g.volumes.end(), &vcb) != g.volumes.end();
  g.globalResource.Release();
  if (!listed || vcb.vcbCondition != 0 || (vcb.vcbState & (kVcbShutDown | kVcbLocked | kVcbDismounted))) return;
  if (!vcb.mainResource->AcquireExclusive(false)) {
    ++vcb.idleMetadataTicks;
    return;
  }
  ResourceGuard volume;
  volume.Adopt(*vcb.mainResource);
  try {
    if (!IsVolumeWritable(vcb) || !(vcb.media.volumeFlags & VolumeFlag::kUncommittedChanges)) return;
    if (HasPendingMetadata(vcb)) {
      if (vcb.idleMetadataTicks > 90) {
        CommitVolumeUpdate(&ctx, vcb, false);
        vcb.idleMetadataTicks = 0;
      }
      ++vcb.idleMetadataTicks;
    }
    if (!(vcb.vcbState & kVcbWrittenSinceTick) && !VolumeHasDirtyData(vcb)) {
      CommitVolumeUpdate(&ctx, vcb, false);
      vcb.idleMetadataTicks = 0;
    }
    vcb.vcbState &= ~kVcbWrittenSinceTick;
  } catch (const NtStatusError& e) {
    g.Log("idle write-back: " + StatusText(e.status()));
  }
}

}  // namespace orv::driver
