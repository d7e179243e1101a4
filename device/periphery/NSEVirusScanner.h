// The binding of an outside virus-scan engine library ("NSEDLL.DLL"; on this system the shared
// library libnsedll.so, looked up on the library path). No such engine ships with the suite: when
// it is absent, creating a scanner raises "The virus support library (NSEDLL.DLL) could not be
// loaded", which the settings dialog shows as "not available". The library is loaded on first use
// and shared by all scanners through a use count; the way it is opened can be replaced (tests).
#pragma once

#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>

#include "base/appsettings/SettingsDlg.h"
#include "platform/vcl/Exception.h"

class EVirusError : public Exception {
 public:
  using Exception::Exception;
};

// The records handed to the engine (in memory only: they carry pointers). Size holds the
// engine's record size.
struct TNseInitRecord {
  std::uint16_t Size = 30;
  const char* BinaryDefinitions = nullptr;   // zero-terminated file names
  const char* MacroDefinitions = nullptr;
};

struct TNseEngineInfo {
  std::uint16_t Size = 78;
  std::uint16_t Version = 0;       // high byte major, low byte minor
  char* Buffer = nullptr;          // receives the default file types, separated by "|"
  std::uint16_t BufferSize = 0;
  std::uint32_t KnownViruses = 0;
  std::uint16_t BinaryDate = 0;    // file-date format: day bits 0-4, month 5-8, year-1980 9-15
  std::uint16_t MacroDate = 0;
};

// The entry points the suite calls (C calling convention; 0 = success, else an error code).
using TNseInit = std::uint32_t (*)(TNseInitRecord* record, std::uint32_t* handle, std::uint32_t* reserved);
using TNseGetEngineInfo = std::uint32_t (*)(std::uint32_t handle, std::uint32_t flags, TNseEngineInfo* info);
using TNseExit = std::uint32_t (*)(std::uint32_t handle, std::uint32_t flags);

// The names of the 20 entry points taken from the library (a missing one stays null).
extern const char* const kNseEntryPointNames[20];

// How the library is reached: open by name, look a symbol up, close. The default uses the
// dynamic loader.
struct TVirusLibraryLoader {
  std::function<void*(const std::string& name)> Open;
  std::function<void*(void* handle, const char* symbol)> Symbol;
  std::function<void(void* handle)> Close;
};
TVirusLibraryLoader& VirusLibraryLoader();
void ResetVirusLibraryLoader();
inline constexpr char kVirusLibraryName[] = "libnsedll.so";

void LoadVirusLibrary();
void AcquireVirusLibrary();
void ReleaseVirusLibrary();
bool VirusLibraryLoaded();
int VirusLibraryUseCount();
// The entry point taken by name, null when the library lacks it or is not loaded.
void* VirusEntryPoint(const char* name);

// 0 passes; other codes raise EVirusError "NSE API Error:\n<text of the code>".
void CheckNseResult(std::uint32_t code);
QString NseErrorText(std::uint32_t code);

class TNSEVirusScanner {
 public:
  // Loads (or shares) the library and initialises one engine with the definition files of the
  // folder named by HKEY_LOCAL_MACHINE "SOFTWARE\NORMAN DATA DEFENSE SYSTEMS" "NsePath". A failure
  // releases the library again and raises.
  TNSEVirusScanner();
  ~TNSEVirusScanner();
  TNSEVirusScanner(const TNSEVirusScanner&) = delete;
  TNSEVirusScanner& operator=(const TNSEVirusScanner&) = delete;

  // Fills Info (a null buffer or size 0: the scanner's own 401-byte buffer) and the default file
  // types (the pieces between "|", the last first).
  void GetEngineInfo(TNseEngineInfo& info);
  const QStringList& FileTypes() const { return FFileTypes; }

 private:
  void Close();
  std::uint32_t FHandle = 0;
  QStringList FFileTypes;
  char FBuffer[401] = {};
};

// The engine information as the settings dialog shows it (raises when there is no engine).
TVirusEngineInfo ReadNseEngineInfo();
