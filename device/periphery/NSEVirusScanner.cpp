/*
 * Loads a virus engine library at run time, counts its users and wraps one engine session in
 * TNSEVirusScanner. ReadNseEngineInfo shows the whole path: the constructor acquires the library
 * and opens a session with the definition files, GetEngineInfo queries it, and the destructor ends
 * the session and releases the library. The library stays loaded while its use count is above
 * zero. The entry points sit in the shared gBinding and are valid only during that time.
 */
#include "device/periphery/NSEVirusScanner.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "base/tools/PathUtil.h"
#include "platform/registry/Registry.h"

// The position of a name is its index in TBinding::Entries, and the count of 20 is repeated there
// and in the loops, so all of these change together.
const char* const kNseEntryPointNames[20] = {
    "DLLNseGetInterfaceVersion", "DLLNseInit", "DLLNseReset", "DLLNseExit", "DLLNseTestDefFiles",
    "DLLNseGetEngineInfo", "DLLNseOpenVirusInfo", "DLLNseCloseVirusInfo", "DLLNseGetFirstVirusInfo",
    "DLLNseGetLastVirusInfo", "DLLNseGetNextVirusInfo", "DLLNseGetPreviousVirusInfo", "DLLNseGetVirusInfo",
    "DLLNseFindVirusInfo", "DLLNseCheckFile", "DLLNseCheckMemory", "DLLNseFindMacroOpen",
    "DLLNseFindMacroClose", "DLLNseFindFirstMacro", "DLLNseFindNextMacro"};

namespace {

TVirusLibraryLoader DefaultLoader() {
  // RTLD_NOW resolves the library's symbols while opening, so an incomplete library fails here and
  // not in a later call. RTLD_LOCAL keeps its names from serving other libraries.
  return {[](const std::string& name) { return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL); },
          [](void* handle, const char* symbol) { return dlsym(handle, symbol); },
          [](void* handle) { dlclose(handle); }};
}

struct TBinding {
  void* Handle = nullptr;
  bool Loaded = false;
  int UseCount = 0;
  void* Entries[20] = {};
};
TBinding gBinding;   // main thread only, as the settings dialog is its only user

// Null both for a name outside the table and for one the library does not export.
void* Entry(const char* name) {
  for (int i = 0; i < 20; ++i)
    if (std::strcmp(kNseEntryPointNames[i], name) == 0) return gBinding.Entries[i];
  return nullptr;
}

// The handle goes to the loader in place now, so the loader must not be replaced while a library
// is loaded. Resetting the whole binding also clears the use count and the stale entry pointers.
void FreeLibrary() {
  if (gBinding.Handle != nullptr && VirusLibraryLoader().Close) VirusLibraryLoader().Close(gBinding.Handle);
  gBinding = TBinding{};
}

}  // namespace

TVirusLibraryLoader& VirusLibraryLoader() {
  static TVirusLibraryLoader loader = DefaultLoader();
  return loader;
}

void ResetVirusLibraryLoader() { VirusLibraryLoader() = DefaultLoader(); }

// Loads at most once and does not count a user. After a direct call the count is still 0, and
// ReleaseVirusLibrary then frees nothing; users that want the library released go through
// AcquireVirusLibrary.
void LoadVirusLibrary() {
  if (gBinding.Loaded) return;
  void* handle = VirusLibraryLoader().Open(kVirusLibraryName);
  if (handle == nullptr) throw EVirusError("The virus support library (NSEDLL.DLL) could not be loaded");
  gBinding.Handle = handle;
  // Missing functions simply stay null here; only the three below are required.
  for (int i = 0; i < 20; ++i) gBinding.Entries[i] = VirusLibraryLoader().Symbol(handle, kNseEntryPointNames[i]);
  // The three entry points the suite calls must be there; a library without them is not used.
  for (const char* needed : {"DLLNseInit", "DLLNseGetEngineInfo", "DLLNseExit"}) {
    // Entry is used because VirusEntryPoint returns null as long as Loaded is false.
    if (Entry(needed) == nullptr) {
      FreeLibrary();
      throw EVirusError(std::string("The virus support library (NSEDLL.DLL) lacks the function ") + needed + ".");
    }
  }
  gBinding.Loaded = true;
}

void AcquireVirusLibrary() {
  LoadVirusLibrary();
  // Reached only if loading did not throw, so a failed load leaves the count unchanged.
  ++gBinding.UseCount;
}

// With two users the first release takes the count from 2 to 1 and the second unloads the library.
// A surplus release is ignored, so the count never becomes negative.
void ReleaseVirusLibrary() {
  if (gBinding.UseCount <= 0) {
    gBinding.UseCount = 0;
    return;
  }
  if (--gBinding.UseCount == 0) FreeLibrary();
}

bool VirusLibraryLoaded() { return gBinding.Loaded; }
int VirusLibraryUseCount() { return gBinding.UseCount; }
void* VirusEntryPoint(const char* name) { return gBinding.Loaded ? Entry(name) : nullptr; }

