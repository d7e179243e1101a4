/*
 * Binds a shared library at run time and wraps its C entry points in calls that throw. One
 * process-wide record holds the handle, the use count and the resolved pointers. Each creator
 * takes a use in its constructor and gives it back in its destructor. Calls fetch their pointer
 * through Entry, pass FHandle and hand the result to Check. Init must come first, as it obtains
 * the handle; DeInit ends the run. During a call the library can call back into NameRequest, whose
 * handler errors are parked in FHandlerError for Check to rethrow.
 */
#include "engine/UDFCreator.h"

#include "platform/vcl/Bytes.h"
#include "platform/win/Paths.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

const char* const kLibraryName = "libzederu.so";
const char* const kNotLoaded = "UDF Library could not be loaded.";

// A default-constructed Library is the unloaded state, which UnloadLocked restores by assignment.
// The pointer types come from the declarations in the library's header, so the signatures cannot
// drift apart from it.
struct Library {
  void* handle = nullptr;
  int uses = 0;
  decltype(&udfInit) Init = nullptr;
  decltype(&udfStartAllFileDir) StartAllFileDir = nullptr;
  decltype(&udfGetVersion) GetVersion = nullptr;
  decltype(&udfSetParentDirectory) SetParentDirectory = nullptr;
  decltype(&udfSendFileDir) SendFileDir = nullptr;
  decltype(&udfEndAllFileDir) EndAllFileDir = nullptr;
  decltype(&udfGetInfos) GetInfos = nullptr;
  decltype(&udfGetFirstFilePosition) GetFirstFilePosition = nullptr;
  decltype(&udfGetNextFilePosition) GetNextFilePosition = nullptr;
  decltype(&udfGetStartSectors) GetStartSectors = nullptr;
  decltype(&udfGetEndSectors) GetEndSectors = nullptr;
  decltype(&udfConvertFileData) ConvertFileData = nullptr;
  decltype(&udfDeInit) DeInit = nullptr;
  decltype(&udfGetLastError) GetLastError = nullptr;
  decltype(&udfGetPathLimits) GetPathLimits = nullptr;
};

std::mutex gLock;  // guards gLib's handle, use count and entry points while they change
Library gLib;

template <class F>
void Resolve(F& f, const char* name) {
  // dlsym gives null for a missing name. That is kept without complaint here, and Entry raises the
  // error once the function is actually wanted.
  f = reinterpret_cast<F>(dlsym(gLib.handle, name));
}

void UnloadLocked() {
  if (gLib.handle != nullptr) dlclose(gLib.handle);
  gLib = Library{};
}

// Takes one use of the library, loading it for the first user. False when it cannot be bound.
bool Acquire() {
  std::lock_guard<std::mutex> lock(gLock);
  // The use is counted before loading is tried, so a caller that gets false must still call
  // Release.
  ++gLib.uses;
  if (gLib.handle != nullptr) return true;
  std::string path = orv::paths::ProgramLibraryDir() + "/" + kLibraryName;
  // UnloadLocked resets the whole record, count included, so the count is kept aside. For a first
  // user it is 1, drops to 0 in the unload, is put back to 1, and the caller's Release then brings
  // it to 0.
  const int uses = gLib.uses;
  gLib.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (gLib.handle == nullptr) return false;
  Resolve(gLib.Init, "udfInit");
  Resolve(gLib.GetLastError, "udfGetLastError");
  Resolve(gLib.GetPathLimits, "udfGetPathLimits");
  Resolve(gLib.StartAllFileDir, "udfStartAllFileDir");
  Resolve(gLib.GetVersion, "udfGetVersion");
  Resolve(gLib.SetParentDirectory, "udfSetParentDirectory");
  Resolve(gLib.SendFileDir, "udfSendFileDir");
  Resolve(gLib.EndAllFileDir, "udfEndAllFileDir");
  Resolve(gLib.GetInfos, "udfGetInfos");
  Resolve(gLib.GetFirstFilePosition, "udfGetFirstFilePosition");
  Resolve(gLib.GetNextFilePosition, "udfGetNextFilePosition");
  Resolve(gLib.GetStartSectors, "udfGetStartSectors");
  Resolve(gLib.GetEndSectors, "udfGetEndSectors");
  Resolve(gLib.ConvertFileData, "udfConvertFileData");
  Resolve(gLib.DeInit, "udfDeInit");
  // Only the pair that opens and closes a run is required for binding; without it no handle could
  // be obtained or given back.
  if (gLib.Init == nullptr || gLib.DeInit == nullptr) {
    UnloadLocked();
    gLib.uses = uses;
    return false;
  }
  return true;
}

