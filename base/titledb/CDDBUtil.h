// The local disc-title database: performer, title and track names of audio discs without a
// network.
//
// Three kinds of file:
//   - binary index files ("CDDB001.DWI" ...) with their data files (".DWD"), a disc found by its
//     CDDB disc id (read through a memory mapping; every offset, count and string is checked
//     against the file's size, so a damaged or truncated file raises the file's error);
//   - text databases (the catalogue and the user file), a disc found by its key (MakeDiscKey),
//     read by the tokenizer TCParser;
//   - the Windows CD player's file, which has no counterpart here: ImportCDPlayerEntry answers
//     "not found".
//
// Text format of one entry (the writer's exact bytes):
//   <KEY>="Performer / Title"\r\n
//   \t<01/00/000150>="Track name"\r\n        one line per track: number, start address
//   #\r\n
// Quoted strings escape a double quote and a backslash with a backslash. A backslash before any
// other character is read as itself, so files of writers that left backslashes unescaped read
// the same; a string of such a file that ends in a backslash is read as such as well.
//
// Edited names are saved to the user file (SetCatalogPath's file with the extension ".usr"):
// the file is rewritten as a whole into a temporary file beside it and renamed over it, so a
// failed save leaves the old file as it was.
//
// Names are bytes of the file (UTF-8 on this system, Windows-1252 in files from Windows);
// orv::text::TextFromFile shows them. Objects are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/streams/Bigfiles.h"

// The title database's texts about damaged files, composed with the file's name.
std::string BadDatabaseText(const std::string& fileName);        // "%s ist keine gültige Datenbank."
std::string BadDatabaseIndexText(const std::string& fileName);   // "%s ist kein gültiger Datenbank Index."

struct ICDRomDevice;
class TMappedFileStream;

// Raised by TCParser: "%s on line %d".
class EParserError : public Exception {
 public:
  using Exception::Exception;
};

// The names of one disc: one entry per track from track 1, each a title, or a title, " / " and
// a performer, with a number (the track's start address when the source gives one).
class TTrackNames {
 public:
  struct TEntry {
    std::string Name;
    std::int32_t Number = 0;
  };

  // Count default names "Track 1" ... "Track Count".
  explicit TTrackNames(std::int32_t count = 0);
  // Title "(Unknown)" and the track lines of Parser (positioned after the disc line).
  static std::unique_ptr<TTrackNames> CreateFromParser(class TCParser& parser);
  // A data-file entry at Stream's position; raises Exception with BadFileText when it runs
  // past the end of the file.
  static std::unique_ptr<TTrackNames> CreateFromStream(TMappedFileStream& stream, const std::string& badFileText);

  // The track lines of the text format.
  void SaveToStream(TLargeStream& stream) const;

  std::int32_t Count() const { return static_cast<std::int32_t>(FEntries.size()); }
  const TEntry& Entry(std::int32_t index) const { return FEntries.at(static_cast<std::size_t>(index)); }
  void Add(const std::string& name, std::int32_t number);

  const std::string& Title() const { return FTitle; }
  const std::string& Performer() const { return FPerformer; }
  void SetTitle(const std::string& text);
  void SetPerformer(const std::string& text);
  bool Modified() const { return FModified; }

  std::string GetTrackName(std::int32_t n) const;
  void SetTrackName(std::int32_t n, const std::string& name);
  std::string GetTrackTitle(std::int32_t n) const;
  std::string GetTrackPerformer(std::int32_t n) const;
  void SetTrackTitle(std::int32_t n, const std::string& title);
  void SetTrackPerformer(std::int32_t n, const std::string& performer);

 private:
  friend class TCDDataBase;
  std::vector<TEntry> FEntries;
  std::string FTitle;
  std::string FPerformer;
  bool FModified = false;
};

// Token kinds; any other character is a token of its own whose kind is the character.
constexpr int toEOF = 0;
constexpr int toSymbol = 1;
constexpr int toString = 2;
constexpr int toInteger = 3;
constexpr int toFloat = 4;

// The tokenizer of the text format, reading the stream 40960 bytes at a time.
class TCParser {
 public:
  explicit TCParser(TLargeStream& stream);
  // Moves the stream back to the start of the current token.
  ~TCParser();
  TCParser(const TCParser&) = delete;
  TCParser& operator=(const TCParser&) = delete;

  int NextToken();
  int Token() const { return FToken; }
  void CheckToken(int kind) const;
  [[noreturn]] void Error(const std::string& message) const;
  [[noreturn]] void ErrorStr(const std::string& message) const { Error(message); }
  std::int64_t SourcePos() const;
  std::string TokenString() const;
  std::int32_t TokenInt() const;
  std::int32_t SourceLine() const { return FSourceLine; }

 private:
  void ReadBuffer();
  void SkipBlanks();

  TLargeStream& FStream;
  std::vector<char> FBuffer;      // 40960 bytes plus a terminating zero
  std::size_t FBufEnd = 0;        // bytes in the buffer
  std::size_t FTextEnd = 0;       // end of the complete lines in the buffer
  std::size_t FTokenStart = 0;
  std::size_t FTokenEnd = 0;
  int FToken = toEOF;
  std::string FString;            // the current string token's content
  std::int32_t FSourceLine = 1;
  std::int64_t FOrigin = 0;       // stream position of the buffer's first byte
  bool FStreamDone = false;
};

