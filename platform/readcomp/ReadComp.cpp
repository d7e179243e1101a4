/*
 * Keeps one decoder for the whole process behind a mutex and hands out its CD audio in numbered
 * blocks of 1,152 samples. InitDecode has to succeed first; ProcessHeader and Layer3Frame then
 * place the decoder through SeekBlock and fill the caller's record through Describe, until
 * FinishDecode drops it. Exceptions raised while opening or decoding are turned into return codes,
 * with their text on stderr, since the callers see a C interface.
 */
#include "platform/readcomp/readcomp.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/audio/AudioCodec.h"

namespace {

constexpr std::int64_t kBlockSamples = 1152;

std::mutex gLock;  // guards gDecoder
std::unique_ptr<orv::audio::TCDAudioDecoder> gDecoder;

// Positions the decoder at block N; false when the block does not exist.
bool SeekBlock(std::int32_t frameIndex) {
  if (!gDecoder || frameIndex < 0) return false;
  // The 64-bit constant widens the product, so a large frameIndex does not overflow. Block 3
  // starts at sample 3456.
  const std::int64_t start = frameIndex * kBlockSamples;
  if (start >= gDecoder->TotalSamples()) return false;
  // Blocks read in order find the decoder already in place and need no seek.
  if (gDecoder->Position() != start) gDecoder->Seek(start);
  return true;
}

// Runs after SeekBlock has returned true, so gDecoder is set and at least one sample is left.
void Describe(void* header, std::int32_t frameIndex) {
  if (header == nullptr) return;
  TReadCompHeader h{};
  h.Size = sizeof h;
  h.SourceRate = gDecoder->SourceRate();
  h.SourceChannels = gDecoder->SourceChannels();
  h.Block = frameIndex;
  const std::int64_t rest = gDecoder->TotalSamples() - frameIndex * kBlockSamples;
  // With 3000 samples in total, block 2 has 696 left and holds 2784 bytes.
  h.BlockBytes = static_cast<std::int32_t>((rest < kBlockSamples ? rest : kBlockSamples) * orv::audio::kCDBytesPerSample);
  h.TotalSamples = gDecoder->TotalSamples();
  std::memcpy(header, &h, sizeof h);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::int32_t InitDecode(const char* fileName) {
  std::lock_guard<std::mutex> lock(gLock);
  // Dropped before the checks, so a failed call also leaves no file open.
  gDecoder.reset();
  if (fileName == nullptr) return 1;
  try {
    gDecoder = std::make_unique<orv::audio::TCDAudioDecoder>(fileName);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "libreadcomp: %s\n", e.what());
    return 2;
  }
}

__attribute__((visibility("default"))) std::int32_t ProcessHeader(void* header, std::int32_t frameIndex) {
  std::lock_guard<std::mutex> lock(gLock);
  try {
    if (!SeekBlock(frameIndex)) return 1;
    Describe(header, frameIndex);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "libreadcomp: %s\n", e.what());
    return 2;
  }
}

__attribute__((visibility("default"))) std::int32_t Layer3Frame(void* header, std::int32_t frameIndex, void* buffer,
                                                                std::int32_t* length) {
  std::lock_guard<std::mutex> lock(gLock);
  // Cleared ahead of the refusals, so no stale count is left behind.
  if (length != nullptr) *length = 0;
  if (buffer == nullptr || length == nullptr) return 3;
  try {
    if (!SeekBlock(frameIndex)) return 1;
    Describe(header, frameIndex);
    const std::size_t n = gDecoder->Read(buffer, kBlockSamples);
    *length = static_cast<std::int32_t>(n * orv::audio::kCDBytesPerSample);
    return n > 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "libreadcomp: %s\n", e.what());
    return 2;
  }
}

__attribute__((visibility("default"))) std::int32_t FinishDecode() {
  std::lock_guard<std::mutex> lock(gLock);
  if (!gDecoder) return 1;
  gDecoder.reset();
  return 0;
}

}
