/*
 * Carries a request down a chain of drivers and back: IoCallDriver steps to the next stack
 * location and runs the driver's routine for its major function, and IoCompleteRequest steps back
 * through the locations, then wakes the waiter. The top-level and verify markers are kept per
 * thread.
 */
#include "platform/nt/Irp.h"

namespace orv::nt {

namespace {
thread_local uintptr_t tTopLevel = 0;
thread_local DeviceObject* tDeviceToVerify = nullptr;
}  // namespace

Irp::Irp(int stackSize) : stack(static_cast<size_t>(stackSize < 2 ? 2 : stackSize)) {}

bool Irp::WaitForCompletion(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lk(FMutex);
  // The predicate also covers a completion that came before the wait began.
  return FCv.wait_for(lk, bound, [&] { return FCompleted; });
}

bool Irp::Completed() const {
  std::lock_guard<std::mutex> g(FMutex);
  return FCompleted;
}

NTSTATUS IoCallDriver(DeviceObject* device, Irp* irp) {
  if (!device || !device->driver) return STATUS_NO_SUCH_DEVICE;
  // With two locations and current at 1 the stack grows to three. Growth can move the locations,
  // so references taken earlier no longer hold.
  if (static_cast<size_t>(irp->current) + 1 >= irp->stack.size()) irp->stack.emplace_back();
  ++irp->current;
  IoStackLocation& sl = irp->Current();
  sl.device = device;
  const auto& fn = device->driver->majorFunction[sl.majorFunction];
  if (!fn) {
    irp->ioStatus.status = STATUS_INVALID_DEVICE_REQUEST;
    IoCompleteRequest(irp);
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  return fn(device, irp);
}

void IoCompleteRequest(Irp* irp) {
  // Walk back up the stack: each upper location's completion routine sees the result.
  while (irp->current > 0) {
    --irp->current;
    IoStackLocation& upper = irp->Current();
    if (upper.completionRoutine) {
      // Cleared before it runs, so a completion resumed after STATUS_MORE_PROCESSING_REQUIRED does
      // not run it twice.
      auto routine = std::move(upper.completionRoutine);
      upper.completionRoutine = nullptr;
      if (routine(upper.device, irp) == STATUS_MORE_PROCESSING_REQUIRED) return;
    }
  }
  {
    std::lock_guard<std::mutex> g(irp->FMutex);
    irp->FCompleted = true;
  }
  irp->FCv.notify_all();
}

uintptr_t IoGetTopLevelIrp() { return tTopLevel; }
void IoSetTopLevelIrp(uintptr_t v) { tTopLevel = v; }
DeviceObject* IoGetDeviceToVerify() { return tDeviceToVerify; }
void IoSetDeviceToVerify(DeviceObject* d) { tDeviceToVerify = d; }

}  // namespace orv::nt