class TCDDataBase {
 public:
  // Index mode when the name ends in ".DWI" (any case) and the file exists: the file must be
  // readable (EFOpenError otherwise).
  explicit TCDDataBase(const std::string& fileName);
  // Saves modified names; a failure there is reported on stderr (call SaveChanges to see it).
  ~TCDDataBase();
  TCDDataBase(const TCDDataBase&) = delete;
  TCDDataBase& operator=(const TCDDataBase&) = delete;

  // The disc with the CDDB id in the index: true and its names; else default names, false.
  // Raises Exception "%s ist kein gültiger Datenbank Index." / "%s ist keine gültige
  // Datenbank." for a damaged index or data file.
  bool FindDisc(std::int32_t discId, const std::string& discKey);
  // The disc with the key in a text database (false at once in index mode; a missing file is
  // created empty). Raises EParserError for a damaged file.
  bool FindInTextFile(const std::string& discKey);
  // Always default names and false: there is no CD player file here.
  bool ImportCDPlayerEntry(ICDRomDevice* device);
  // Default names under the key, without reading or making a file (a text database not made
  // yet): names set later are saved under this key.
  void UseDiscKey(const std::string& discKey) {
    FDiscKey = discKey;
    FEntryPos = -1;
    DefaultNames();
  }
  // Writes modified names to the user file (see the top of this file).
  void SaveChanges();
  // Names found elsewhere (a title server) for the disc with the key; SaveChanges stores them.
  void SetDiscNames(const std::string& discKey, std::unique_ptr<TTrackNames> names);
  // Names in the text format under FDiscKey.
  void WriteEntry(TLargeStream& stream) const;

  // The catalogue whose ".usr" sibling is the user file (the application's CatalogPath).
  void SetCatalogPath(const std::string& path) { FCatalogPath = path; }
  std::string UserFileName() const;

  TTrackNames* Names() const { return FNames.get(); }
  const std::string& DiscKey() const { return FDiscKey; }
  std::int32_t EntryPos() const { return FEntryPos; }
  bool IsIndex() const { return FIsIndex; }
  std::int32_t FTrackCount = 0;

 private:
  void DefaultNames() { FNames = std::make_unique<TTrackNames>(FTrackCount); }

  std::string FFileName;
  bool FIsIndex = false;
  std::uint8_t FIndexVersion = 0;
  std::int32_t FEntryPos = -1;
  std::string FDiscKey;
  std::string FCatalogPath;
  std::unique_ptr<TTrackNames> FNames;
};

// The data files an index names: FFolder + name + ".DWD", in table order.
class TFileTable {
 public:
  // Reads table entries from the stream's position until its end or an empty name.
  TFileTable(TMappedFileStream& indexStream, const std::string& folder, const std::string& badIndexText);
  // The data file, checked: "CDDB" and a version of at most 1, else "%s ist keine gültige Datenbank.".
  std::unique_ptr<TMappedFileStream> OpenDataFile(std::int32_t index) const;
  std::int32_t Count() const { return static_cast<std::int32_t>(FFiles.size()); }
  const std::string& FileName(std::int32_t index) const { return FFiles.at(static_cast<std::size_t>(index)); }

 private:
  std::string FFolder;
  std::vector<std::string> FFiles;
};

// A disc waiting for an online lookup: its CDDB query line, its key and when it was queued.
struct TCDDBRequestInfo {
  std::string Key;
  double Queued = 0;  // date-time
};
class TCDDBRequestList {
 public:
  struct TRequest {
    std::string Query;
    TCDDBRequestInfo Info;
  };
  void Add(const std::string& query, const TCDDBRequestInfo& info) { FItems.push_back({query, info}); }
  void Delete(std::size_t index) { FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(index)); }
  std::size_t Count() const { return FItems.size(); }
  const TRequest& Item(std::size_t index) const { return FItems.at(index); }
  void Clear() { FItems.clear(); }

 private:
  std::vector<TRequest> FItems;
};
// The program's queue.
TCDDBRequestList& CDDBRequests();

std::string LeftText(const std::string& text, std::size_t n);
std::string RightText(const std::string& text, std::size_t n);
// Bytes up to a zero byte; at most 503 of them are kept (the rest up to the zero is skipped).
// Raises Exception with BadFileText when the file ends before the zero.
std::string ReadCString(TMappedFileStream& stream, const std::string& badFileText);
bool HasNameSeparator(const std::string& name);
// Text before and after the first "/" (else " - "), trimmed; without one, the whole line and "".
void SplitName(const std::string& line, std::string& first, std::string& second);
std::string QuoteText(const std::string& text);
// The text-database key of a READ TOC (format 0) answer; empty when the answer is too short for
// the tracks it names.
std::string MakeDiscKey(const std::uint8_t* toc, std::size_t size);

// The index file "CDDB%03d.DWI" of the number in the folder; an existing file whose name differs
// only in case ("Cddb001.dwi") is that file. Without one, the name in capitals.
std::string IndexFileName(const std::string& folder, int number);

// The title of the disc with the title-database key, from the user file beside the catalogue
// (".usr") or else from the catalogue itself; "(Unknown)" when neither holds it or neither exists
// (no file is made or changed).
std::string LookupAlbumTitle(const std::string& key, const std::string& catalogPath);
