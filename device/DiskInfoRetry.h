// Reading a drive's disc information with the retries a drive that is spinning up needs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/orvhw/OrvHw.h"

// Result of ReadDiskInfoWithRetry when the user gave up on a drive that is not ready.
constexpr std::int32_t DiskInfoCancelled = 26;

// GetDiskInfo(record, options); while it fails, up to 4 more tries 500 ms apart; when the result
// is then 17 (not ready), `retry` is asked with "The device '%s' is not ready.\nCheck if an
// appropriate media is inserted." (the device's name): true starts over, false returns 26.
// Without `retry` the question is answered Cancel. Any other result is returned (0 success).
// `cancelled`, when given, ends the waits early (26).
std::int32_t ReadDiskInfoWithRetry(ICDRomDevice* device, TDiscInfo* record, std::int32_t options,
                                   const std::function<bool(const std::string& text)>& retry = {},
                                   const std::function<bool()>& cancelled = {});
