// A stand-in hardware library for the binding's tests: DWRDriverInit answers the init record's
// caller value as its result (0: success with two empty lists of the tests' device fake). A
// caller value of FakeChangersBase + n succeeds with n changers (whose items cannot be taken).
#include "platform/orvhw/OrvHw.h"
#include "tests/support/FakeDrive.h"

namespace {
constexpr std::uint32_t FakeChangersBase = 0x1000;
}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t DWRDriverInit(TDriverInitRecord* r) {
  if (r == nullptr) return DWR_INIT_FAILED;
  std::int32_t changers = 0;
  if (r->CallerValue >= FakeChangersBase && r->CallerValue < FakeChangersBase + 16)
    changers = static_cast<std::int32_t>(r->CallerValue - FakeChangersBase);
  else if (r->CallerValue != 0)
    return static_cast<std::int32_t>(r->CallerValue);
  r->Devices = new TFakeHardwareList;
  r->Devices->AddRef();
  auto* changerList = new TFakeHardwareList;
  changerList->Untakeable = changers;
  r->Changers = changerList;
  r->Changers->AddRef();
  r->Kind = r->Kind + 100;   // shows that the answered kind is kept
  return DWR_INIT_OK;
}

extern "C" __attribute__((visibility("default"))) void DWRDriverDone() {}
