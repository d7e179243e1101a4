#include "driver/control/Control.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "driver/udf/Bridge.h"
#include "driver/core/Device.h"
#include "driver/core/Driver.h"
#include "driver/core/Maintenance.h"
#include "driver/core/Namespace.h"
#include "driver/core/Notify.h"
#include "platform/win/Paths.h"

namespace orv::driver {

using namespace nt;

namespace {

constexpr size_t kMaxListenersPerConnection = 16;
// Beyond this many unfetched messages of a listener, a progress message takes the place of the
// one of its kind still waiting in the same run of progress (see Post).
constexpr size_t kMergeBacklog = 64;
// A listener that stops fetching holds at most this many messages (then one MessagesDropped).
constexpr size_t kMaxQueued = 1024;

template <typename R>
R& As(std::vector<uint8_t>& b) {
  return *reinterpret_cast<R*>(b.data());
}

struct Entry;

struct Listener {
  uint32_t handle = 0;          // never 0
  uint64_t connection = 0;
  uint32_t flags = 0, mask = 0;
  std::function<void()> signal;
  bool gone = false;
  std::list<std::shared_ptr<Entry>> queue;   // its unfetched messages, oldest first
};

struct Entry {
  uint32_t number = 0;          // names it in the acknowledgement
  std::shared_ptr<Listener> listener;
  NotifyMessage message;
  bool answered = false;        // acknowledged, or its listener went away
};

// The messages that only count the progress of a run (a walk of the folders, a repair's scan, a
// defragmentation): a newer one of the same drive and kind says all an older one said. Every other
// message asks or tells the user something and is never merged or dropped.
bool IsProgress(uint16_t type) {
  return type == ReadDirProgress || type == RepairProgress || type == DefragFileProgress || type == DefragProgress;
}

// Queues `e` for its listener; true when the listener's queue was empty (its event is to be
// signalled). A listener that has fallen behind by kMergeBacklog messages gets a progress message
// in the place of the older one of the same drive and kind within the progress at the queue's tail
// (of any drive): the latest counts stand for those before, and nothing moves past a message that
// is not progress, so every other message keeps its order. A listener kMaxQueued behind has
// stopped fetching: `e` is dropped (a synchronous one counts as answered, nobody will) and counted
// in the MessagesDropped record that ends the queue, so the listener learns of the gap.
bool Enqueue(const std::shared_ptr<Entry>& e) {
  auto& q = e->listener->queue;
  const bool wasEmpty = q.empty();
  const NotifyMessage& m = e->message;
  if (q.size() >= kMergeBacklog && IsProgress(m.type) && !(m.flags & 1)) {
    for (auto it = q.end(); it != q.begin();) {
      --it;
      const NotifyMessage& old = (*it)->message;
      if (!IsProgress(old.type) || (old.flags & 1)) break;
      if (old.type == m.type && old.driveIndex == m.driveIndex) {
        q.erase(it);
        break;
      }
    }
  }
  if (q.size() >= kMaxQueued) {
    e->answered = true;
    uint32_t dropped = 1;
    if (q.back()->message.type == MessagesDropped) {
      std::memcpy(&dropped, q.back()->message.payload, 4);
      ++dropped;
    } else {
      Driver::Global().Log("control: listener " + std::to_string(e->listener->handle) + " has " +
                           std::to_string(q.size()) + " messages unfetched; further messages to it are dropped");
      auto d = std::make_shared<Entry>();
      d->listener = e->listener;
      d->message.type = MessagesDropped;
      d->message.driveIndex = m.driveIndex;
      q.push_back(d);
    }
    std::memcpy(q.back()->message.payload, &dropped, 4);
    return false;
  }
  q.push_back(e);
  return wasEmpty;
}

// The drive's record, its mounted volume and their lookups under the global resource.
DRIVE_ENTRY* FindDriveEntry(uint8_t index) {
  for (auto& d : Driver::Global().knownDrives)
    if (d.driveIndex == index) return &d;
  return nullptr;
}

VCB* FindVolumeByDrive(uint8_t index) {
  for (VCB* v : Driver::Global().volumes)
    if (v->vcbCondition == 0 && v->deviceRecord.size() > 4 && v->deviceRecord[4] == index) return v;
  return nullptr;
}

// The 14 status bytes of the drive after a failed command, as the record carries them.
void CopyDriveStatus(IRP_CONTEXT* ctx, nt::DeviceObject* target, std::vector<uint8_t>& record) {
  uint8_t status[14] = {};
  if (NT_SUCCESS(GetDriveStatus(ctx, target, status))) std::memcpy(record.data() + 8, status, 14);
  record[9] = REQ_FAILED;
}

}  // namespace

struct ControlInterface::State {
  std::mutex lock;              // listeners and queue; never held across a wait's sleep
  std::condition_variable answered;
  std::list<std::shared_ptr<Listener>> listeners;
  std::map<uint32_t, std::shared_ptr<Entry>> awaiting;    // synchronous, fetched or not
  uint32_t nextHandle = 1, registrations = 0, nextNumber = 1;
  std::mutex formatLock;
  std::condition_variable formatDone;
  std::map<uint8_t, uint64_t> formatCounts;
  std::map<uint8_t, uint64_t> formatsSucceeded;   // of formatCounts, the formats that succeeded
  std::map<uint8_t, int> formatsRunning;
  std::atomic<bool> lossPosted{false};

