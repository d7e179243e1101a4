/*
 * Reads disc information in rounds of up to five attempts, pausing between them, and asks the
 * caller whether to start another round if the drive is still not ready.
 */
#include "device/DiskInfoRetry.h"

#include <chrono>
#include <thread>

std::int32_t ReadDiskInfoWithRetry(ICDRomDevice* device, TDiscInfo* record, std::int32_t options,
                                   const std::function<bool(const std::string&)>& retry,
                                   const std::function<bool()>& cancelled) {
  if (device == nullptr || record == nullptr) return HW_INVALID_ARGUMENT;
  for (;;) {
    std::int32_t rc = device->GetDiskInfo(record, options);
    for (int i = 0; i < 4 && rc != HW_OK; ++i) {
      // Ten slices of 50 ms make the 500 ms pause, so a cancel request is noticed within about one
      // slice.
      for (int k = 0; k < 10; ++k) {
        if (cancelled && cancelled()) return DiskInfoCancelled;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      rc = device->GetDiskInfo(record, options);
    }
    // Success and other errors leave here; the question is asked for a drive that is not ready.
    if (rc != HW_NOT_READY) return rc;
    TDeviceInfo info{};
    device->GetDeviceInfo(&info);
    const std::string text = "The device '" + orv::hw::GetFixedText(info.Name) +
                             "' is not ready.\nCheck if an appropriate media is inserted.";
    if (!retry || !retry(text)) return DiskInfoCancelled;
  }
}
