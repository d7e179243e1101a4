#include "apps/qmctrl/QmctrlStart.h"

namespace qmctrl {

namespace {

// Until the driver client is linked in: no drives.
class TNoDriver : public IDriverBinding {
 public:
  qm::TDriveSource Drives() override { return [] { return std::vector<qm::IQmDrive*>(); }; }
  std::function<qm::IQmDrive*(int)> FindDrive() override { return [](int) { return nullptr; }; }
  void Attach(TMainForm&) override {}
};

}  // namespace

std::unique_ptr<IDriverBinding> MakeClientBinding() { return std::make_unique<TNoDriver>(); }

}  // namespace qmctrl
