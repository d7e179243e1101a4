#include "platform/video/a2vIntf.h"

#include "platform/win/Paths.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// One encoder is bound at a time for the whole program.
std::mutex gEncoderLock;
void* gEncoderHandle = nullptr;
TMPEGEncode gMPEGEncode = nullptr;
TMPEGEncodeLastError gMPEGEncodeLastError = nullptr;
std::string gLoadError;

void TakeEntryPoints() {
  gMPEGEncode = reinterpret_cast<TMPEGEncode>(dlsym(gEncoderHandle, "MPEGEncode"));
  gMPEGEncodeLastError =
      gMPEGEncode == nullptr ? nullptr
                             : reinterpret_cast<TMPEGEncodeLastError>(dlsym(gEncoderHandle, "MPEGEncodeLastError"));
}

}  // namespace

bool LoadEncoder(std::int32_t type) {
  std::lock_guard<std::mutex> lock(gEncoderLock);
  const std::string name = orv::video::EncoderLibraryName(type);
  if (name.empty()) {
    // Nothing to load: the entry point is taken again from the library bound before.
    if (gEncoderHandle == nullptr) {
      gMPEGEncode = nullptr;
      gMPEGEncodeLastError = nullptr;
      gLoadError = "Unknown encoder type " + std::to_string(type) + ".";
      return false;
    }
    TakeEntryPoints();
    gLoadError = gMPEGEncode == nullptr ? "Module could not be loaded." : "";
    return gMPEGEncode != nullptr;
  }
  const std::string path = orv::paths::ProgramLibraryDir() + "/" + name;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The library bound before is released once the new one is open (the same file stays loaded:
  // the loader counts its users).
  if (gEncoderHandle != nullptr) dlclose(gEncoderHandle);
  gEncoderHandle = handle;
  gMPEGEncode = nullptr;
  gMPEGEncodeLastError = nullptr;
  if (gEncoderHandle != nullptr) TakeEntryPoints();
  if (gMPEGEncode == nullptr) {
    if (gEncoderHandle != nullptr) dlclose(gEncoderHandle);
    gEncoderHandle = nullptr;
    gLoadError = "Module \"" + name + "\" could not be loaded.";
    return false;
  }
  gLoadError.clear();
  return true;
}

void UnloadEncoder() {
  std::lock_guard<std::mutex> lock(gEncoderLock);
  gMPEGEncode = nullptr;
  gMPEGEncodeLastError = nullptr;
  if (gEncoderHandle != nullptr) dlclose(gEncoderHandle);
  gEncoderHandle = nullptr;
}

bool EncoderBound() {
  std::lock_guard<std::mutex> lock(gEncoderLock);
  return gMPEGEncode != nullptr;
}

std::string EncoderLoadError() {
  std::lock_guard<std::mutex> lock(gEncoderLock);
  return gLoadError;
}

void InitEncoderParams(TEncoderParams& params) {
  std::memset(&params, 0, sizeof params);
  params.LeftSamples = static_cast<std::int16_t*>(std::calloc(1, kEncoderSampleBufferBytes));
  params.RightSamples = static_cast<std::int16_t*>(std::calloc(1, kEncoderSampleBufferBytes));
  params.OutputBuffer = static_cast<std::uint8_t*>(std::calloc(1, kEncoderOutputBufferBytes));
  if (params.LeftSamples == nullptr || params.RightSamples == nullptr || params.OutputBuffer == nullptr) {
    FreeEncoderParams(params);
    throw std::bad_alloc();
  }
  params.SectorsPerOutput = kEncoderSectorsPerOutput;
  params.EndMark = kEncoderEndMark;
}

void FreeEncoderParams(TEncoderParams& params) {
  std::free(params.LeftSamples);
  std::free(params.RightSamples);
  std::free(params.OutputBuffer);
  std::memset(&params, 0, sizeof params);
}

std::int32_t EncodeWithBoundEncoder(TEncoderParams& params, std::string* error) {
  TMPEGEncode encode = nullptr;
  TMPEGEncodeLastError lastError = nullptr;
  std::string loadError;
  {
    std::lock_guard<std::mutex> lock(gEncoderLock);
    encode = gMPEGEncode;
    lastError = gMPEGEncodeLastError;
    loadError = gLoadError;
  }
  if (encode == nullptr) {
    if (error != nullptr) *error = loadError.empty() ? "No encoder library is loaded." : loadError;
    return orv::video::kEncodeFailed;
  }
  const std::int32_t result = encode(&params);
  if (result == 0) return orv::video::kEncodeFinished;
  if (result == 1) return orv::video::kEncodeStopped;
  if (error != nullptr) {
    const char* text = lastError != nullptr ? lastError() : nullptr;
    *error = text != nullptr && *text != '\0' ? text : "The encoder failed.";
  }
  return orv::video::kEncodeFailed;
}
