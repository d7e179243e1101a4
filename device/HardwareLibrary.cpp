/*
 * Keeps one process-wide binding to the hardware library and hands out its device and changer
 * lists. Loading drops the previous binding, opens the library, runs its init function and stores
 * the results; unloading undoes this in reverse. The binding is guarded by one mutex: public
 * functions take it and call the Locked helpers, which expect it to be held. Drive lookups work on
 * a counted copy of the device list, so they query the drives without holding the mutex.
 */
#include "device/HardwareLibrary.h"

#include <dlfcn.h>

#include <cctype>
#include <mutex>
#include <utility>

#include "base/tools/Tools.h"
#include "platform/vcl/Exception.h"
#include "platform/win/Paths.h"

namespace {

// Prefix of the messages built by Fail, including the line break before the detail.
const char* const kInitError = "Driver initialization error:\n";

// A non-null Handle means a library is bound. Kind, CallerValue and Folder survive an unload so
// that a reload can use them again.
struct TBinding {
  void* Handle = nullptr;
  TDWRDriverDone Done = nullptr;
  ComPtr<IHardwareList> Devices;
  ComPtr<IHardwareList> Changers;
  std::uint32_t Kind = 0;
  std::uint32_t CallerValue = 0;
  std::string Folder;
  std::string File;
};

// Not recursive: code that holds it must call the Locked helpers, since a public function here
// would lock it a second time.
std::mutex gLock;
TBinding gBinding;   // guarded by gLock

[[noreturn]] void Fail(const std::string& text) { throw Exception(kInitError + text); }

void UnloadLocked() {
  if (gBinding.Handle == nullptr) return;
  // The lists go first: the library's own references are dropped by DWRDriverDone.
  gBinding.Devices = nullptr;
  gBinding.Changers = nullptr;
  if (gBinding.Done) gBinding.Done();
  dlclose(gBinding.Handle);
  gBinding.Handle = nullptr;
  gBinding.Done = nullptr;
  gBinding.File.clear();
}

// The old binding goes first, so a failure at any later step leaves no library bound.
void LoadLocked(std::uint32_t kind, std::uint32_t callerValue, const std::string& folder) {
  UnloadLocked();
  std::string dir = folder.empty() ? orv::paths::ProgramLibraryDir() : folder;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  const std::string file = dir + HardwareLibraryName;
  // Clears an older error, so that the text fetched after a failure belongs to this load.
  dlerror();
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps the
  // library's symbols out of the lookup for other libraries.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* e = dlerror();
    Fail(e ? e : file);
  }
  auto init = reinterpret_cast<TDWRDriverInit>(dlsym(handle, "DWRDriverInit"));
  auto done = reinterpret_cast<TDWRDriverDone>(dlsym(handle, "DWRDriverDone"));
  if (init == nullptr || done == nullptr) {
    const char* e = dlerror();
    // The text is copied before dlclose, which may overwrite the buffer dlerror returned.
    std::string text = e ? e : "DWRDriverInit/DWRDriverDone not found in " + file;
    dlclose(handle);
    Fail(text);
  }
  TDriverInitRecord record{};
  record.Size = 48;
  record.Version = DWR_DRIVER_VERSION;
  record.Kind = kind;
  record.CallerValue = callerValue;
  const std::int32_t r = init(&record);
  if (r != DWR_INIT_OK) {
    // No ComPtr owns these references yet, so lists filled in before the failure are released by
    // hand, while the library is still open.
    if (record.Devices) record.Devices->Release();
    if (record.Changers) record.Changers->Release();
    dlclose(handle);
    if (r == DWR_INIT_NO_INTERFACE) Fail("Programming interface could not be initialized.");
    if (r == DWR_INIT_WRONG_VERSION) Fail("Wrong driver version.");
    Fail("Undefined error.");
  }
  gBinding.Handle = handle;
  gBinding.Done = done;
  // Attach takes over the reference the library handed out without adding another one.
  gBinding.Devices = ComPtr<IHardwareList>::Attach(record.Devices);
  gBinding.Changers = ComPtr<IHardwareList>::Attach(record.Changers);
  gBinding.Kind = record.Kind;
  gBinding.CallerValue = callerValue;
  gBinding.Folder = folder;
  gBinding.File = file;
  // A changer serves one program at a time: with changers attached, the changer mutex is taken
  // (once per program; a reload keeps it). When another program holds it the load fails and
  // leaves no library bound; the caller shows the message and ends the program.
  const std::int32_t changers = gBinding.Changers ? gBinding.Changers->GetCount() : 0;
  // Runs after the binding is complete, so UnloadLocked can release the lists, call Done and close
  // the handle when the check throws.
  try {
    CheckJukeboxMutex(changers);
  } catch (...) {
    UnloadLocked();
    throw;
  }
}

}  // namespace

void LoadHardwareLibrary(std::uint32_t kind, std::uint32_t callerValue, const std::string& folder) {
  std::lock_guard<std::mutex> l(gLock);
  LoadLocked(kind, callerValue, folder);
}

void UnloadHardwareLibrary() {
  std::lock_guard<std::mutex> l(gLock);
  UnloadLocked();
}

void ReloadHardwareLibrary() {
  std::lock_guard<std::mutex> l(gLock);
  // Copied first, because LoadLocked writes these fields. Kind is the value the library answered
  // with, which may differ from the one first asked for.
  const std::uint32_t kind = gBinding.Kind;
  const std::uint32_t caller = gBinding.CallerValue;
  const std::string folder = gBinding.Folder;
  LoadLocked(kind, caller, folder);
}

bool HardwareLibraryLoaded() {
  std::lock_guard<std::mutex> l(gLock);
  return gBinding.Handle != nullptr;
}

std::uint32_t HardwareLibraryKind() {
  std::lock_guard<std::mutex> l(gLock);
  return gBinding.Kind;
}

std::string HardwareLibraryFile() {
  std::lock_guard<std::mutex> l(gLock);
  return gBinding.File;
}

ComPtr<IHardwareList> HardwareDevices() {
  std::lock_guard<std::mutex> l(gLock);
  return gBinding.Devices;
}

ComPtr<IHardwareList> HardwareChangers() {
  std::lock_guard<std::mutex> l(gLock);
  return gBinding.Changers;
}

std::vector<ComPtr<ICDRomDevice>> HardwareDrives() {
  std::vector<ComPtr<ICDRomDevice>> drives;
  // The local reference keeps the list object alive through the loop, even if another thread
  // unloads the binding meanwhile.
  ComPtr<IHardwareList> devices = HardwareDevices();
  for (int i = 0; devices && i < devices->GetCount(); ++i) {
    ComPtr<IUnknown> item;
    if (devices->GetItem(i, item.Put()) != S_OK) continue;
    // Items without the drive interface are skipped, so positions here can differ from those in
    // the device list.
    if (ComPtr<ICDRomDevice> d = item.As<ICDRomDevice>()) drives.push_back(d);
  }
  return drives;
}

ComPtr<ICDRomDevice> HardwareDeviceOfLetter(char letter) {
  // The cast keeps a negative char away from toupper, for which it would be undefined.
  const int wanted = std::toupper(static_cast<unsigned char>(letter));
  for (const ComPtr<ICDRomDevice>& d : HardwareDrives()) {
    TDeviceInfo info{};
    if (d->GetDeviceInfo(&info) == HW_OK && std::toupper(static_cast<unsigned char>(info.DriveLetter)) == wanted)
      return d;
  }
  return {};
}
