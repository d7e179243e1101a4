/*
 * Finds, edits and stores the titles of discs. TCDDataBase looks a disc up either by number in a
 * binary index, whose TFileTable leads to a mapped data file, or by key in a text database read
 * through TCParser; both ways end in a TTrackNames it owns. A lookup that fails calls
 * DefaultNames. Changes set a flag in TTrackNames, and SaveChanges then rewrites the user's text
 * file beside the catalogue, so SetCatalogPath has to come before a save.
 */
#include "base/titledb/CDDBUtil.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/streams/ExtStream.h"
#include "base/tools/PartFile.h"
#include "platform/vcl/Bytes.h"

std::string BadDatabaseText(const std::string& fileName) { return fileName + " ist keine gültige Datenbank."; }
std::string BadDatabaseIndexText(const std::string& fileName) { return fileName + " ist kein gültiger Datenbank Index."; }

namespace {

// Also the limit for one line of a text database: ReadBuffer raises when this many bytes hold no
// line break.
constexpr std::size_t kParserBuffer = 40960;
// Longer strings are cut to this length by ReadCString, which still reads on to their terminator.
constexpr std::size_t kMaxCString = 503;

std::string TrackDefault(std::int32_t n) { return "Track " + std::to_string(n); }

// Bytes up to 32 count as blank. The comparison is unsigned, so bytes from 0x80 up, as in UTF-8
// text, are kept.
std::string Trim(const std::string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

std::string Upper(std::string s) {
  // toupper is undefined for negative values other than EOF, hence the cast through unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Keys compare without regard to (ASCII) case, in lookups and saves alike.
bool SameKey(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

// True for a regular file or a link to one; a folder of that name gives false.
bool FileExists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void WriteText(TLargeStream& stream, const std::string& text) {
  stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

// Track 1 with number 150 and a quoted name gives a tab, then <01/00/000150>= and the name.
// CreateFromParser reads these lines back.
std::string Format2d6d(std::int32_t track, std::int32_t number, const std::string& quoted) {
  char head[48];
  std::snprintf(head, sizeof head, "\t<%.2d/00/%.6d>=", track, number);
  return head + quoted + "\r\n";
}

// Reads Count bytes of the mapped file or raises Exception(BadFileText).
void ReadChecked(TMappedFileStream& stream, void* buffer, std::int64_t count, const std::string& badFileText) {
  // The count is compared with what remains instead of being added to the position, so a large
  // count cannot overflow the sum.
  if (stream.Position() < 0 || count > stream.Size() - stream.Position()) throw Exception(badFileText);
  stream.ReadBuffer(buffer, count);
}

// Walks the text database's entries from the parser's current token. Returns true at the entry
// of Key with the parser on its disc line and Start at its "<"; false at the end of the text.
bool FindTextEntry(TCParser& p, const std::string& key, std::int64_t& start) {
  // Stops at the end of the text as well, where CheckToken then raises the error for the missing
  // character.
  auto skipTo = [&p](int kind) {
    while (p.Token() != kind && p.Token() != toEOF) p.NextToken();
    p.CheckToken(kind);
  };
  while (p.Token() != toEOF) {
    // Taken before the token is consumed, so that SaveChanges can cut the text exactly at this
    // entry.
    start = p.SourcePos();
    p.CheckToken('<');
    std::string entryKey;
    p.NextToken();
    while (p.Token() != '/' && p.Token() != ';' && p.Token() != '>' && p.Token() != toEOF) {
      // A key falls into several tokens, since digits and letters are read separately: 0A1B
      // arrives as 0 and A1B. Joining their text restores it. A '/' or ';' ends the key, and what
      // follows up to '>' is ignored.
      entryKey += p.TokenString();
      p.NextToken();
    }
    skipTo('>');
    p.NextToken();
    p.CheckToken('=');
    p.NextToken();
    if (p.Token() == '<') {  // an alias line: "<key>=<other key>"
      skipTo('>');
      p.NextToken();
      continue;
    }
    if (SameKey(entryKey, key)) return true;
    // A '#' within a quoted name belongs to a string token, so it does not end the entry.
    skipTo('#');
    p.NextToken();
  }
  return false;
}

}  // namespace

// ---- Unit routines ----

std::string LeftText(const std::string& text, std::size_t n) { return text.substr(0, std::min(n, text.size())); }

std::string RightText(const std::string& text, std::size_t n) {
  // The minimum keeps the subtraction from wrapping below zero when the text is shorter than n.
  return text.substr(text.size() - std::min(n, text.size()));
}

// Reads up to a NUL and leaves the position just behind it. Data that ends without a NUL raises,
// with the position unchanged.
std::string ReadCString(TMappedFileStream& stream, const std::string& badFileText) {
  std::string s;
  const std::uint8_t* p = stream.Memory();
  std::int64_t pos = stream.Position();
  for (;; ++pos) {
    if (p == nullptr || pos < 0 || pos >= stream.Size()) throw Exception(badFileText);
    if (p[pos] == 0) break;
    if (s.size() < kMaxCString) s += static_cast<char>(p[pos]);
  }
  stream.SetPosition(pos + 1);
  return s;
}

bool HasNameSeparator(const std::string& name) {
  return name.find('/') != std::string::npos || name.find(" - ") != std::string::npos;
}

// A '/' wins over " - " wherever it stands: "A - B / C" gives "A - B" and "C". Without a separator
// the whole line, untrimmed, is first and second is empty. The outputs must not be the same object
// as line, which is read again after first is set.
void SplitName(const std::string& line, std::string& first, std::string& second) {
  std::size_t pos = line.find('/');
  if (pos != std::string::npos) {
    first = Trim(line.substr(0, pos));
    second = Trim(line.substr(pos + 1));
  } else if ((pos = line.find(" - ")) != std::string::npos) {
    first = Trim(line.substr(0, pos));
    // Skips the blank and the dash; Trim removes the second blank.
    second = Trim(line.substr(pos + 2));
  } else {
    first = line;
    second.clear();
  }
}

// The inverse of the string branch in NextToken: both quote and backslash get a backslash in
// front, so a name ending in a backslash does not swallow the closing quote.
std::string QuoteText(const std::string& text) {
  std::string q = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

// Builds the text key of a disc from its table of contents: a two-byte length, the first and last
// track numbers, then descriptors of eight bytes. A table that is too short or inconsistent gives
// an empty key, which LookupAlbumTitle treats as unknown.
std::string MakeDiscKey(const std::uint8_t* toc, std::size_t size) {
  if (toc == nullptr || size < 4) return std::string();
  const int first = toc[2];
  const int last = toc[3];
  // The length field does not count its own two bytes, hence the 2; the buffer size caps it.
  const std::size_t length = std::min<std::size_t>(size, 2u + ((toc[0] << 8) | toc[1]));
  const std::size_t descriptors = length >= 4 ? (length - 4) / 8 : 0;
  // Index last must exist too: with tracks counted from 1 it is the descriptor behind the last
  // track, the lead-out, where that track ends.
  if (first < 1 || last < first || static_cast<std::size_t>(last) >= descriptors) return std::string();
  auto start = [&](int k) {
    const std::uint8_t* d = toc + 4 + 8 * k;
    // The address is big-endian. The top byte is widened to unsigned before the shift, so it
    // cannot reach the sign bit of an int.
    return static_cast<std::int64_t>((static_cast<std::uint32_t>(d[4]) << 24) | (d[5] << 16) | (d[6] << 8) | d[7]);
  };
  auto hex5 = [](std::uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "%05llX", static_cast<unsigned long long>(v));
    return std::string(b);
  };
  // The key ends with the distance from the first track to the lead-out; the track lengths are put
  // in front of it.
  std::string key = hex5(static_cast<std::uint64_t>(start(last) - start(first - 1)) & 0xFFFFFFFFu);
  // With tracks 1 to 3, c is 4 and k runs from 0 to 2, one field per track. With 12 tracks, c is 6
  // and k stops at 4, so five fields are used.
  const int c = last <= 6 ? last + 1 : 6;
  for (int k = first - 1; k <= c - 2; ++k) {
    std::uint64_t field = static_cast<std::uint64_t>(start(k + 1) - start(k)) & 0xFFFFF;
    // The control bit that marks a data track is taken from the following descriptor. It sets the
    // bit above the 20-bit length, so 04A3B becomes the six digits 104A3B.
    if ((toc[4 + 8 * (k + 1) + 1] & 4) != 0) field += 0x100000;
    key = hex5(field) + key;
  }
  // Five zeros stand in for each missing track: a disc of tracks 1 to 3 without the control bit
  // has 20 digits and gets 10 more.
  if (last < 5) key = std::string(static_cast<std::size_t>(5 - last) * 5, '0') + key;
  return key;
}

TCDDBRequestList& CDDBRequests() {
  // Created at the first call and shared by all callers.
  static TCDDBRequestList list;
  return list;
}

// ---- TTrackNames ----

TTrackNames::TTrackNames(std::int32_t count) {
  for (std::int32_t i = 1; i <= count; ++i) FEntries.push_back({TrackDefault(i), 0});
}

void TTrackNames::Add(const std::string& name, std::int32_t number) { FEntries.push_back({name, number}); }

// Expects the parser on the title string of an entry and leaves it on the closing '#'. The title
// set here is a placeholder; FindInTextFile replaces it with the line it read beforehand.
std::unique_ptr<TTrackNames> TTrackNames::CreateFromParser(TCParser& p) {
  auto names = std::make_unique<TTrackNames>();
  names->FTitle = "(Unknown)";
  p.NextToken();
  while (p.Token() != '#') {
    // The check cannot succeed at the end of the text, so it raises the error for an unfinished
    // entry instead of looping on.
    if (p.Token() == toEOF) p.CheckToken('#');
    p.CheckToken('<');
    p.NextToken();
    p.CheckToken(toInteger);  // the track number: the lines' order counts
    p.NextToken();
    p.CheckToken('/');
    p.NextToken();
    p.CheckToken(toInteger);
    p.NextToken();
    if (p.Token() == '/') {
      p.NextToken();
      p.CheckToken(toInteger);
      const std::int32_t start = p.TokenInt();
      while (p.Token() != '=' && p.Token() != toEOF) p.NextToken();
      p.CheckToken('=');
      p.NextToken();
      p.CheckToken(toString);
      names->Add(p.TokenString(), start);
      p.NextToken();
    } else {
      // A line without a start address adds no name.
      while (p.Token() != '<' && p.Token() != '#' && p.Token() != toEOF) p.NextToken();
      if (p.Token() == toEOF) p.CheckToken('#');
    }
  }
  return names;
}

// Expects the position at the start of a record: four bytes that are not used, the title line, a
// count byte, then for each track a little-endian number and a name. Running out of data raises
// with badFileText.
std::unique_ptr<TTrackNames> TTrackNames::CreateFromStream(TMappedFileStream& stream, const std::string& badFileText) {
  auto names = std::make_unique<TTrackNames>();
  std::uint8_t b[4];
  ReadChecked(stream, b, 4, badFileText);
  const std::string line = ReadCString(stream, badFileText);
  std::string first, second;
  SplitName(line, first, second);
  names->FPerformer = first;
  // A line without a separator serves as both performer and title.
  names->FTitle = HasNameSeparator(line) ? second : first;
  std::uint8_t count = 0;
  ReadChecked(stream, &count, 1, badFileText);
  for (int i = 0; i < count; ++i) {
    ReadChecked(stream, b, 4, badFileText);
    const auto number = static_cast<std::int32_t>(orv::bytes::GetLE32(b));
    names->Add(ReadCString(stream, badFileText), number);
  }
  return names;
}

void TTrackNames::SaveToStream(TLargeStream& stream) const {
  for (std::size_t i = 0; i < FEntries.size(); ++i) {
    WriteText(stream, Format2d6d(static_cast<std::int32_t>(i + 1), FEntries[i].Number, QuoteText(FEntries[i].Name)));
  }
}

void TTrackNames::SetTitle(const std::string& text) {
  // An unchanged title leaves the flag alone, so it causes no rewrite of the user file.
  if (text == FTitle) return;
  FTitle = text;
  FModified = true;
}

void TTrackNames::SetPerformer(const std::string& text) {
  FPerformer = text;
  FModified = true;
}

std::string TTrackNames::GetTrackName(std::int32_t n) const {
  // Tracks count from 1 and entries from 0. A track without an entry gets its default name, so
  // callers need no check against Count.
  if (n >= 1 && n <= Count()) return FEntries[static_cast<std::size_t>(n - 1)].Name;
  return TrackDefault(n);
}

void TTrackNames::SetTrackName(std::int32_t n, const std::string& name) {
  // Setting a track without an entry to its default name changes nothing and adds no entry.
  if (n < 1 || GetTrackName(n) == name) return;
  if (Count() < n) {
    // Fills the gap so that position and track number agree: with two entries, naming track 5
    // first adds "Track 3" and "Track 4".
    for (std::int32_t k = Count() + 1; k < n; ++k) FEntries.push_back({TrackDefault(k), 0});
    FEntries.push_back({name, 0});
  } else {
    FEntries[static_cast<std::size_t>(n - 1)].Name = name;
  }
  FModified = true;
}

std::string TTrackNames::GetTrackTitle(std::int32_t n) const {
  if (n < 1 || n > 99) return "Error";
  std::string title, performer;
  // Track names are stored as title / performer, the reverse of the disc line, which is performer
  // / title.
  SplitName(GetTrackName(n), title, performer);
  return title;
}

std::string TTrackNames::GetTrackPerformer(std::int32_t n) const {
  std::string title, performer;
  SplitName(GetTrackName(n), title, performer);
  return performer;
}

void TTrackNames::SetTrackTitle(std::int32_t n, const std::string& title) {
  const std::string name = GetTrackName(n);
  // The performer part is kept when there is one, and the name is joined again with " / " even if
  // it was split at " - ".
  SetTrackName(n, HasNameSeparator(name) ? title + " / " + GetTrackPerformer(n) : title);
  if (n >= 1) FModified = true;
}

void TTrackNames::SetTrackPerformer(std::int32_t n, const std::string& performer) {
  const std::string name = GetTrackName(n);
  std::string title, old;
  SplitName(name, title, old);
  // A name without a separator is the title as it stands; the performer is appended to it.
  SetTrackName(n, (HasNameSeparator(name) ? title : name) + " / " + performer);
  if (n >= 1) FModified = true;
}

// ---- TCParser ----

TCParser::TCParser(TLargeStream& stream) : FStream(stream), FBuffer(kParserBuffer + 1, '\0') {
  // Must precede the first token: SourcePos counts from here, which makes its results offsets in
  // the stream even when parsing starts in the middle.
  FOrigin = FStream.Position();
  // The parser has a current token from the start, so callers test Token before they advance.
  NextToken();
}

// The parser reads ahead in large blocks; this puts the stream back at the current token. The
// stream therefore has to outlive the parser.
TCParser::~TCParser() { FStream.Seek(SourcePos(), soFromBeginning); }

void TCParser::ReadBuffer() {
  // Keep the unread rest, fill up from the stream and cut after the last complete line.
  const std::size_t keep = FTokenEnd;
  // The unread rest moves to the front, and FOrigin grows by the same amount, so SourcePos gives
  // the same offset as before.
  std::memmove(FBuffer.data(), FBuffer.data() + keep, FBufEnd - keep);
  FOrigin += static_cast<std::int64_t>(keep);
  FBufEnd -= keep;
  FTextEnd -= keep;
  FTokenStart = FTokenStart >= keep ? FTokenStart - keep : 0;
  FTokenEnd = 0;
  // Reads on until at least one complete line is there. No token spans lines, so a token is not
  // cut by the edge of the buffer.
  for (;;) {
    const std::int64_t n = FStream.Read(FBuffer.data() + FBufEnd, static_cast<std::int64_t>(kParserBuffer - FBufEnd));
    if (n <= 0) {
      FStreamDone = true;
      // The last line may lack a line break; at the end of the stream the rest counts as text.
      FTextEnd = FBufEnd;
      return;
    }
    FBufEnd += static_cast<std::size_t>(n);
    std::size_t cut = FBufEnd;
    while (cut > FTextEnd && FBuffer[cut - 1] != '\n') --cut;
    if (cut > FTextEnd) {
      FTextEnd = cut;
      return;
    }
    // Checked before reading again, because a request for 0 bytes would look like the end of the
    // stream.
    if (FBufEnd == kParserBuffer) Error("Line too long");
  }
}

void TCParser::SkipBlanks() {
  for (;;) {
    if (FTokenEnd >= FTextEnd) {
      if (FStreamDone) return;
      ReadBuffer();
      continue;
    }
    const char c = FBuffer[FTokenEnd];
    if (static_cast<unsigned char>(c) > 32) return;
    // Line breaks are counted here, which gives Error its line number; a string token stops before
    // a break.
    if (c == '\n') ++FSourceLine;
    ++FTokenEnd;
  }
}

int TCParser::NextToken() {
  SkipBlanks();
  // Read after SkipBlanks, which may refill the buffer and so move the positions.
  std::size_t p = FTokenEnd;
  FTokenStart = p;
  FString.clear();
  if (p >= FTextEnd) {
    FToken = toEOF;
    return FToken;
  }
  const char* b = FBuffer.data();
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  auto isAlpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  const char c = b[p];
  if (c == '"') {
    ++p;
    // Where the last \" was read: a string of an older writer that ends in a backslash reads
    // as that backslash and the closing quote.
    std::size_t escapedQuoteLength = std::string::npos;
    std::size_t afterEscapedQuote = 0;
    for (;;) {
      if (p >= FTextEnd || b[p] == '\n' || b[p] == '\r') {
        // No closing quote on this line, so the last \" is taken as a backslash and the end of the
        // string. For "C:\" the text so far is C:", it is cut back to C: and given its backslash,
        // and parsing resumes behind that quote.
        if (escapedQuoteLength == std::string::npos) Error("Invalid string constant");
        FString.resize(escapedQuoteLength);
        FString += '\\';
        p = afterEscapedQuote;
        break;
      }
      // A backslash before another character is an ordinary one, so a\b stays as it is.
      if (b[p] == '\\' && p + 1 < FTextEnd && (b[p + 1] == '"' || b[p + 1] == '\\')) {
        if (b[p + 1] == '"') {
          escapedQuoteLength = FString.size();
          afterEscapedQuote = p + 2;
        }
        FString += b[p + 1];
        p += 2;
      } else if (b[p] == '"') {
        // A doubled quote inside a string stands for one quote.
        if (p + 1 < FTextEnd && b[p + 1] == '"') {
          FString += '"';
          p += 2;
        } else {
          ++p;
          break;
        }
      } else {
        FString += b[p++];
      }
    }
    FToken = toString;
  } else if (c == '$') {
    ++p;
    while (p < FTextEnd && std::isxdigit(static_cast<unsigned char>(b[p]))) ++p;
    FToken = toInteger;
  } else if (c == '-' || isDigit(c)) {
    ++p;
    while (p < FTextEnd && isDigit(b[p])) ++p;
    FToken = toInteger;
    // Letters E and e count here as well, so part of a hexadecimal key such as 1E5 becomes a
    // toFloat token; FindTextEntry uses the text and not the kind.
    while (p < FTextEnd && (isDigit(b[p]) || std::strchr("+-.Ee", b[p]) != nullptr)) {
      ++p;
      FToken = toFloat;
    }
  } else if (isAlpha(c)) {
    while (p < FTextEnd && (isAlpha(b[p]) || isDigit(b[p]))) ++p;
    FToken = toSymbol;
  } else {
    ++p;
    // A single character is its own token kind, which allows calls such as CheckToken('<').
    FToken = static_cast<unsigned char>(c);
  }
  FTokenEnd = p;
  return FToken;
}

void TCParser::CheckToken(int kind) const {
  if (FToken == kind) return;
  // The cases need no break, as Error throws.
  switch (kind) {
    case toSymbol: Error("Identifier expected");
    case toString: Error("String expected");
    case toInteger:
    case toFloat: Error("Number expected");
    default: Error("''" + std::string(1, static_cast<char>(kind)) + "'' expected");
  }
}

void TCParser::Error(const std::string& message) const {
  throw EParserError(message + " on line " + std::to_string(FSourceLine));
}

std::int64_t TCParser::SourcePos() const { return FOrigin + static_cast<std::int64_t>(FTokenStart); }

std::string TCParser::TokenString() const {
  // A string token is returned without its quotes and escapes, other tokens as they stand in the
  // buffer. The buffer moves on, so take the text before the next NextToken.
  if (FToken == toString) return FString;
  return std::string(FBuffer.data() + FTokenStart, FTokenEnd - FTokenStart);
}

std::int32_t TCParser::TokenInt() const {
  const std::string text = TokenString();
  const bool hex = !text.empty() && text[0] == '$';
  char* end = nullptr;
  errno = 0;
  // The base is given explicitly, so the leading zeros of 000150 do not make it octal, and $1F is
  // read as 31. Anything left over or outside 32 bits raises.
  const long long v = std::strtoll(text.c_str() + (hex ? 1 : 0), &end, hex ? 16 : 10);
  if (end == nullptr || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) Error("Number expected");
  return static_cast<std::int32_t>(v);
}

// ---- TFileTable ----

TFileTable::TFileTable(TMappedFileStream& indexStream, const std::string& folder, const std::string& badIndexText)
    : FFolder(folder) {
  while (indexStream.Size() - indexStream.Position() > 2) {
    indexStream.SetPosition(indexStream.Position() + 2);  // a number, not used
    const std::string name = ReadCString(indexStream, badIndexText);
    // An empty name ends the table, as do two or fewer remaining bytes.
    if (name.empty()) break;
    // A name from the file stays a name in the index's folder.
    if (name.find('/') != std::string::npos || name == "." || name == "..") throw Exception(badIndexText);
    // The place in this list is the file number that the index records use, so the order must be
    // kept.
    FFiles.push_back(FFolder + name + ".DWD");
  }
}

std::unique_ptr<TMappedFileStream> TFileTable::OpenDataFile(std::int32_t index) const {
  const std::string& name = FFiles.at(static_cast<std::size_t>(index));
  auto stream = std::make_unique<TMappedFileStream>(name);
  const std::uint8_t* p = stream->Memory();
  // The size comes first, because the header of four letters and a version byte must exist before
  // it is compared.
  if (stream->Size() < 5 || std::memcmp(p, "CDDB", 4) != 0 || p[4] > 1) {
    throw Exception(BadDatabaseText(name));
  }
  return stream;
}

// ---- TCDDataBase ----

TCDDataBase::TCDDataBase(const std::string& fileName) : FFileName(fileName) {
  FIsIndex = Upper(RightText(fileName, 4)) == ".DWI" && FileExists(fileName);
  // Opened and closed at once, so an index that cannot be read raises here and not at the first
  // lookup.
  if (FIsIndex) TLargeFileStream probe(fileName, 0, fmOpenRead | fmShareDenyWrite);
}

TCDDataBase::~TCDDataBase() {
  if (FNames && FNames->Modified()) {
    // An exception leaving a destructor would end the program, so a failed save is only reported
    // on stderr. Call SaveChanges directly to learn of a failure.
    try {
      SaveChanges();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Disc titles not saved: %s\n", e.what());
    }
  }
}

// The index holds a nine-byte header (CDIX, version, table offset), then records of ten bytes up
// to the file table: disc id, offset in the data file and file number, all little-endian. An id of
// -1 gives default names without opening the index.
bool TCDDataBase::FindDisc(std::int32_t discId, const std::string& discKey) {
  if (discId == -1) {
    DefaultNames();
    return false;
  }
  FDiscKey = discKey;
  const std::string badIndex = BadDatabaseIndexText(FFileName);
  TMappedFileStream index(FFileName);
  const std::uint8_t* p = index.Memory();
  if (index.Size() < 9 || std::memcmp(p, "CDIX", 4) != 0 || p[4] > 2) throw Exception(badIndex);
  const std::uint32_t tableOffset = orv::bytes::GetLE32(p + 5);
  if (tableOffset == 0xFFFFFFFFu || tableOffset < 9 || tableOffset > index.Size()) throw Exception(badIndex);
  FIndexVersion = p[4];
  const std::size_t slash = FFileName.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : FFileName.substr(0, slash + 1);
  // TFileTable reads from the stream's current position, so this has to come first.
  index.SetPosition(tableOffset);
  TFileTable table(index, folder, badIndex);
  // A record must lie wholly before the table: with a table at 39, records start at 9, 19 and 29.
  for (std::uint32_t pos = 9; pos + 10 <= tableOffset; pos += 10) {
    if (orv::bytes::GetLE32(p + pos) != static_cast<std::uint32_t>(discId)) continue;
    const std::uint32_t offset = orv::bytes::GetLE32(p + pos + 4);
    const std::int32_t fileIndex = p[pos + 8] | (p[pos + 9] << 8);
    if (fileIndex >= table.Count()) throw Exception(badIndex);
    // A data file that is absent counts as disc not found, while a damaged one raises below.
    if (!FileExists(table.FileName(fileIndex))) break;
    auto data = table.OpenDataFile(fileIndex);
    const std::string badData = BadDatabaseText(table.FileName(fileIndex));
    // The first five bytes are the data file's header, so a record cannot start there.
    if (offset < 5 || offset >= data->Size()) throw Exception(badData);
    data->SetPosition(offset);
    FNames = TTrackNames::CreateFromStream(*data, badData);
    return true;
  }
  DefaultNames();
  return false;
}

bool TCDDataBase::FindInTextFile(const std::string& discKey) {
  if (FIsIndex) return false;
  // A missing database is created empty; the stream closes at the end of this statement, before
  // the file is opened for reading.
  if (!FileExists(FFileName)) TLargeFileStream create(FFileName, 0, fmCreate);
  TLargeFileStream file(FFileName, 0, fmOpenRead | fmShareDenyWrite);
  FDiscKey = discKey;
  TCParser parser(file);
  std::int64_t start = 0;
  if (FindTextEntry(parser, discKey, start)) {
    parser.CheckToken(toString);
    // Copied now, because CreateFromParser moves on from this token at once.
    const std::string line = parser.TokenString();
    FEntryPos = static_cast<std::int32_t>(std::min<std::int64_t>(start, INT32_MAX));
    FNames = TTrackNames::CreateFromParser(parser);
    std::string first, second;
    SplitName(line, first, second);
    FNames->FPerformer = first;
    FNames->FTitle = HasNameSeparator(line) ? second : first;
    return true;
  }
  // Marks that the text has no entry for the key.
  FEntryPos = -1;
  DefaultNames();
  return false;
}

bool TCDDataBase::ImportCDPlayerEntry(ICDRomDevice*) {
  DefaultNames();
  return false;
}

std::string TCDDataBase::UserFileName() const {
  const std::size_t slash = FCatalogPath.find_last_of('/');
  const std::size_t dot = FCatalogPath.find_last_of('.');
  const std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? FCatalogPath.substr(0, dot) : FCatalogPath;
  return base + ".usr";
}

void TCDDataBase::SetDiscNames(const std::string& discKey, std::unique_ptr<TTrackNames> names) {
  FDiscKey = discKey;
  FNames = std::move(names);
  // Marked as modified so that SaveChanges writes names that came from elsewhere.
  if (FNames) FNames->FModified = true;
}

// Splits the user file into the text before and after the disc's entry and writes both back around
// the new one, so other discs keep their bytes. Without a modified set of names it does nothing.
void TCDDataBase::SaveChanges() {
  if (!FNames || !FNames->Modified()) return;
  if (FCatalogPath.empty()) throw Exception("Disc titles cannot be saved: no catalogue is set");
  const std::string userFile = UserFileName();
  std::string before, after;
  if (FileExists(userFile)) {
    TLargeFileStream file(userFile, 0, fmOpenRead | fmShareDenyWrite);
    std::string bytes(static_cast<std::size_t>(file.Size()), '\0');
    file.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    // The parser counts from the stream's position, so after reading the whole file it has to
    // return to 0 for start and end to match bytes.
    file.SetPosition(0);
    std::int64_t start = 0;
    std::int64_t end = 0;
    {
      TCParser parser(file);
      if (FindTextEntry(parser, FDiscKey, start)) {
        while (parser.Token() != '#' && parser.Token() != toEOF) parser.NextToken();
        parser.CheckToken('#');
        parser.NextToken();
        // The token behind '#' is the next entry or the end of the text, so the line break after
        // '#' goes with the old entry; WriteEntry writes its own.
        end = parser.SourcePos();
      } else {
        // FindTextEntry has moved start to the last entry it looked at, so it is set again here: a
        // new disc is appended.
        start = end = static_cast<std::int64_t>(bytes.size());
      }
    }
    before = bytes.substr(0, static_cast<std::size_t>(start));
    after = bytes.substr(static_cast<std::size_t>(end));
  }
  // The user's title folder of a fresh install does not exist until its first titles.
  const std::size_t slash = userFile.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    std::error_code ec;
    std::filesystem::create_directories(userFile.substr(0, slash), ec);
    if (ec) throw Exception("Disc titles cannot be saved: the folder of \"" + userFile + "\" cannot be made (" + ec.message() + ")");
  }
  TPartFile out(userFile);
  out.Write(before.data(), static_cast<std::int64_t>(before.size()));
  WriteEntry(out.Stream());
  out.Write(after.data(), static_cast<std::int64_t>(after.size()));
  out.Commit();
  // Cleared last: if a step above raises, the titles stay marked and can be saved later.
  FNames->FModified = false;
}

void TCDDataBase::WriteEntry(TLargeStream& stream) const {
  const TTrackNames empty;
  const TTrackNames& names = FNames ? *FNames : empty;
  std::string line;
  if (!names.Performer().empty() && !names.Title().empty()) {
    // The order performer, then title, is the one FindInTextFile splits again.
    line = names.Performer() + " / " + names.Title();
  } else {
    line = names.Performer().empty() ? names.Title() : names.Performer();
  }
  WriteText(stream, "<" + FDiscKey + ">=" + QuoteText(line) + "\r\n");
  names.SaveToStream(stream);
  // The '#' closes the entry; CreateFromParser raises without it.
  WriteText(stream, "#\r\n");
}

std::string IndexFileName(const std::string& folder, int number) {
  char name[16];
  std::snprintf(name, sizeof name, "CDDB%03d.DWI", number);
  const std::string dir = folder.empty() ? std::string(".") : folder;
  // With an empty folder the plain name is returned, relative to the current directory, though the
  // search below runs in ".".
  const std::string exact = folder.empty() ? std::string(name) : (folder.back() == '/' ? folder : folder + "/") + name;
  if (FileExists(exact)) return exact;
  // Files written under another case of the name ("Cddb001.dwi") are the same index.
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string found = entry.path().filename().string();
    if (found.size() == std::strlen(name) && Upper(found) == name && entry.is_regular_file(ec))
      return entry.path().string();
  }
  // Returned even though no such file exists, so the caller has to check.
  return exact;
}

std::string LookupAlbumTitle(const std::string& key, const std::string& catalogPath) {
  const std::string unknown = "(Unknown)";
  if (key.empty() || catalogPath.empty()) return unknown;
  TCDDataBase names(catalogPath);
  // UserFileName derives its result from the catalogue path, which must be set first.
  names.SetCatalogPath(catalogPath);
  // The user's own titles first, then the catalogue; only files that exist are read.
  for (const std::string& file : {names.UserFileName(), catalogPath}) {
    // FindInTextFile would create a missing file; this check keeps a mere lookup from doing so.
    if (!FileExists(file)) continue;
    try {
      TCDDataBase db(file);
      if (db.FindInTextFile(key)) return db.Names()->Title();
    } catch (const std::exception& e) {
      // A damaged title file shows no title; the sheet opens all the same.
      std::fprintf(stderr, "The album title cannot be read from \"%s\": %s\n", file.c_str(), e.what());
    }
  }
  return unknown;
}