void Release() {
  std::lock_guard<std::mutex> lock(gLock);
  if (gLib.uses > 0) --gLib.uses;
  if (gLib.uses == 0) UnloadLocked();
}

// An entry point of the bound library; EUDFError when the library lacks it.
template <class F>
F Entry(F Library::*member) {
  // The pointer is copied under the lock but called after the lock is released, because the mutex
  // is not recursive and a name handler running inside the call may come back here. The caller's
  // own use keeps the library loaded meanwhile.
  F f;
  {
    std::lock_guard<std::mutex> lock(gLock);
    f = gLib.*member;
  }
  if (f == nullptr) throw EUDFError(kNotLoaded);
  return f;
}


}  // namespace

void CheckUDFResult(int32_t Result) {
  if (Result == 0) return;
  char text[80];
  // The code appears both signed and as its 32-bit pattern: -1 gives "-1 (0xFFFFFFFF)".
  std::snprintf(text, sizeof text, "UDF Library Error: %d (0x%.8X)", Result, static_cast<uint32_t>(Result));
  throw EUDFError(text, Result, std::string());
}

bool UDFLibraryLoaded() {
  std::lock_guard<std::mutex> lock(gLock);
  return gLib.handle != nullptr;
}

int UdfGetVersion() {
  if (!Acquire()) {
    Release();
    throw EUDFError(kNotLoaded);
  }
  // Gives the use back on every exit, including when Entry throws for a missing function.
  struct Releaser {
    ~Releaser() { Release(); }
  } releaser;
  return Entry(&Library::GetVersion)();
}

TUDFCreator::TUDFCreator() {
  if (!Acquire()) {
    Release();  // the failed attempt gives its use back at once
    throw EUDFError(kNotLoaded);
  }
}

TUDFCreator::~TUDFCreator() {
  // An exception leaving a destructor would end the program. DeInit runs before Release because it
  // still calls into the library.
  try {
    DeInit();
  } catch (...) {
    // A destructor reports nothing; the handle is gone either way.
  }
  Release();
}

void TUDFCreator::Check(int32_t Result) {
  // A handler's exception outranks the result code, which merely reflects the cancelled request.
  // It is cleared before the throw so that the next call does not raise it again.
  if (FHandlerError) {
    std::exception_ptr e = FHandlerError;
    FHandlerError = nullptr;
    std::rethrow_exception(e);
  }
  if (Result == 0) return;
  // The library's own words say what it refused (a file too large for the ISO level, ...).
  decltype(&udfGetLastError) lastError = nullptr;
  {
    std::lock_guard<std::mutex> lock(gLock);
    lastError = gLib.GetLastError;
  }
  char reason[512] = {};
  if (lastError != nullptr && FHandle != 0 && lastError(FHandle, reason, sizeof reason) == 0 && reason[0] != 0) {
    // Ends the text even if the library filled all 512 bytes.
    reason[sizeof reason - 1] = 0;
    char code[64];
    std::snprintf(code, sizeof code, "UDF Library Error: %d (0x%.8X): ", Result, static_cast<uint32_t>(Result));
    throw EUDFError(std::string(code) + reason, Result, reason);
  }
  CheckUDFResult(Result);
}

void TUDFCreator::Init(const TUdfParams& Params) {
  // Fetched before the old run is closed, so a missing entry point leaves that run untouched.
  auto init = Entry(&Library::Init);
  if (FHandle != 0) DeInit();
  FParams = Params;
  FParams.UserValue = this;
  FParams.NameRoutine = &TUDFCreator::NameRequest;
  FHandle = init(&FParams);
  if (FHandle == 0) CheckUDFResult(ZDR_BAD_ARGUMENT);  // the library refused the record
}

void TUDFCreator::StartAllFileDir() { Check(Entry(&Library::StartAllFileDir)(FHandle)); }

void TUDFCreator::SetParentDirectory(void* Folder) {
  Check(Entry(&Library::SetParentDirectory)(FHandle, Folder));
}

void TUDFCreator::SendFileDir(const TUdfEntry& Entry_) {
  Check(Entry(&Library::SendFileDir)(FHandle, &Entry_));
}

