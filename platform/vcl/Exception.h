// The class library's exception base and the silent abort.
//
// Messages are UTF-8 text. `Exception` is what every failure of the suite derives from; a
// message box shows its Message. `EAbort` is the silent exception: it ends an operation and is
// never shown to the user.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  ~Exception() override = default;

  const std::string& Message() const { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }
  int HelpContext() const { return FHelpContext; }
  void SetHelpContext(int context) { FHelpContext = context; }

  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
  int FHelpContext = 0;
};

class EAbort : public Exception {
 public:
  using Exception::Exception;
};

// Raised when a list or stream index is out of its bounds.
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// The class library's stream errors (here, below every layer, so that the one safe save of
// platform/fileio raises the same classes the streams of base do).
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
// "Stream write error": WriteBuffer wrote fewer bytes than asked.
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// "Cannot create file %s".
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// Raises EAbort with the class library's text "Operation aborted".
[[noreturn]] void Abort();

// Whether an exception is one that is never shown to the user (EAbort and its descendants).
bool IsSilentException(const std::exception& e);
