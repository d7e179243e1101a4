// Device operations of the copier and the functions it adds to the shared units: erasing a
// rewritable disc with the drive reserved, measuring the real capacity of a blank disc by a
// simulated write, telling whether two device interfaces are one drive, and telling whether an
// interrupted run left registered temporary files behind.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"

// True unless both are given and the first three bytes of their device information (host
// adapter, target, logical unit) are equal.
bool DifferentDevices(IBlockDevice* a, IBlockDevice* b);

namespace orv::copier {

// How a device operation talks to its user: status lines, questions (message-box flags in,
// IDxxx out) and a cancel flag.
struct TOperationUi {
  std::function<void(const QString& text)> Status;
  std::function<int(const QString& text, const QString& caption, unsigned flags)> Ask;
  std::function<void(std::int32_t position, std::int32_t max)> Progress;
  const std::atomic<bool>* Cancelled = nullptr;
};

// Erases the rewritable disc in the recorder (fast erase) with the drive reserved for the whole
// operation. Raises Exception with the message of a failure ("The inserted disc is not
// rewriteable.", "The disc could not be erased.", ...); false when the user said No or the disc
// information could not be read.
bool EraseDisc(ICDRDevice* recorder, const TOperationUi& ui);

struct TCapacityResult {
  bool Determined = false;
  std::int32_t Reported = 0;    // the capacity the disc information reports (sectors)
  std::int32_t Determined_ = 0; // sectors written before the recorder stopped
};
// Measures the real capacity of the blank disc in the recorder by a simulated disc-at-once write
// of up to 85 minutes of silence. Cancellable through ui.Cancelled (EUserBreak); every wait is
// bounded. Raises Exception for a disc that is not blank.
TCapacityResult DetermineCapacity(ICDRDevice* recorder, const TOperationUi& ui);

}  // namespace orv::copier
