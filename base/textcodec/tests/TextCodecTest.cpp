/*
 * Checks how bytes from a file become text and go back. A table of byte strings runs through
 * TextFromFile, where malformed UTF-8 must come out as Windows-1252; the other tests probe the
 * edges of IsValidUtf8 and the round trip through TextToFile.
 */
#include "base/textcodec/TextCodec.h"

#include <gtest/gtest.h>

#include <string>

using orv::text::IsValidUtf8;
using orv::text::TextFromFile;
using orv::text::TextToFile;

namespace {

// Bytes and Expected are string objects, not pointers, so a case can contain a NUL byte given with
// its length.
struct TCase {
  const char* Name;
  std::string Bytes;
  std::u16string Expected;
};

// Builds a string from byte values. A hex escape in a literal would swallow following hex digits,
// which separate numbers avoid.
std::string B(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

TEST(TextCodec, ReadsUtf8OrWindows1252) {
  const TCase cases[] = {
      {"empty", "", u""},
      {"ascii", "Track 1: Intro", u"Track 1: Intro"},
      {"ascii controls and nul", std::string("a\tb\0c", 5), std::u16string(u"a\tb\0c", 5)},
      {"utf8 two-byte", "M\xC3\xA4rz", u"M\u00E4rz"},
      {"utf8 euro", "\xE2\x82\xAC 5", u"\u20AC 5"},
      {"utf8 four-byte", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
      {"utf8 highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"1252 umlaut", "M\xE4rz", u"M\u00E4rz"},
      {"1252 euro", B({0x80, ' ', '5'}), u"\u20AC 5"},
      {"1252 0x9F", B({0x9F}), u"\u0178"},
      {"1252 quotes and dashes", B({0x93, 'x', 0x94, 0x96, 0x97, 0x85}), u"\u201Cx\u201D\u2013\u2014\u2026"},
      {"1252 undefined bytes kept", B({0x81, 0x8D, 0x8F, 0x90, 0x9D}), u"\u0081\u008D\u008F\u0090\u009D"},
      {"1252 0xFF", B({'y', 0xFF}), u"y\u00FF"},
      {"overlong slash", B({0xC0, 0xAF}), u"\u00C0\u00AF"},
      {"overlong three-byte", B({0xE0, 0x80, 0xAF}), u"\u00E0\u20AC\u00AF"},
      {"overlong four-byte", B({0xF0, 0x80, 0x80, 0xAF}), u"\u00F0\u20AC\u20AC\u00AF"},
      {"surrogate", B({0xED, 0xA0, 0x80}), u"\u00ED\u00A0\u20AC"},
      {"above U+10FFFF", B({0xF4, 0x90, 0x80, 0x80}), u"\u00F4\u0090\u20AC\u20AC"},
      {"truncated at end", B({'a', 0xC3}), u"a\u00C3"},
      {"truncated in middle", B({0xE2, 0x82, 'x'}), u"\u00E2\u201Ax"},
      {"lone continuation", B({'a', 0xA9, 'b'}), u"a\u00A9b"},
      // One bad byte makes the whole string Windows-1252: a valid pair is read as two characters.
      {"mixed valid and invalid", B({0xC3, 0xA4, ' ', 0xE4}), u"\u00C3\u00A4 \u00E4"},
  };
  for (const TCase& c : cases) {
    // Names the case in a failure message, as the bytes themselves may be unprintable.
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TextFromFile(c.Bytes), QString::fromStdU16String(c.Expected));
  }
}

TEST(TextCodec, RejectsMalformedUtf8) {
  // U+FFFD, the replacement character, is itself valid input; its presence in a file must not be
  // taken for a decoding error.
  EXPECT_TRUE(IsValidUtf8("\xEF\xBF\xBD"));
  EXPECT_TRUE(IsValidUtf8("\xED\x9F\xBF"));   // U+D7FF, just below the surrogates
  EXPECT_TRUE(IsValidUtf8("\xEE\x80\x80"));   // U+E000, just above them
  // U+10000, the lowest code point that may take four bytes.
  EXPECT_TRUE(IsValidUtf8("\xF0\x90\x80\x80"));
  EXPECT_FALSE(IsValidUtf8(B({0xC1, 0xBF})));
  EXPECT_FALSE(IsValidUtf8(B({0xED, 0xBF, 0xBF})));
  EXPECT_FALSE(IsValidUtf8(B({0xF5, 0x80, 0x80, 0x80})));
  // A four-byte lead with two of its three continuation bytes.
  EXPECT_FALSE(IsValidUtf8(B({0xF0, 0x9F, 0x8E})));
  // The second byte 0x28 is no continuation byte, although the third one is.
  EXPECT_FALSE(IsValidUtf8(B({0xE2, 0x28, 0xA1})));
}

TEST(TextCodec, WritesUtf8AndRoundTripsValidUtf8) {
  EXPECT_EQ(TextToFile(QString::fromStdU16String(u"M\u00E4rz \u20AC")), "M\xC3\xA4rz \xE2\x82\xAC");
  EXPECT_EQ(TextToFile(QString()), "");
  // Text read from a Windows file is stored again in the system code page.
  EXPECT_EQ(TextToFile(TextFromFile(B({0x80, 0xE4}))), "\xE2\x82\xAC\xC3\xA4");
  // The last case begins with a byte-order mark, which has to survive both directions.
  for (const std::string s : {"plain", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x8E\xB5", "\xEF\xBB\xBFwith bom"})
    EXPECT_EQ(TextToFile(TextFromFile(s)), s);
}
