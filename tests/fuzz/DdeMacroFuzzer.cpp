// A DDE macro as a client sends it: the parser reads any text into a macro or refuses it with a
// syntax error, never a crash, a hang or another exception.
#include <cstdint>
#include <cstdlib>

#include <QString>

#include "burner/DdeServer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  try {
    const TDdeMacro macro = ParseDdeMacro(text);
    if (macro.Command.isEmpty()) std::abort();
    // Every file of a DROPFILES macro came out of the text.
    if (macro.Files.size() > text.size()) std::abort();
  } catch (const EDdeSyntaxError&) {
  }
  return 0;
}
