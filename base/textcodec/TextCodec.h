#pragma once

// 8-bit text in the suite's files is in the system code page, UTF-8 on this system family. Files
// made on Windows carry Windows-1252 instead; such text is recognised by not being valid UTF-8.
// The model keeps these strings as raw bytes (so that files round-trip unchanged); these two
// functions are the one place where they become text for showing and go back for storing.

#include <QString>

#include <string>

namespace orv::text {

// True when Bytes is well-formed UTF-8 (no overlong forms, surrogates, code points above U+10FFFF
// or cut-off sequences).
bool IsValidUtf8(const std::string& bytes);

// The text of a string read from a file: UTF-8 when it is valid UTF-8, else Windows-1252. The five
// bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become U+0081 etc., so that
// no byte is lost.
QString TextFromFile(const std::string& bytes);

// The bytes to store for a text the user entered: the system code page, UTF-8.
std::string TextToFile(const QString& text);

}  // namespace orv::text