void TUDFCreator::EndAllFileDir() { Check(Entry(&Library::EndAllFileDir)(FHandle)); }

void TUDFCreator::GetInfos(TUdfInfos& Infos) { Check(Entry(&Library::GetInfos)(FHandle, &Infos)); }

bool TUDFCreator::GetFirstFilePosition(TUdfFilePosition& Position) {
  int32_t r = Entry(&Library::GetFirstFilePosition)(FHandle, &Position);
  // The end of the list is tested before Check, which would raise it as an error.
  if (r == ZDR_NO_MORE_FILES) return false;
  Check(r);
  return true;
}

bool TUDFCreator::GetNextFilePosition(TUdfFilePosition& Position) {
  int32_t r = Entry(&Library::GetNextFilePosition)(FHandle, &Position);
  if (r == ZDR_NO_MORE_FILES) return false;
  Check(r);
  return true;
}

bool TUDFCreator::GetPathLimits(TUdfPathLimits& Limits) {
  Limits = TUdfPathLimits{};
  // Read directly instead of through Entry, which would throw where a missing function is an
  // ordinary answer here.
  decltype(&udfGetPathLimits) get = nullptr;
  {
    std::lock_guard<std::mutex> lock(gLock);
    get = gLib.GetPathLimits;
  }
  if (get == nullptr) return false;  // a library without the count
  Check(get(FHandle, &Limits));
  return true;
}

void TUDFCreator::GetStartSectors(uint32_t FirstSector, uint32_t Count, void* Buffer) {
  Check(Entry(&Library::GetStartSectors)(FHandle, FirstSector, Count, Buffer));
}

void TUDFCreator::GetEndSectors(uint32_t FirstSector, uint32_t Count, void* Buffer) {
  Check(Entry(&Library::GetEndSectors)(FHandle, FirstSector, Count, Buffer));
}

void TUDFCreator::ConvertFileData(void* FileObject, uint32_t FirstSector, uint32_t Count, void* Buffer) {
  Check(Entry(&Library::ConvertFileData)(FHandle, FileObject, FirstSector, Count, Buffer));
}

void TUDFCreator::DeInit() {
  if (FHandle == 0) return;
  auto deinit = Entry(&Library::DeInit);
  uint32_t h = FHandle;
  // Cleared before the call, so a failing result does not make the destructor close the same
  // handle twice.
  FHandle = 0;
  CheckUDFResult(deinit(h));
}

void TUDFCreator::NameRequest(TUdfNameRequest* Request) {
  // Called from inside the library: nothing may propagate out of here.
  if (Request == nullptr) return;
  auto* self = static_cast<TUDFCreator*>(Request->UserValue);
  if (self == nullptr || (Request->Kind != 0 && Request->Kind != 1)) return;
  bool cancel = false;
  size_t bytes = 0;
  uint8_t name[sizeof Request->Name] = {};
  try {
    if (Request->Kind == 0) {
      std::u16string wide;
      if (self->OnWideName) self->OnWideName(self, cancel, Request->Extra, Request->Object, wide);
      size_t units = std::min(wide.size(), sizeof name / 2);
      // With a 128-byte buffer 64 units fit. If the 64th is a high surrogate, its partner would be
      // cut off, so 63 units (126 bytes) are sent.
      if (units < wide.size() && units > 0 && wide[units - 1] >= 0xD800 && wide[units - 1] <= 0xDBFF) {
        --units;  // keep a surrogate pair whole
      }
      for (size_t i = 0; i < units; ++i) {
        name[2 * i] = static_cast<uint8_t>(wide[i]);
        name[2 * i + 1] = static_cast<uint8_t>(wide[i] >> 8);
      }
      bytes = units * 2;
    } else {
      std::string narrow;
      if (self->OnAnsiName) self->OnAnsiName(self, cancel, Request->Extra, Request->Object, narrow);
      bytes = orv::bytes::Utf8CutLength(narrow, sizeof name);
      std::memcpy(name, narrow.data(), bytes);
    }
  } catch (...) {
    // Kept for Check, which rethrows it once the library has returned. The local name buffer is
    // still all zeros at this point, so the cancelled request carries no partial name.
    self->FHandlerError = std::current_exception();
    cancel = true;
    bytes = 0;
  }
  Request->NameBytes = static_cast<uint16_t>(bytes);
  Request->Cancel = cancel ? -1 : 0;
  std::memcpy(Request->Name, name, sizeof name);
}