  std::shared_ptr<Listener> Own(const ControlConnection& c, uint32_t handle, bool requestsOnly) {
    for (auto& l : listeners)
      if (l->handle == handle && l->connection == c.id && (!requestsOnly || (l->flags & 1))) return l;
    return nullptr;
  }
};

ControlInterface& ControlInterface::Global() {
  static ControlInterface g;
  return g;
}

namespace {
// The core posts its messages through driver/core/Notify.h; they reach the listeners of the global
// interface. Set during static initialisation, before main, so that no message of a program that
// has this interface is posted past it; the interface itself is made at its first use.
[[maybe_unused]] const bool gListenersSet = [] {
  SetMessageListeners({[](const NotifyMessage& m) { ControlInterface::Global().Post(m); },
                       [](uint32_t typeBits) { return ControlInterface::Global().AnyListenerWants(typeBits); }});
  return true;
}();
}  // namespace

ControlInterface::ControlInterface() : FState(new State) {}
ControlInterface::~ControlInterface() { delete FState; }

const char* MessageTypeName(uint16_t type) {
  static const char* names[] = {"MediumBlank", "RepairOffer", "RepairProgress", "DefragFileProgress", "DefragStart",
                                "DefragEnd", "ReadDirProgress", "ReadDirStart", "ReadDirEnd", "FinalizeStart",
                                "FinalizeProgress", "FinalizeEnd", "DefragProgress", "SpareAreaError",
                                "EjectRequest", "WriteError", "DriveIcon", "MediumArrived", "BatteryLow",
                                "DataLost", "MessagesDropped"};
  return type < sizeof names / sizeof names[0] ? names[type] : "Message";
}

bool ControlInterface::AnyListenerWants(uint32_t bits) {
  std::lock_guard<std::mutex> g(FState->lock);
  for (auto& l : FState->listeners)
    if (l->mask & bits) return true;
  return false;
}

bool ControlInterface::WaitFetched(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> g(FState->lock);
  return FState->answered.wait_for(g, bound, [&] {
    for (auto& l : FState->listeners)
      if (!l->queue.empty()) return false;
    return true;
  });
}

bool ControlInterface::LossPosted() const { return FState->lossPosted; }

bool ControlInterface::Post(const NotifyMessage& m, std::chrono::milliseconds ackBound) {
  if (m.type == DataLost) FState->lossPosted = true;
  bool allAnswered = true;
  const uint32_t bit = 1u << (m.type % 32);
  const bool sync = m.flags & 1;
  std::vector<std::shared_ptr<Entry>> mine;
  {
    std::lock_guard<std::mutex> g(FState->lock);
    for (auto& l : FState->listeners) {
      if (!(l->mask & bit) || l->gone) continue;
      auto e = std::make_shared<Entry>();
      e->number = FState->nextNumber++;
      if (FState->nextNumber == 0) FState->nextNumber = 1;
      e->listener = l;
      e->message = m;
      mine.push_back(e);
    }
  }
  // In list order: each entry is queued and signalled; a synchronous one is waited for before the
  // next listener gets its copy. A listener is signalled when its first message waits: it fetches
  // until its queue is empty, so one signal stands for all that come meanwhile.
  for (auto& e : mine) {
    std::function<void()> signal;
    {
      std::lock_guard<std::mutex> g(FState->lock);
      if (e->listener->gone) continue;
      if (Enqueue(e)) signal = e->listener->signal;
      if (sync) FState->awaiting[e->number] = e;
    }
    if (signal) signal();
    if (!sync) continue;
    std::unique_lock<std::mutex> g(FState->lock);
    if (!FState->answered.wait_for(g, ackBound, [&] { return e->answered; })) {
      Driver::Global().Log("control: no acknowledgement of " + std::string(MessageTypeName(m.type)) + " within " +
                           std::to_string(ackBound.count() / 1000) + " s; the driver goes on");
      e->listener->queue.remove(e);
      allAnswered = false;
    }
    FState->awaiting.erase(e->number);
  }
  return allAnswered;
}

void ControlInterface::ConnectionClosed(const ControlConnection& conn) {
  std::lock_guard<std::mutex> g(FState->lock);
  for (auto it = FState->listeners.begin(); it != FState->listeners.end();) {
    if ((*it)->connection != conn.id) {
      ++it;
      continue;
    }
    (*it)->gone = true;
    const auto l = *it;
    // A connection closed for another (the bound on connections) or a client that ended without
    // fetching: what it had not fetched goes with it, said in the log.
    if (!l->queue.empty())
      Driver::Global().Log("control: listener " + std::to_string(l->handle) + " ended with " +
                           std::to_string(l->queue.size()) + " messages unfetched");
    l->queue.clear();
    for (auto& [n, e] : FState->awaiting)
      if (e->listener == l) e->answered = true;
    it = FState->listeners.erase(it);
  }
  FState->answered.notify_all();
}

uint64_t ControlInterface::FormatDoneCount(uint8_t driveIndex) {
  std::lock_guard<std::mutex> g(FState->formatLock);
  return FState->formatCounts[driveIndex];
}

bool ControlInterface::WaitFormatDone(uint8_t driveIndex, uint64_t seen, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> g(FState->formatLock);
  return FState->formatDone.wait_for(g, bound, [&] { return FState->formatCounts[driveIndex] != seen; });
}

void ControlInterface::FormatStarts(uint8_t driveIndex) {
  std::lock_guard<std::mutex> g(FState->formatLock);
  ++FState->formatsRunning[driveIndex];
}

void ControlInterface::SignalFormatDone(uint8_t driveIndex, bool formatted) {
  {
    std::lock_guard<std::mutex> g(FState->formatLock);
    ++FState->formatCounts[driveIndex];
    if (formatted) ++FState->formatsSucceeded[driveIndex];
    if (FState->formatsRunning[driveIndex] > 0) --FState->formatsRunning[driveIndex];
  }
  FState->formatDone.notify_all();
}

void ControlInterface::FormatEndsUnserved(uint8_t driveIndex) {
  {
    std::lock_guard<std::mutex> g(FState->formatLock);
    if (FState->formatsRunning[driveIndex] > 0) --FState->formatsRunning[driveIndex];
  }
  FState->formatDone.notify_all();
}

ControlInterface::HandOver ControlInterface::HandOverBlankMedium(uint8_t driveIndex, std::chrono::milliseconds ackBound,
                                           std::chrono::milliseconds formatBound) {
  NotifyMessage msg;
  msg.driveIndex = driveIndex;
  msg.type = MediumBlank;
  msg.flags = 1;
  try {
    IRP_CONTEXT ctx;
    ctx.flags = IRPC_WAIT;
    ResourceGuard global(Driver::Global().globalResource, false);
    uint8_t dev[220];
    if (DRIVE_ENTRY* de = FindDriveEntry(driveIndex); de && NT_SUCCESS(GetDeviceRecord(&ctx, de->target, dev)) && dev[6])
      msg.payload[0] = 16;
  } catch (const NtStatusError&) {
  }
  uint64_t seen, succeeded;
  {
    std::lock_guard<std::mutex> g(FState->formatLock);
    seen = FState->formatCounts[driveIndex];
    succeeded = FState->formatsSucceeded[driveIndex];
  }
  const bool allAnswered = Post(msg, ackBound);
  // Listeners acknowledge once they are done with the message, a format they ran included. When
  // every one has answered and no format of the drive ended or still runs, none is coming (the
  // autoformat switch is off, the user declined): the create goes on at once. A listener that did
  // not answer in time may still be formatting, so then the format is waited for.
  std::unique_lock<std::mutex> g(FState->formatLock);
  FState->formatDone.wait_for(g, formatBound, [&] {
    return FState->formatCounts[driveIndex] != seen || (allAnswered && FState->formatsRunning[driveIndex] == 0);
  });
  if (FState->formatsSucceeded[driveIndex] != succeeded) return HandOver::Formatted;
  return FState->formatCounts[driveIndex] != seen ? HandOver::FormatFailed : HandOver::NotFormatted;
}

uint32_t ControlInterface::Serve(ControlConnection& conn, uint32_t code, std::vector<uint8_t>& record) {
  State& s = *FState;
  const size_t n = record.size();
  auto lengthIs = [&](size_t want) { return n == want; };

  if (code == CTL_REGISTER_LISTENER) {
    if (!lengthIs(sizeof(RegisterListenerRecord))) return STATUS_INVALID_PARAMETER;
    auto& r = As<RegisterListenerRecord>(record);
    r.listenerHandle = 0;
    if (!(r.flags & 3)) return 0;
    std::lock_guard<std::mutex> g(s.lock);
    size_t own = 0;
    for (auto& l : s.listeners) own += l->connection == conn.id;
    if (own >= kMaxListenersPerConnection) return STATUS_INSUFFICIENT_RESOURCES;
    auto l = std::make_shared<Listener>();
    l->handle = s.nextHandle++;
    if (s.nextHandle == 0) s.nextHandle = 1;
    l->connection = conn.id;
    l->flags = r.flags;
    l->mask = r.mask;
    l->signal = conn.signal;
    char name[32];
    std::snprintf(name, sizeof name, "QMNOTIFY%02u", s.registrations++);
    std::memset(r.eventName, 0, sizeof r.eventName);
    for (size_t i = 0; name[i]; ++i) r.eventName[i] = static_cast<char16_t>(name[i]);
    if (r.flags & 1) r.listenerHandle = l->handle;
    s.listeners.push_back(l);
    return 0;
  }

  // The records with a header: the length each code takes (DefragmentVolume also as the header
  // alone, as clients send it; QueryDeviceInfo by the sub-type's answer).
  size_t want = 0;
  uint8_t reply = 0x93;
  switch (code) {
    case CTL_UNREGISTER_LISTENER: want = 24; reply = 0x91; break;
    case CTL_FORMAT_VOLUME: want = sizeof(FormatVolumeRecord); reply = 0x90; break;
    case CTL_CLOSE_MEDIUM: want = sizeof(CloseMediumRecord); reply = 0x92; break;
    case CTL_ERASE_MEDIUM: want = sizeof(EraseMediumRecord); reply = 0x91; break;
    case CTL_FORMAT_MEDIUM: want = sizeof(FormatMediumRecord); reply = 0x91; break;
    case CTL_QUERY_OPERATION: want = sizeof(QueryOperationRecord); break;
    case CTL_CANCEL_OPERATION: want = 24; reply = 0x9B; break;
    case CTL_ACKNOWLEDGE_MESSAGE: want = 24; reply = 0x9C; break;
    case CTL_FETCH_MESSAGE: want = sizeof(FetchMessageRecord); reply = 0x9D; break;
    case CTL_QUERY_DEVICE_INFO:
      if (n < 28) return STATUS_INVALID_PARAMETER;
      want = std::max<size_t>(28, DeviceInfoLength(As<QueryDeviceInfoRecord>(record).subType));
      if (n < want || n > sizeof(QueryDeviceInfoRecord)) return STATUS_INVALID_PARAMETER;
      want = n;
      break;
    case CTL_SET_DEVICE_INFO: want = sizeof(SetDeviceInfoRecord); break;
    case CTL_REPAIR_VOLUME: want = sizeof(RepairVolumeRecord); break;
    case CTL_DEFRAGMENT_VOLUME: want = n == 24 ? 24 : sizeof(DefragmentVolumeRecord); break;
    case CTL_QUERY_MOUNT_POINT: want = sizeof(MountPointRecord); break;
    case CTL_SERVE_DRIVE: want = sizeof(ServeDriveRecord); break;
    case CTL_DRIVE_SET: want = sizeof(DriveSetRecord); break;
    default: return STATUS_INVALID_PARAMETER;
  }
  if (!lengthIs(want)) return STATUS_INVALID_PARAMETER;
  auto& h = As<DriverRequestHeader>(record);
  h.replyCode = reply;
  h.requestError = REQ_DONE;

  if (code == CTL_ACKNOWLEDGE_MESSAGE) {
    uint32_t number;
    std::memcpy(&number, record.data() + kAckMessageOffset, 4);
    std::lock_guard<std::mutex> g(s.lock);
    auto l = s.Own(conn, h.listenerHandle, false);
    if (!l) {
      h.requestError = REQ_UNKNOWN;
      return 0;
    }
    std::shared_ptr<Entry> e;
    if (number) {
      auto it = s.awaiting.find(number);
      if (it != s.awaiting.end() && it->second->listener == l) e = it->second;
    } else {
      for (auto& [k, v] : s.awaiting)
        if (v->listener == l && !v->answered) {
          e = v;
          break;
        }
    }
    if (e) {
      e->answered = true;
      l->queue.remove(e);
      s.answered.notify_all();
    }
    return 0;
  }
  std::memset(h.status, 0, sizeof h.status);

  if (code == CTL_FETCH_MESSAGE) {
    auto& r = As<FetchMessageRecord>(record);
    std::memset(record.data() + 24, 0, n - 24);
    h.requestError = REQ_NO_MESSAGE;
    std::lock_guard<std::mutex> g(s.lock);
    auto l = s.Own(conn, h.listenerHandle, false);
    if (!l || l->queue.empty()) return 0;
    const std::shared_ptr<Entry> e = l->queue.front();
    l->queue.pop_front();
    r.message = e->message;
    if (e->message.flags & 1) r.messageNumber = e->number;
    h.requestError = REQ_DONE;
    s.answered.notify_all();   // (WaitFetched)
    return 0;
  }
  if (code == CTL_UNREGISTER_LISTENER) {
    std::lock_guard<std::mutex> g(s.lock);
    auto l = s.Own(conn, h.listenerHandle, true);
    if (!l) {
      h.requestError = REQ_UNKNOWN;
      return 0;
    }
    l->gone = true;
    s.listeners.remove(l);
    l->queue.clear();
    for (auto& [k, e] : s.awaiting)
      if (e->listener == l) e->answered = true;
    s.answered.notify_all();
    return 0;
  }

  // The drive and volume requests: a listener of this connection that sends requests.
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.Own(conn, h.listenerHandle, true)) {
      h.requestError = REQ_UNKNOWN;
      return 0;
    }
  }
  const std::string letter(1, static_cast<char>('A' + h.driveIndex % 26));
  if (code == CTL_DRIVE_SET) {
    // The daemon serves the drives of the folder it was started with: a program of another
    // folder would name, by the same letter, a drive that is not the one this daemon serves.
    auto& r = As<DriveSetRecord>(record);
    const std::string theirs(r.folder, strnlen(r.folder, sizeof r.folder)), ours = paths::VDriveDir();
    std::error_code ec;
    const bool same = !theirs.empty() && std::filesystem::equivalent(theirs, ours, ec) && !ec;
    conn.foreignDriveSet = same ? std::string() : theirs.empty() ? std::string("(none named)") : theirs;
    std::memset(r.folder, 0, sizeof r.folder);
    std::memcpy(r.folder, ours.data(), std::min(ours.size(), sizeof r.folder - 1));
    if (!same) {
      Driver::Global().Log("control: a program of the drives of " + conn.foreignDriveSet + " asks; this daemon serves " +
                           "those of " + ours + ", so its requests that name a drive are refused");
      h.requestError = REQ_FAILED;
    }
    return 0;
  }
  if (!conn.foreignDriveSet.empty() && code != CTL_SERVE_DRIVE) {
    Driver::Global().Log("control: a request for drive " + letter + " from a program of the drives of " +
                         conn.foreignDriveSet + " is refused: this daemon serves those of " + paths::VDriveDir());
    h.requestError = REQ_FAILED;
    SetRefusalStatus(h, static_cast<uint32_t>(STATUS_INVALID_DEVICE_REQUEST));
    return 0;
  }
  const bool changesMedium = code == CTL_FORMAT_VOLUME || code == CTL_FORMAT_MEDIUM || code == CTL_ERASE_MEDIUM ||
                             code == CTL_CLOSE_MEDIUM || code == CTL_DEFRAGMENT_VOLUME || code == CTL_REPAIR_VOLUME;
  if (changesMedium && conn.uid != 0 && conn.uid != ownerUid) {
    Driver::Global().Log("control: user " + std::to_string(conn.uid) + " may not change the medium of drive " +
                         std::string(1, static_cast<char>('A' + h.driveIndex % 26)));
    h.requestError = REQ_FAILED;
    return 0;
  }
  if (code == CTL_QUERY_MOUNT_POINT) {
    auto& r = As<MountPointRecord>(record);
    const std::string folder = mountPoint ? mountPoint(h.driveIndex) : std::string();
    std::memset(r.folder, 0, sizeof r.folder);
    if (folder.empty()) {
      h.requestError = REQ_UNKNOWN;
      const std::string why = refusal ? refusal(h.driveIndex) : std::string();
      std::memcpy(r.folder, why.data(), std::min(why.size(), sizeof r.folder - 1));
    } else if (folder.size() >= sizeof r.folder) h.requestError = REQ_FAILED;
    else std::memcpy(r.folder, folder.data(), folder.size());
    return 0;
  }
  if (code == CTL_SERVE_DRIVE) {
    // A mount made for another user would be that user's files served by this daemon's user.
    auto& r = As<ServeDriveRecord>(record);
    std::string why;
    if (conn.uid != ownerUid)
      why = "only the user the daemon runs as may hand it a drive";
    else if (h.driveIndex >= 26)
      why = "there is no such drive";
    else if (!serveDrive)
      why = "this daemon takes no drives after its start";
    if (why.empty()) {
      h.requestError = serveDrive(h.driveIndex, r);
    } else {
      Driver::Global().Log("control: drive " + letter + " is not served: " + why);
      h.requestError = REQ_FAILED;
      std::memset(r.folder, 0, sizeof r.folder);
      std::memcpy(r.folder, why.data(), why.size());
    }
    return 0;
  }
  if (code == CTL_FORMAT_VOLUME) {
    // Volumes are formatted in classes 0, 2 and 3 only: a format of another class formats
    // nothing, and says so (it still ends the format a blank medium's opener waits for). The
    // format runs without the global resource: it dismounts and mounts the drive's volume.
    auto& r = As<FormatVolumeRecord>(record);
    FormatStarts(h.driveIndex);
    if (r.volumeClass == 0 || r.volumeClass == 2 || r.volumeClass == 3) {
      h.requestError = formatVolume ? formatVolume(h.driveIndex, r) : REQ_FAILED;
    } else {
      Driver::Global().Log("control: drive " + letter + " is not formatted: there is no volume class " +
                           std::to_string(r.volumeClass) + " to format (0, 2 or 3)");
      h.requestError = REQ_FAILED;
      SetRefusalStatus(h, STATUS_INVALID_PARAMETER);
    }
    if (h.requestError != REQ_UNKNOWN) {
      SignalFormatDone(h.driveIndex, h.requestError == REQ_DONE);
    } else {
      FormatEndsUnserved(h.driveIndex);
    }
    return 0;
  }
  if (code == CTL_ERASE_MEDIUM) {
    // Like the format, the erase replaces the drive's volume: the daemon runs it.
    h.requestError = eraseMedium ? eraseMedium(h.driveIndex, As<EraseMediumRecord>(record)) : REQ_FAILED;
    return 0;
  }
  if (code == CTL_CLOSE_MEDIUM && As<CloseMediumRecord>(record).step > 1) {
    // Steps are 0 (close the session) and 1 (finalize): another closes nothing, and says so.
    Driver::Global().Log("control: the medium of drive " + letter + " is not closed: there is no step " +
                         std::to_string(As<CloseMediumRecord>(record).step) + " (0 or 1)");
    h.requestError = REQ_FAILED;
    SetRefusalStatus(h, STATUS_INVALID_PARAMETER);
    return 0;
  }
  if (code == CTL_CLOSE_MEDIUM && closeSession && As<CloseMediumRecord>(record).step == 0) {
    // The session close runs on the volume the daemon serves (it waits, bounded, for the kernel's
    // late releases of files just closed); the finalize step is the driver's, below.
    h.requestError = closeSession(h.driveIndex, As<CloseMediumRecord>(record));
    return 0;
  }
  if (code == CTL_FORMAT_MEDIUM) {
    h.requestError = formatMedium ? formatMedium(h.driveIndex, As<FormatMediumRecord>(record)) : REQ_FAILED;
    return 0;
  }
  Driver& drv = Driver::Global();
  IRP_CONTEXT ctx;
  ctx.flags = IRPC_WAIT;
  const uint8_t drive = h.driveIndex;
  try {
    ResourceGuard global(drv.globalResource, false);
    DRIVE_ENTRY* de = FindDriveEntry(drive);
    if (!de) {
      h.requestError = REQ_UNKNOWN;
    } else if (code == CTL_QUERY_DEVICE_INFO) {
      auto& q = As<QueryDeviceInfoRecord>(record);
      const uint32_t length = DeviceInfoLength(q.subType);
      VCB* vcb = FindVolumeByDrive(drive);
      uint8_t* a = record.data();
      // The track number of sub-type 8, in a record long enough to hold it (sub-types 4 and 7
      // take 28 bytes).
      const uint8_t track = n > 30 ? a[30] : 0;
      std::memset(a + 28, 0, n - 28);
      switch (q.subType) {
        case 1: {
          uint8_t dev[220];
          if (!NT_SUCCESS(GetDeviceRecord(&ctx, de->target, dev))) {
            CopyDriveStatus(&ctx, de->target, record);
            break;
          }
          uint16_t bits = (dev[5] ? 1 : 0) | (dev[6] ? 2 : 0) | (dev[7] ? 4 : 0);
          if (vcb && (vcb->media.volumeFlags & VolumeFlag::kUncommittedChanges)) bits |= 8;
          std::memcpy(a + 28, &bits, 2);
          std::memcpy(a + 32, dev + 10, 2);
          std::memcpy(a + 66, dev + 16, 28);
          break;
        }
        case 2:
          if (vcb && vcb->vpb) {
            const std::u16string& label = vcb->vpb->label;
            for (size_t i = 0; i < label.size() && i < 11; ++i)
              a[28 + i] = label[i] < 256 ? static_cast<uint8_t>(label[i]) : '?';
          }
          break;
        case 3:
        case 8: {
          MEDIA_INFO probe;
          const MEDIA_INFO* mi = nullptr;
          if (vcb && !(q.refresh & 1)) {
            mi = &vcb->media;
          } else {
            ProbeMedium(&ctx, probe, de->target);
            mi = &probe;
          }
          if (q.subType == 3) {
            std::memcpy(a + 32, &mi->volumeSerial, 4);
            std::memcpy(a + 36, &mi->volumeFlags, 4);
            std::memcpy(a + 40, &mi->mediumFlags, 4);
            std::memcpy(a + 44, &mi->udfRevision, 2);
            const uint16_t lastTrack = static_cast<uint16_t>(mi->firstTrackNumber + mi->trackTable.size() - 1);
            std::memcpy(a + 46, &lastTrack, 2);
            std::memcpy(a + 48, mi->record.raw, 143);
          } else {
            const size_t i = static_cast<size_t>(track) - mi->firstTrackNumber;
            if (track < mi->firstTrackNumber || i >= mi->trackTable.size()) h.requestError = REQ_FAILED;
            else std::memcpy(a + 28, mi->trackTable[i].data(), 28);
          }
          break;
        }
        case 4:
        case 7:
          break;
        case 6: {
          uint8_t cmd[256] = {};
          cmd[0] = 4;
          if (!NT_SUCCESS(ExecuteDriveCommand(&ctx, de->target, cmd))) {
            CopyDriveStatus(&ctx, de->target, record);
            break;
          }
          const uint16_t bits = (cmd[4] ? 2 : 0) | (cmd[5] ? 1 : 0) | (cmd[6] ? 8 : 0) | (cmd[7] ? 4 : 0);
          std::memcpy(a + 28, &bits, 2);
          break;
        }
        case 5: {
          // The drive's speeds (command 2) in its unit: 1385 on DVD media, 176 on CD.
          uint8_t cmd[256] = {};
          cmd[0] = 2;
          const uint32_t ok = NT_SUCCESS(ExecuteDriveCommand(&ctx, de->target, cmd)) ? 1 : 0;
          MEDIA_INFO probe;
          const MEDIA_INFO* mi = vcb ? &vcb->media : (ProbeMedium(&ctx, probe, de->target), &probe);
          const uint16_t t = mi->record.MediaType();
          const uint32_t unit = (t == 32 || t == 33 || t == 48 || t == 49) ? 1385 : 176;
          std::memcpy(a + 28, &ok, 4);
          std::memcpy(a + 32, &unit, 4);
          if (ok) {
            std::memcpy(a + 36, cmd + 8, 4);
            std::memcpy(a + 40, cmd + 16, 4);
            std::memcpy(a + 44, cmd + 12, 4);
            std::memcpy(a + 48, cmd + 20, 4);
          }
          break;
        }
        default:
          h.requestError = REQ_SUBTYPE;
          break;
      }
      record.resize(h.requestError == REQ_SUBTYPE ? 28 : length);
    } else if (code == CTL_SET_DEVICE_INFO) {
      auto& r = As<SetDeviceInfoRecord>(record);
      if (r.subType == 1) {
        uint8_t dev[220];
        if (!NT_SUCCESS(GetDeviceRecord(&ctx, de->target, dev))) {
          CopyDriveStatus(&ctx, de->target, record);
        } else {
          uint8_t cmd[256] = {};
          cmd[0] = 10;
          cmd[4] = (r.bits & 4) ? 1 : 0;
          if (!NT_SUCCESS(ExecuteDriveCommand(&ctx, de->target, cmd))) {
            CopyDriveStatus(&ctx, de->target, record);
          } else {
            dev[5] = r.bits & 1;
            dev[6] = (r.bits >> 1) & 1;
            dev[7] = (r.bits >> 2) & 1;
            if (!NT_SUCCESS(SetDeviceRecord(&ctx, de->target, dev))) CopyDriveStatus(&ctx, de->target, record);
          }
        }
      } else if (r.subType == 6) {
        // Write inhibit: the drive's protection switch, then the mounted volume's flag from what
        // the drive reports afterwards.
        uint8_t cmd[256] = {};
        cmd[0] = 3;
        cmd[4] = (r.bits & 2) ? 1 : 0;
        if (!NT_SUCCESS(ExecuteDriveCommand(&ctx, de->target, cmd))) {
          CopyDriveStatus(&ctx, de->target, record);
        } else if (VCB* vcb = FindVolumeByDrive(drive)) {
          uint8_t prot[256] = {};
          prot[0] = 4;
          if (NT_SUCCESS(ExecuteDriveCommand(&ctx, de->target, prot))) {
            vcb->media.volumeFlags &= ~VolumeFlag::kWriteProtected;
            // A medium not formatted for random writing stays protected whatever the switch says.
            if ((prot[4] && prot[5]) || (prot[6] && prot[7]) || (vcb->media.volumeFlags & VolumeFlag::kNotFormattedForRandomWrites))
              vcb->media.volumeFlags |= VolumeFlag::kWriteProtected;
          }
        }
      } else if (r.subType != 5) {
        h.requestError = REQ_SUBTYPE;
      }
    } else if (code == CTL_CLOSE_MEDIUM && As<CloseMediumRecord>(record).step == 1) {
      // The finalize: a write-once disc's open session is closed (the disc too when no further
      // session fits), a DVD-RW's session closed for other readers; refused while a handle of the
      // drive's volume is open. Other media: nothing.
      bool locked = true;
      std::string why;   // what refused the volume's lock, for the log
      auto finalize = [&] {
        VCB* vcb = FindVolumeByDrive(drive);
        if (!vcb) {
          locked = true;
          return FinalizeMedium(&ctx, de->target, drive, nullptr);
        }
        ResourceGuard g(*vcb->mainResource, true);
        NTSTATUS s = LockVolumeForHandle(&ctx, *vcb, nullptr);
        locked = NT_SUCCESS(s);
        if (locked) {
          s = FinalizeMedium(&ctx, de->target, drive, vcb);
          UnlockVolumeForHandle(&ctx, *vcb, nullptr);
        } else {
          why = "; handles of the volume open: " + std::to_string(vcb->openHandles);
        }
        return s;
      };
      // Refused because of open handles: asked again while the kernel's late releases arrive.
      const NTSTATUS status = againWhileReleasesArrive
                                  ? againWhileReleasesArrive(static_cast<uint8_t>(drive), "finalize",
                                                             STATUS_ACCESS_DENIED, finalize)
                                  : finalize();
      if (!NT_SUCCESS(status)) {
        Driver::Global().Log("control: the medium of drive " + std::string(1, static_cast<char>('A' + drive % 26)) +
                             " was not finalized (status " + std::to_string(status) + ")" + (locked ? "" : why));
        // Refused before the drive was asked (files open): the status says why; else the drive's.
        if (locked) CopyDriveStatus(&ctx, de->target, record);
        h.requestError = REQ_FAILED;
        if (!locked || h.replyCode == 0x92) SetRefusalStatus(h, static_cast<uint32_t>(status));
      }
    } else if (code == CTL_CLOSE_MEDIUM) {
      // Closing the session with its ISO 9660 bridge; a drive without a mounted volume has
      // nothing to close.
      VCB* vcb = FindVolumeByDrive(drive);
      if (!vcb) {
        h.requestError = REQ_FAILED;
        SetRefusalStatus(h, static_cast<uint32_t>(STATUS_UNRECOGNIZED_VOLUME));
      } else {
        const NTSTATUS status = CloseSessionOfVolume(&ctx, *vcb);
        // A volume without a session of its own (sparable, read-only): nothing to do.
        if (status != STATUS_SUCCESS && status != STATUS_INVALID_DEVICE_REQUEST) {
          Driver::Global().Log("control: the session of drive " + std::string(1, static_cast<char>('A' + drive % 26)) +
                               " was not closed (status " + std::to_string(status) + ")");
          h.requestError = REQ_FAILED;
          SetRefusalStatus(h, static_cast<uint32_t>(status));
        }
      }
    } else if (code == CTL_CANCEL_OPERATION) {
      // Read by repair and defragment between their steps.
      if (VCB* vcb = FindVolumeByDrive(drive)) vcb->cancelRequested = true;
    } else if (code == CTL_QUERY_OPERATION) {
      auto& q = As<QueryOperationRecord>(record);
      uint8_t progress[4] = {};
      if (!NT_SUCCESS(SendLowerRequest(&ctx, kelvor::IOCTL_GET_OPERATION_PROGRESS, de->target, nullptr, 0, progress, 4,
                                       false))) {
        q.state = 4;
      } else {
        static const uint8_t bits[] = {3, 4, 0, 1};
        q.state = progress[1] < 4 ? bits[progress[1]] : 0;
        std::memcpy(&q.progress, progress + 2, 2);
      }
    } else if (code == CTL_REPAIR_VOLUME || code == CTL_DEFRAGMENT_VOLUME) {
      // Both work on the drive's mounted volume; the first access of the daemon mounts it.
      VCB* vcb = FindVolumeByDrive(drive);
      if (!vcb && code == CTL_REPAIR_VOLUME) {
        // A damaged write-once volume is not mounted: its repair works on the drive.
        h.requestError = RepairWriteOnceMedium(&ctx, de->target, As<RepairVolumeRecord>(record));
      } else if (!vcb) {
        h.requestError = REQ_UNKNOWN;
      } else if (code == CTL_REPAIR_VOLUME) {
        h.requestError = RepairMountedVolume(&ctx, *vcb, As<RepairVolumeRecord>(record));
      } else {
        const uint16_t cls = vcb->media.record.VolumeClass();
        const NTSTATUS status = (cls == 0 || cls == 3) ? DefragmentFiles(&ctx, *vcb) : STATUS_SUCCESS;
        if (status != STATUS_SUCCESS) {
          Driver::Global().Log("control: defragmenting drive " + std::string(1, static_cast<char>('A' + drive % 26)) +
                               " ended early: " + StatusText(status));
          h.requestError = REQ_FAILED;
        }
      }
    }
  } catch (...) {
    // Raised by the driver's code (or memory refused): the request failed.
    StatusOfCaught(&ctx, "a control request");
    h.requestError = REQ_FAILED;
  }
  return 0;
}

}  // namespace orv::driver
