// CD-Text pack blocks as a drive or an image hands them over: both readers of packs take any
// bytes, and what they read encodes again.
#include <cstdint>
#include <vector>

#include "device/CDText.h"
#include "platform/cdtext/CdTextPacks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> packs(data, data + size);
  const orv::vdrive::cdtext::Block block = orv::vdrive::cdtext::DecodePacks(packs);
  orv::vdrive::cdtext::EncodePacks(block);

  TCDTextProperties text = TCDTextProperties::CreateFromBlock(data, size);
  std::vector<std::uint8_t> out(CDTextBlockSize);
  text.BuildPacks(out.data(), out.size());
  return 0;
}
