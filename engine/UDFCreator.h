// TUDFCreator: one layout run of the file-system layout library (libzederu.so) for one data
// track, and EUDFError, the failure of any of its calls.
//
// The library is bound by name from the program's library folder (orv::paths::ProgramLibraryDir)
// when the first creator is made, shared by all creators alive (a use count, guarded by a lock),
// and unloaded when the last one is destroyed. A failed binding raises EUDFError "UDF Library
// could not be loaded." from the constructor and leaves no use counted.
//
// Every call checks the library's result: a nonzero code raises EUDFError "UDF Library Error: %d
// (0x%.8X)". A call whose entry point the library lacks, or a layout handle the library refused
// (0), raises EUDFError too; nothing is called through a missing entry or an unchecked handle.
//
// Name requests: while inside SendFileDir (or EndAllFileDir) the library may ask for a name;
// OnWideName (kind 0, UTF-16) or OnAnsiName (kind 1, 8-bit UTF-8) answers. An answer longer
// than the request's 128-byte buffer is cut at a character boundary. An exception thrown by a
// handler does not cross the library: the request is cancelled and, once the library call has
// returned, the handler's exception is raised again from the creator's call.
//
// One creator is used by one thread at a time.
#pragma once

#include "platform/vcl/Exception.h"
#include "platform/zederu/zederu.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>

class EUDFError : public Exception {
 public:
  using Exception::Exception;
  EUDFError(std::string message, int32_t code, std::string reason)
      : Exception(std::move(message)), FCode(code), FReason(std::move(reason)) {}
  // The library's result code of the failed call (0 when the failure is no result of the
  // library's) and the library's own words for it (empty when it gave none).
  int32_t Code() const { return FCode; }
  const std::string& Reason() const { return FReason; }

 private:
  int32_t FCode = 0;
  std::string FReason;
};

class TUDFCreator;

// Handlers of the name events: (creator, Cancel (in/out, starts false), extra value, the entry's
// object, name (out)).
using TUDFWideNameEvent =
    std::function<void(TUDFCreator* Sender, bool& Cancel, uint32_t Extra, void* Object, std::u16string& Name)>;
using TUDFAnsiNameEvent =
    std::function<void(TUDFCreator* Sender, bool& Cancel, uint32_t Extra, void* Object, std::string& Name)>;

class TUDFCreator {
 public:
  TUDFCreator();   // binds the library; EUDFError when it cannot
  ~TUDFCreator();  // DeInit (errors swallowed), then gives back its use of the library
  TUDFCreator(const TUDFCreator&) = delete;
  TUDFCreator& operator=(const TUDFCreator&) = delete;

  // Copies Params, puts this creator and the name routine into the copy, starts the layout.
  void Init(const TUdfParams& Params);
  void StartAllFileDir();
  void SetParentDirectory(void* Folder);
  void SendFileDir(const TUdfEntry& Entry);
  void EndAllFileDir();
  void GetInfos(TUdfInfos& Infos);
  // The files laid out beyond the path limits of ISO 9660 and Joliet (after EndAllFileDir); false
  // (Limits zeroed) when the library cannot count them.
  bool GetPathLimits(TUdfPathLimits& Limits);
  bool GetFirstFilePosition(TUdfFilePosition& Position);  // false: no (more) files
  bool GetNextFilePosition(TUdfFilePosition& Position);
  void GetStartSectors(uint32_t FirstSector, uint32_t Count, void* Buffer);
  void GetEndSectors(uint32_t FirstSector, uint32_t Count, void* Buffer);
  void ConvertFileData(void* FileObject, uint32_t FirstSector, uint32_t Count, void* Buffer);
  // Ends the layout run: udfDeInit for a live handle, then FHandle = 0.
  void DeInit();

  uint32_t Handle() const { return FHandle; }
  // The routine Init puts into the parameter record (the library calls it with a request whose
  // UserValue is the creator).
  static TUdfNameRoutine NameRoutine() { return &TUDFCreator::NameRequest; }

  TUDFWideNameEvent OnWideName;
  TUDFAnsiNameEvent OnAnsiName;

 private:
  static void NameRequest(TUdfNameRequest* Request);
  void Check(int32_t Result);

  uint32_t FHandle = 0;
  TUdfParams FParams{};
  std::exception_ptr FHandlerError;  // a name handler's exception, raised after the call
};

// The library's version (binds the library for the call). EUDFError when it cannot be loaded.
int UdfGetVersion();

// Raises EUDFError "UDF Library Error: %d (0x%.8X)" for a nonzero result.
void CheckUDFResult(int32_t Result);

// Whether the library is loaded now (for tests of the shared binding).
bool UDFLibraryLoaded();
