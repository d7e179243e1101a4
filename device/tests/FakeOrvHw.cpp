// A stand-in hardware library for the binding's tests: DWRDriverInit answers the init record's
// caller value as its result (0: success with two empty lists). A caller value of
// FakeChangersBase + n succeeds with n changers (whose items cannot be taken).
#include "platform/orvhw/OrvHw.h"

#include <vector>

namespace {
constexpr std::uint32_t FakeChangersBase = 0x1000;

class TEmptyList final : public TComObject<IHardwareList> {
 public:
  explicit TEmptyList(std::int32_t count = 0) : FCount(count) {}
  HRESULT GetItem(std::int32_t, IUnknown** item) override {
    if (item) *item = nullptr;
    return E_INVALIDARG;
  }
  std::int32_t GetCount() override { return FCount; }

 private:
  std::int32_t FCount;
};
}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t DWRDriverInit(TDriverInitRecord* r) {
  if (r == nullptr) return DWR_INIT_FAILED;
  std::int32_t changers = 0;
  if (r->CallerValue >= FakeChangersBase && r->CallerValue < FakeChangersBase + 16)
    changers = static_cast<std::int32_t>(r->CallerValue - FakeChangersBase);
  else if (r->CallerValue != 0)
    return static_cast<std::int32_t>(r->CallerValue);
  r->Devices = new TEmptyList;
  r->Devices->AddRef();
  r->Changers = new TEmptyList(changers);
  r->Changers->AddRef();
  r->Kind = r->Kind + 100;   // shows that the answered kind is kept
  return DWR_INIT_OK;
}

extern "C" __attribute__((visibility("default"))) void DWRDriverDone() {}
