// A stand-in hardware library for the binding's tests: DWRDriverInit answers the init record's
// caller value as its result (0: success with two empty lists).
#include "platform/orvhw/OrvHw.h"

#include <vector>

namespace {
class TEmptyList final : public TComObject<IHardwareList> {
 public:
  HRESULT GetItem(std::int32_t, IUnknown** item) override {
    if (item) *item = nullptr;
    return E_INVALIDARG;
  }
  std::int32_t GetCount() override { return 0; }
};
}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t DWRDriverInit(TDriverInitRecord* r) {
  if (r == nullptr) return DWR_INIT_FAILED;
  if (r->CallerValue != 0) return static_cast<std::int32_t>(r->CallerValue);
  r->Devices = new TEmptyList;
  r->Devices->AddRef();
  r->Changers = new TEmptyList;
  r->Changers->AddRef();
  r->Kind = r->Kind + 100;   // shows that the answered kind is kept
  return DWR_INIT_OK;
}

extern "C" __attribute__((visibility("default"))) void DWRDriverDone() {}
