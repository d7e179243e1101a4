// The engine's exception EWritingError with its recorder error information, and the message
// arguments the engine's texts are formatted with.
#pragma once

#include <QString>

#include <cstdint>
#include <variant>
#include <vector>

#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"
#include "platform/vcl/Exception.h"

struct TWritingErrorInfo;

// One message argument (a tagged value): integer, 64-bit integer, floating point, text,
// character, pointer, or the error information record of status code 26.
using TFormatArg = std::variant<std::int32_t, std::int64_t, double, QString, QChar, const void*,
                                const TWritingErrorInfo*>;
using TFormatArgs = std::vector<TFormatArg>;

// Formats a text of the suite's format dialect: arguments in order; %d and %u (a precision is a
// minimum digit count padded with zeros: "%2.2d"), %x (upper-case hexadecimal, a negative 32-bit
// value as its unsigned form), %s, %c, %f (fixed point, 2 decimals unless given), %n (a number with
// the locale's thousands separator, 2 decimals unless given: "%.0n"), %e, %g, %p and %%; a width
// pads (a "-" flag pads on the right). %f and %n use the locale's decimal separator. A missing or
// mismatched argument formats as nothing.
QString FormatText(const QString& format, const TFormatArgs& args);

// Recorder error information attached to a device error (all zero when absent).
struct TWritingErrorInfo {
  bool HasInfo = false;                 // filled
  ComPtr<ICDRDevice> Device;            // the recorder
  std::int32_t DeviceIndex = -1;        // recorder index when the job has several, else -1
  std::int32_t LastErrorResult = 0;     // GetRecorderLastError: 0 = ErrorName/ErrorText valid
  bool HasText = false;
  char ErrorName[30] = {};
  char ErrorText[80] = {};
  TSRB Srb = {};                        // request block of the failed command
  TSenseData Sense = {};                // sense bytes
};

// The device part of an error's details: the display name of the device (from its information
// record), preceded by "[%d] " with DeviceIndex + 1 when DeviceIndex is not -1.
QString WritingErrorDeviceText(const TWritingErrorInfo& info);
// Status text 26 ("Device: %s\n%s\n\n%s") for the information: device, error name and text,
// sense bytes as hexadecimal pairs.
QString WritingErrorDetails(const TWritingErrorInfo& info);

// A failure of the writing engine: a code of the engine's table (its text is looked up by the
// display and formatted with Params), or code 0 with a finished message.
class EWritingError : public Exception {
 public:
  // Create(Code)
  explicit EWritingError(std::int32_t code);
  // CreateFmt(Code, Args)
  EWritingError(std::int32_t code, TFormatArgs args);
  // CreateWithInfo(Code, Info, Args)
  EWritingError(std::int32_t code, const TWritingErrorInfo& info, TFormatArgs args);
  // A finished message (code 0), as when the data reader failed with a message of its own.
  static EWritingError WithMessage(const QString& message);

  const TFormatArgs& Params() const { return FParams; }
  const TWritingErrorInfo& Info() const { return FInfo; }
  std::int32_t Code() const { return FCode; }

  // The text a display shows: the code's table text formatted with Params, or the message.
  QString Text() const;

 private:
  TFormatArgs FParams;
  TWritingErrorInfo FInfo;
  std::int32_t FCode = 0;
};