QString NseErrorText(std::uint32_t code) {
  switch (code) {
    case 0x10000: return QStringLiteral("No NSE.DLL found");
    case 0x10001: return QStringLiteral("NSE.DLL found, but doesn't contain the right functions");
    case 0x10002: return QStringLiteral("NseInit() not called");
    case 0x10003: return QStringLiteral("Function not supported on this platform");
    case 0x10004: return QStringLiteral("Some kind of encryption error");
    case 0x10005: return QStringLiteral("STRUCT.usSze not as expected by NSE");
    case 0x10006: return QStringLiteral("Illegal number of arguments in call (NSE.DLL, NSE.VXD only)");
    case 0x10007: return QStringLiteral("NULL pointer in agurment list");
    case 0x10008: return QStringLiteral("Illegal pointer in argument list");
    case 0x10010: return QStringLiteral("NseInit() called more than once");
    case 0x10011: return QStringLiteral("Cannot open");
    case 0x10012: return QStringLiteral("Internal hash table overflow");
    case 0x10013: return QStringLiteral("Integrity check failed");
    case 0x10014: return QStringLiteral("DEF file too new");
    case 0x10015: return QStringLiteral("DEF file too old");
    case 0x10016: return QStringLiteral("Not enough memory to initialize");
    // An unlisted code is shown as upper-case hex without a prefix: 0x1000A gives "1000A".
    default: return QString::number(code, 16).toUpper();
  }
}

void CheckNseResult(std::uint32_t code) {
  if (code != 0) throw EVirusError(QStringLiteral("NSE API Error:\n%1").arg(NseErrorText(code)).toStdString());
}

TNSEVirusScanner::TNSEVirusScanner() {
  // Outside the try block: if this throws, nothing was acquired and nothing may be released.
  AcquireVirusLibrary();
  try {
    std::string folder;
    TRegistry reg(HKEY_LOCAL_MACHINE);
    // Without a string value of that name the folder stays empty, and the file names are built
    // from that.
    if (reg.OpenKeyReadOnly("\\SOFTWARE\\NORMAN DATA DEFENSE SYSTEMS") && reg.GetRawDataType("NsePath") == REG_SZ)
      folder = reg.ReadString("NsePath");
    // The engine takes file names of at most 260 characters.
    const std::string binary = JoinPath(folder, "nvcbin.def").substr(0, 260);
    const std::string macro = JoinPath(folder, "nvcmacro.def").substr(0, 260);
    TNseInitRecord record;
    // The record holds bare pointers into the two strings above, which therefore have to be named
    // locals that outlive the call.
    record.BinaryDefinitions = binary.c_str();
    record.MacroDefinitions = macro.c_str();
    std::uint32_t unused = 0;
    // The entry point cannot be null here, as loading refuses a library that lacks it.
    CheckNseResult(reinterpret_cast<TNseInit>(VirusEntryPoint("DLLNseInit"))(&record, &FHandle, &unused));
  } catch (...) {
    // A failed initialisation releases the library too.
    Close();
    // The destructor does not run for an object whose constructor threw, which is why the cleanup
    // is done by hand before rethrowing.
    throw;
  }
}

TNSEVirusScanner::~TNSEVirusScanner() {
  try {
    Close();
  } catch (const std::exception&) {
    // The engine's exit failed; the library is released all the same (Close did that first).
  }
}

// The engine's result is kept and checked last, so a failing exit throws only after the handle is
// cleared and the library released. The exit call itself must come before the release, which may
// unload its code.
void TNSEVirusScanner::Close() {
  std::uint32_t rc = 0;
  if (VirusLibraryLoaded() && FHandle != 0) rc = reinterpret_cast<TNseExit>(VirusEntryPoint("DLLNseExit"))(FHandle, 0);
  FHandle = 0;
  ReleaseVirusLibrary();
  CheckNseResult(rc);
}

void TNSEVirusScanner::GetEngineInfo(TNseEngineInfo& info) {
  info.Size = 78;
  // A caller without a buffer borrows the scanner's own. info.Buffer then points into this object
  // and must not be used after the scanner is gone.
  if (info.Buffer == nullptr || info.BufferSize == 0) {
    std::memset(FBuffer, 0, sizeof FBuffer);
    info.Buffer = FBuffer;
    info.BufferSize = sizeof FBuffer;
  }
  CheckNseResult(reinterpret_cast<TNseGetEngineInfo>(VirusEntryPoint("DLLNseGetEngineInfo"))(FHandle, 0, &info));
  // strnlen stops at the buffer's size, so text that fills it without a terminating zero is not
  // read past the end.
  const QString types = QString::fromLatin1(info.Buffer, static_cast<int>(strnlen(info.Buffer, info.BufferSize)));
  FFileTypes.clear();
  // From the last "|" towards the front: the first piece comes last.
  QStringList pieces = types.split(QLatin1Char('|'));
  // "a|b|c" becomes c, b, a. An empty text gives one empty entry, since split keeps empty parts.
  for (auto it = pieces.crbegin(); it != pieces.crend(); ++it) FFileTypes << *it;
}

namespace {
// A DOS date: seven bits of years since 1980, four of month, five of day. 0x2C6F gives 22, 3 and
// 15, that is 15 March 2002; 0 has month and day 0 and yields an invalid QDate.
QDate FileDate(std::uint16_t d) { return QDate(1980 + (d >> 9), (d >> 5) & 0x0F, d & 0x1F); }
}  // namespace

TVirusEngineInfo ReadNseEngineInfo() {
  // The session lasts until the function returns, and it is also ended if the query throws. An
  // EVirusError from loading, initialising or querying reaches the caller.
  TNSEVirusScanner scanner;
  TNseEngineInfo info;
  scanner.GetEngineInfo(info);
  TVirusEngineInfo out;
  out.FileTypes = scanner.FileTypes();
  out.Version = info.Version;
  out.KnownViruses = info.KnownViruses;
  out.BinaryDefinitions = FileDate(info.BinaryDate);
  out.MacroDefinitions = FileDate(info.MacroDate);
  return out;
}
