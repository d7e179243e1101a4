// Loading a finished disc from a cue sheet file, and exporting a medium as cue + bin.
#include "platform/cdtext/CdTextPacks.h"
#include "platform/fileio/Paths.h"
#include "platform/vdrive/DriveInternal.h"
#include "platform/vdrive/Medium.h"
#include "platform/vdrive/VDrive.h"
#include "platform/fileio/InputFile.h"
#include "platform/fileio/SafeFile.h"
#include "platform/fileio/WaveChunks.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

namespace orv::vdrive {
namespace {

// Well-formed UTF-8 (no overlong forms or surrogates, nothing above U+10FFFF, nothing cut off).
bool IsUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes, with 9 for a byte that cannot start a character. E2
    // 82 AC has n = 2 and builds up 0x20AC.
    std::size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
    if (n == 9 || i + n >= s.size()) return false;
    std::uint32_t cp = n == 0 ? c : n == 1 ? (c & 0x1Fu) : n == 2 ? (c & 0x0Fu) : (c & 0x07u);
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3Fu);
    }
    // The smallest code point each length may hold, by n. C0 80 decodes to 0, which is below 0x80,
    // so it is refused as overlong.
    static const std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

using detail::MediumModel;
using detail::SectorStore;
using detail::SessionRec;
using detail::TrackRec;

// A cue sheet is a short text; anything larger is not one.
constexpr std::size_t kMaxCueBytes = 16u << 20;
// The longest CD: 99:59:74.
constexpr uint64_t kMaxCdFrames = 449850;

// A file named by a FILE line. For BINARY and MOTOROLA the offset stays 0 and the size is the
// whole file; for WAVE both describe the data chunk only.
struct CueFileIn {
  std::string path;
  enum class Type { Binary, Motorola, Wave } type = Type::Binary;
  uint64_t dataOffset = 0;   // where the sectors start (after a RIFF header)
  uint64_t dataSize = 0;
};

// One TRACK of the sheet. The upper fields are filled line by line; the derived ones can be set
// only after the last line, since a track's length depends on the track that follows it.
struct CueTrackIn {
  int number = 0;
  int file = -1;
  int session = 1;
  TrackMode mode = TrackMode::Audio;
  SectorFormat format = SectorFormat::Audio;
  // Bytes one sector takes in the file, which is the step for finding byteStart and for reading
  // the sectors later.
  uint32_t size = 2352;
  uint8_t control = 0;
  std::string isrc;
  int32_t pregap = 0;        // PREGAP (generated)
  int32_t postgap = 0;       // POSTGAP (generated)
  // Sorted by index number: ParseCue relies on the first entry being index 0 when the sheet gives
  // one.
  std::map<int, int64_t> indexes;  // index number → frames from the file start
  std::string title, performer, songwriter, composer, arranger, message;
  // Derived
  uint64_t byteStart = 0;    // first byte (index 0 or 1) in its file
  int32_t fileFrames = 0;    // sectors taken from the file (pregap part + data)
  int32_t filePregap = 0;    // of which before index 1
};

// Splits a cue line into words; "quoted text" is one word.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size()) break;
    std::string w;
    // A quote opens a quoted word only at the start of a word. Two quotes in a row give an empty
    // word, and without a closing quote the word runs to the end of the line.
    if (line[i] == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') w += line[i++];
      ++i;
    } else {
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) w += line[i++];
    }
    out.push_back(w);
  }
  return out;
}

// The <cctype> tests take an unsigned char value: bytes of UTF-8 text are negative as char.
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Outside files (the cue sheet and the files it names) are opened only as regular files: a FIFO
// or device named there is refused at once instead of blocking the load.
std::unique_ptr<fileio::InputFile> OpenInput(const std::string& path) {
  try {
    return std::make_unique<fileio::InputFile>(path);
  } catch (const fileio::FileError& e) {
    // File errors are turned into ConfigError, so that a load reports a bad sheet and an
    // unreadable file in the same way.
    throw ConfigError(e.what());
  }
}

uint64_t FileSize(const std::string& path) { return static_cast<uint64_t>(OpenInput(path)->Size()); }

// Finds the "data" chunk of a RIFF WAVE file (PCM 44.1 kHz, 16 bits, stereo required).
void ParseWave(CueFileIn& f) {
  using R = fileio::TWaveChunks::TResult;
  auto in = OpenInput(f.path);
  const fileio::TWaveChunks w = fileio::ReadWaveChunks(
      [&](int64_t offset, void* buffer, size_t count) { return in->ReadAt(offset, buffer, count); }, in->Size());
  if (w.Result == R::NotWave) throw ConfigError(f.path + ": not a RIFF WAVE file");
  if (w.DataBeforeFormat) throw ConfigError(f.path + ": WAVE data before its format chunk");
  // An extensible format counts by its sub-format: PCM, not floats of the same width.
  if ((w.Result == R::Ok || w.Result == R::NoData) &&
      (w.FormatTag() != 1 || w.Channels() != 2 || w.SampleRate() != 44100 || w.BitsPerSample() != 16))
    throw ConfigError(f.path + ": WAVE files must hold 44.1 kHz 16-bit stereo PCM");
  // A file with the right format but no data ends up here, as does any other result that is not
  // Ok. The offsets below are meaningful only after this test.
  if (w.Result != R::Ok) throw ConfigError(f.path + ": no WAVE data chunk");
  f.dataOffset = static_cast<uint64_t>(w.DataOffset);
  f.dataSize = static_cast<uint64_t>(w.DataBytes);
}

// Turns minutes:seconds:frames into frames, at 75 a second: 02:30:15 gives (2 * 60 + 30) * 75 + 15
// = 11265. The trailing %c makes the scan count 4 when anything follows the frames, so such a time
// is refused. The fail function has to throw, because the value is returned regardless.
int64_t ParseMsf(const std::string& s, const std::function<void(const std::string&)>& fail) {
  int m = 0, sec = 0, fr = 0;
  char extra;
  if (std::sscanf(s.c_str(), "%d:%d:%d%c", &m, &sec, &fr, &extra) != 3 || m < 0 || m > 99 || sec < 0 ||
      sec > 59 || fr < 0 || fr > 74)
    fail("bad time '" + s + "'");
  return (static_cast<int64_t>(m) * 60 + sec) * 75 + fr;
}

struct ParsedCue {
  std::vector<CueFileIn> files;
  std::vector<CueTrackIn> tracks;
  std::string catalog;
  std::string title, performer, songwriter, composer, arranger, message;
};

// Works in three passes. The lines are read first, each applying to the latest FILE, TRACK and
// session; then every track's start in its file is found; last, the track that ends each file gets
// the rest of it, and all lengths are checked. A sheet that breaks a rule ends in ConfigError, so
// a returned ParsedCue has at least one track, and each track has an index 1 and data.
ParsedCue ParseCue(const std::string& cuePath) {
  std::string text;
  try {
    text = fileio::ReadWholeRegularFile(cuePath, kMaxCueBytes);
  } catch (const fileio::FileError& e) {
    throw ConfigError(e.what());
  }
  ParsedCue c;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  int session = 1;
  // Always throws. The branches below count on that: they use t straight after the test for null,
  // without a return.
  auto failAt = [&](const std::string& why) {
    throw ConfigError(cuePath + ":" + std::to_string(lineNo) + ": " + why);
  };
  while (std::getline(in, line)) {
    ++lineNo;
    // Sheets with CR LF line ends leave the CR on the line, where it would become part of an
    // unquoted last word or a line's closing text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A UTF-8 byte order mark would otherwise stick to the first command and make it unknown.
    if (lineNo == 1 && line.size() >= 3 && static_cast<unsigned char>(line[0]) == 0xEF) line = line.substr(3);
    if (line.find('\0') != std::string::npos) failAt("the line holds NUL bytes: a cue sheet is text, this one is damaged");
    auto w = Words(line);
    if (w.empty()) continue;
    std::string cmd = Upper(w[0]);
    // Fetched again for each line, because adding a track may move the vector's elements. It is
    // null until the first TRACK.
    CueTrackIn* t = c.tracks.empty() ? nullptr : &c.tracks.back();
    // n counts the command word too: need(3) asks for two values.
    auto need = [&](size_t n) {
      if (w.size() < n) failAt(cmd + " needs " + std::to_string(n - 1) + " values");
    };
    if (cmd == "REM") {
      if (w.size() >= 3 && Upper(w[1]) == "SESSION") {
        // Session numbers may repeat or rise but not fall. Text that is no number reads as 0 and
        // is refused, as session starts at 1. The number applies to the TRACK lines that follow;
        // gaps are allowed, as LoadCueImage numbers the sessions afresh.
        int s = std::atoi(w[2].c_str());
        if (s < session || s > 99) failAt("bad session number");
        session = s;
      }
    } else if (cmd == "CATALOG") {
      need(2);
      if (w[1].size() != 13 || !std::all_of(w[1].begin(), w[1].end(), IsDigit)) failAt("CATALOG needs 13 digits");
      c.catalog = w[1];
    } else if (cmd == "CDTEXTFILE") {
      // CD-Text comes from TITLE/PERFORMER/... lines.
    } else if (cmd == "FILE") {
      need(3);
      if (c.files.size() >= 99) failAt("too many files");
      CueFileIn f;
      f.path = w[1].size() && w[1][0] == '/' ? w[1] : orv::fileio::JoinPath(orv::fileio::FolderOf(cuePath), w[1]);
      std::string type = Upper(w[2]);
      if (type == "BINARY") f.type = CueFileIn::Type::Binary;
      else if (type == "MOTOROLA") f.type = CueFileIn::Type::Motorola;
      else if (type == "WAVE") f.type = CueFileIn::Type::Wave;
      else failAt("file type " + w[2] + " is not supported (BINARY, MOTOROLA, WAVE)");
      if (f.type == CueFileIn::Type::Wave) ParseWave(f);
      else f.dataSize = FileSize(f.path);
      c.files.push_back(f);
    } else if (cmd == "TRACK") {
      need(3);
      if (c.files.empty()) failAt("TRACK before FILE");
      if (c.tracks.size() >= 99) failAt("more than 99 tracks");
      CueTrackIn nt;
      nt.number = std::atoi(w[1].c_str());
      // For the first track this is its own number, so the separate test for 1 below is what
      // refuses a sheet starting at track 2. Later tracks must follow without a gap, which lets
      // LoadCueImage use the number as a list index.
      int expect = c.tracks.empty() ? nt.number : c.tracks.back().number + 1;
      if (nt.number < 1 || nt.number > 99 || nt.number != expect || (c.tracks.empty() && nt.number != 1))
        failAt("tracks must be numbered 1, 2, 3 ...");
      nt.file = static_cast<int>(c.files.size()) - 1;
      nt.session = session;
      std::string mode = Upper(w[2]);
      if (mode == "AUDIO") {
        nt.mode = TrackMode::Audio; nt.format = SectorFormat::Audio; nt.size = 2352;
      } else if (mode == "MODE1/2048") {
        nt.mode = TrackMode::Mode1; nt.format = SectorFormat::Mode1; nt.size = 2048;
      } else if (mode == "MODE1/2352") {
        nt.mode = TrackMode::Mode1; nt.format = SectorFormat::Mode1Raw; nt.size = 2352;
      } else if (mode == "MODE2/2048") {
        nt.mode = TrackMode::Mode2Form1; nt.format = SectorFormat::XaForm1; nt.size = 2048;
      } else if (mode == "MODE2/2324") {
        nt.mode = TrackMode::Mode2Form2; nt.format = SectorFormat::XaForm2; nt.size = 2324;
      } else if (mode == "MODE2/2336") {
        // Files with 2336 or 2352 bytes a sector carry the subheaders, so the form is left open as
        // Mode2Mixed here and settled from the sectors in LoadCueImage.
        nt.mode = TrackMode::Mode2Mixed; nt.format = SectorFormat::Mode2; nt.size = 2336;
      } else if (mode == "MODE2/2352") {
        nt.mode = TrackMode::Mode2Mixed; nt.format = SectorFormat::Mode2Raw; nt.size = 2352;
      } else {
        failAt("track mode " + w[2] + " is not supported");
      }
      // FLAGS lines only add bits to this, so a data track keeps its data bit whatever flags it
      // lists.
      if (nt.mode != TrackMode::Audio) nt.control = control::Data;
      if (nt.mode == TrackMode::Audio && c.files.back().type == CueFileIn::Type::Wave) nt.size = 2352;
      if (nt.mode != TrackMode::Audio && c.files.back().type == CueFileIn::Type::Wave)
        failAt("a data track cannot come from a WAVE file");
      c.tracks.push_back(nt);
    } else if (cmd == "INDEX") {
      need(3);
      if (!t) failAt("INDEX before TRACK");
      int n = std::atoi(w[1].c_str());
      if (n < 0 || n > 99) failAt("bad index number");
      if (t->indexes.count(n)) failAt("index given twice");
      t->indexes[n] = ParseMsf(w[2], failAt);
      if (t->file != static_cast<int>(c.files.size()) - 1) {
        // A track continuing in a new file: the cue model of one file per track part is not kept.
        failAt("a track spanning two files is not supported");
      }
    } else if (cmd == "PREGAP" || cmd == "POSTGAP") {
      need(2);
      if (!t) failAt(cmd + " before TRACK");
      (cmd == "PREGAP" ? t->pregap : t->postgap) = static_cast<int32_t>(ParseMsf(w[1], failAt));
    } else if (cmd == "FLAGS") {
      if (!t) failAt("FLAGS before TRACK");
      for (size_t i = 1; i < w.size(); ++i) {
        std::string f = Upper(w[i]);
        // SCMS and DATA are accepted but set nothing; the data bit comes from the track mode.
        if (f == "DCP") t->control |= control::CopyPermitted;
        else if (f == "4CH") t->control |= control::FourChannel;
        else if (f == "PRE") t->control |= control::PreEmphasis;
        else if (f != "SCMS" && f != "DATA") failAt("unknown flag " + w[i]);
      }
    } else if (cmd == "ISRC") {
      need(2);
      if (!t) failAt("ISRC before TRACK");
      std::string isrc;
      // Hyphens are dropped before counting: AA-BBB-12-34567 leaves the 12 characters needed.
      for (char ch : w[1]) if (ch != '-') isrc += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (isrc.size() != 12 || !std::all_of(isrc.begin(), isrc.end(), IsAlnum)) failAt("ISRC needs 12 characters");
      t->isrc = isrc;
    } else if (cmd == "TITLE" || cmd == "PERFORMER" || cmd == "SONGWRITER" || cmd == "COMPOSER" ||
               cmd == "ARRANGER" || cmd == "MESSAGE") {
      need(2);
      // ISO 8859-1, as cue sheets hold it; text that is valid UTF-8 is taken as such.
      std::string v = w[1].substr(0, 160);
      // A lone ISO 8859-1 byte rarely forms valid UTF-8: in 43 61 66 E9 the E9 announces two more
      // bytes that are not there, so the text is converted.
      if (!IsUtf8(v)) v = cdtext::FromLatin1(v);
      // Before the first TRACK a text belongs to the disc, afterwards to the latest track. A
      // repeated command replaces the earlier text.
      std::string* dst = nullptr;
      if (cmd == "TITLE") dst = t ? &t->title : &c.title;
      else if (cmd == "PERFORMER") dst = t ? &t->performer : &c.performer;
      else if (cmd == "SONGWRITER") dst = t ? &t->songwriter : &c.songwriter;
      else if (cmd == "COMPOSER") dst = t ? &t->composer : &c.composer;
      else if (cmd == "ARRANGER") dst = t ? &t->arranger : &c.arranger;
      else dst = t ? &t->message : &c.message;
      *dst = v;
    } else {
      failAt("unknown command " + w[0]);
    }
  }
  if (c.tracks.empty()) throw ConfigError(cuePath + ": no tracks");
  // File positions and lengths.
  for (size_t i = 0; i < c.tracks.size(); ++i) {
    CueTrackIn& t = c.tracks[i];
    if (!t.indexes.count(1)) throw ConfigError(cuePath + ": track " + std::to_string(t.number) + " has no INDEX 01");
    // Where the track begins in its file: index 0 when given, otherwise index 1, which was just
    // found to exist.
    int64_t first = t.indexes.begin()->first <= 1 ? t.indexes.begin()->second : t.indexes[1];
    if (t.indexes.count(0) && t.indexes[0] > t.indexes[1])
      throw ConfigError(cuePath + ": track " + std::to_string(t.number) + ": INDEX 00 after INDEX 01");
    // Marks from index 1 on may be equal but not go backwards; index 0 was compared with index 1
    // above.
    int64_t prevIdx = -1;
    for (const auto& [n, fr] : t.indexes) {
      if (n >= 1 && fr < prevIdx) throw ConfigError(cuePath + ": track " + std::to_string(t.number) + ": index marks out of order");
      if (n >= 1) prevIdx = fr;
    }
    // With INDEX 00 at 03:00:00 and INDEX 01 at 03:02:00 this is 13650 - 13500 = 150 frames.
    t.filePregap = static_cast<int32_t>(t.indexes[1] - first);
    bool sameFileBefore = i > 0 && c.tracks[i - 1].file == t.file;
    if (sameFileBefore) {
      CueTrackIn& p = c.tracks[i - 1];
      int64_t pfirst = p.indexes.begin()->first <= 1 ? p.indexes.begin()->second : p.indexes[1];
      if (first < pfirst) throw ConfigError(cuePath + ": track " + std::to_string(t.number) + " starts before the previous one");
      // In a shared file a track ends where the next one begins, its index 0 included, so the
      // previous track's length is known only now.
      p.fileFrames = static_cast<int32_t>(first - pfirst);
      // Times count sectors, not bytes, so the distance is scaled by the previous track's sector
      // size; the two tracks may differ. A 2352-byte track of 13500 frames from byte 0 puts the
      // next one at byte 31752000.
      t.byteStart = p.byteStart + static_cast<uint64_t>(first - pfirst) * p.size;
    } else {
      t.byteStart = static_cast<uint64_t>(first) * t.size;
    }
  }
  for (size_t i = 0; i < c.tracks.size(); ++i) {
    CueTrackIn& t = c.tracks[i];
    bool lastOfFile = i + 1 == c.tracks.size() || c.tracks[i + 1].file != t.file;
    const CueFileIn& f = c.files[static_cast<size_t>(t.file)];
    if (lastOfFile) {
      // This test keeps the unsigned subtraction below from wrapping. The division then rounds up,
      // so a last sector that is cut short still counts: 5000 bytes at 2352 a sector give 3
      // frames.
      if (t.byteStart > f.dataSize) throw ConfigError(cuePath + ": track " + std::to_string(t.number) + " starts past the end of " + f.path);
      // Counted in 64 bits and checked before it is narrowed: a huge (sparse) file must not wrap
      // to a small track.
      const uint64_t frames = (f.dataSize - t.byteStart + t.size - 1) / t.size;
      if (frames > kMaxCdFrames)
        throw ConfigError(cuePath + ": track " + std::to_string(t.number) + " in " + f.path +
                          " is longer than a CD (99:59:74)");
      t.fileFrames = static_cast<int32_t>(frames);
    }
    // Frames before index 1 are not enough: at least one sector must follow it.
    if (t.fileFrames - t.filePregap < 1)
      throw ConfigError(cuePath + ": track " + std::to_string(t.number) + " has no data");
  }
  return c;
}

// Classifies a Mode 2 track by the subheaders of its first sectors.
TrackMode ClassifyMode2(const std::vector<uint8_t>& raw16, size_t n) {
  // The buffer holds 8 bytes for each sector: the 4-byte subheader and its repeat. The first
  // sector whose two copies differ makes the track plain Mode 2; otherwise bit 0x20 of the third
  // byte tells form 2 from form 1, and finding both gives Mode2Mixed.
  bool f1 = false, f2 = false, xa = false;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* s = raw16.data() + i * 8;
    if (std::memcmp(s, s + 4, 4) != 0) return TrackMode::Mode2;
    xa = true;
    (s[2] & 0x20 ? f2 : f1) = true;
  }
  if (!xa) return TrackMode::Mode2;
  if (f1 && !f2) return TrackMode::Mode2Form1;
  if (f2 && !f1) return TrackMode::Mode2Form2;
  return TrackMode::Mode2Mixed;
}

}  // namespace

// Parses the sheet, lays its tracks out on a model of the disc, adds the CD-Text and hands the
// model to the drive together with writeAll, which supplies the sectors. The drive is not touched
// before that last call, so a sheet that is wrong or too long leaves its disc as it was.
void LoadCueImage(Drive& drive, const std::string& cuePath, bool replace, bool asRecordable) {
  ParsedCue c = ParseCue(cuePath);
  MediumModel m = asRecordable ? detail::MakeBlank(MediumKind::CdR) : detail::MakeBlank(MediumKind::CdRom);
  m.kind = asRecordable ? MediumKind::CdR : MediumKind::CdRom;
  m.identity.kind = m.kind;
  m.mcn = c.catalog;
  // Layout.
  int32_t cursor = -150;
  int session = 0;
  for (size_t i = 0; i < c.tracks.size(); ++i) {
    const CueTrackIn& in = c.tracks[i];
    // A new session closes the one before: its lead-out starts at the cursor, which then moves on
    // by the space a session change takes. The sheet's numbers serve only to notice the change.
    if (in.session != session) {
      if (session != 0) {
        SessionRec& s = m.sessions.back();
        s.closed = true;
        s.leadOutStart = cursor;
        cursor += detail::SessionOverhead(MediumKind::CdR, static_cast<int>(m.sessions.size()));
      }
      session = in.session;
      SessionRec s;
      s.number = static_cast<int>(m.sessions.size()) + 1;
      m.sessions.push_back(s);
    }
    bool firstOfSession = m.tracks.empty() || m.tracks.back().session != m.sessions.back().number;
    TrackRec t;
    t.number = in.number;
    t.session = m.sessions.back().number;
    t.mode = in.mode;
    t.control = in.control;
    t.isrc = in.isrc;
    t.pregapStart = cursor;
    // A session's first track has its 2-second pre-gap in front of the file's first sector
    // (which is at LBA 0 for the disc's first track, as readers of cue sheets take it); a pre-gap
    // in the file or a PREGAP adds to it and moves index 1 later.
    int32_t pregap = in.pregap + in.filePregap + (firstOfSession ? 150 : 0);
    // For the disc's first track with no gap of its own this is -150 + 150 = 0. With 150 pre-gap
    // frames in the file it is -150 + 300 = 150, and the file's first sector still lands at LBA 0.
    t.start = cursor + pregap;
    t.end = t.start + (in.fileFrames - in.filePregap) + in.postgap;
    t.postgap = in.postgap;
    t.writtenEnd = t.end;
    // Index 0 and 1 are already held by pregapStart and start. Higher marks are moved from file
    // time to disc addresses by their distance from index 1.
    for (const auto& [n, fr] : in.indexes)
      if (n >= 2) t.indexes.push_back(t.start + static_cast<int32_t>(fr - in.indexes.at(1)));
    cursor = t.end;
    // One Mode 2 track settles this for its whole session; later tracks of other modes do not undo
    // it.
    if (t.mode != TrackMode::Audio && t.mode != TrackMode::Mode1) m.sessions.back().discType = 0x20;
    m.tracks.push_back(t);
  }
  // The cursor is now the lead-out address. 99:59:74 is 449999 frames, less the 150 before LBA 0
  // gives 449849.
  if (cursor > 449849) throw ConfigError(cuePath + ": the tracks do not fit on a CD (99:59:74)");
  m.sessions.back().closed = true;
  m.sessions.back().leadOutStart = cursor;
  m.state = DiscState::Complete;
  m.nextArea = cursor;
  // A pressed disc's identity takes its lead-out from the layout just made. A recordable one keeps
  // the values of its blank, whose last possible lead-out is the capacity to test against.
  if (!asRecordable) {
    m.identity.manufacturer.clear();
    m.identity.discType.clear();
    m.identity.leadInStart = 0;
    m.identity.lastLeadOutStart = cursor;
  } else if (cursor > m.identity.lastLeadOutStart) {
    throw ConfigError(cuePath + ": the disc does not fit on an 80-minute CD-R");
  }
  // CD-Text
  bool anyText = !c.title.empty() || !c.performer.empty() || !c.songwriter.empty();
  for (const auto& t : c.tracks) anyText = anyText || !t.title.empty() || !t.performer.empty() || !t.songwriter.empty();
  if (anyText) {
    cdtext::Block b;
    b.firstTrack = 1;
    b.lastTrack = c.tracks.back().number;
    // Builds a list as EncodePacks wants it: the disc's text at 0 and each track's at its number,
    // with empty strings where the sheet gives none.
    auto fill = [&](std::vector<std::string>& v, const std::string& disc, std::string CueTrackIn::*f) {
      v.assign(static_cast<size_t>(b.lastTrack) + 1, std::string());
      v[0] = disc;
      for (const auto& t : c.tracks) v[static_cast<size_t>(t.number)] = t.*f;
    };
    fill(b.title, c.title, &CueTrackIn::title);
    fill(b.performer, c.performer, &CueTrackIn::performer);
    fill(b.songwriter, c.songwriter, &CueTrackIn::songwriter);
    fill(b.composer, c.composer, &CueTrackIn::composer);
    fill(b.arranger, c.arranger, &CueTrackIn::arranger);
    fill(b.message, c.message, &CueTrackIn::message);
    m.cdText = cdtext::EncodePacks(b);
  }

  // Produces every sector from the first pre-gap to the end of the last track, session gaps aside,
  // as records of 2448 bytes. It uses c and m by reference, so it may run only while this call
  // lasts.
  auto writeAll = [&](SectorStore& store) {
    std::vector<uint8_t> rec(2448);
    std::vector<uint8_t> in(2448);
    static const uint8_t zero[2448] = {};
    for (size_t i = 0; i < c.tracks.size(); ++i) {
      const CueTrackIn& ci = c.tracks[i];
      TrackRec& t = m.tracks[i];
      const CueFileIn& f = c.files[static_cast<size_t>(ci.file)];
      auto file = OpenInput(f.path);
      auto readAt = [&](uint64_t off, void* buffer, size_t count) {
        try {
          return file->ReadAt(static_cast<int64_t>(off), buffer, count);
        } catch (const fileio::FileError& e) {
          throw ConfigError(e.what());
        }
      };
      // Mode 2: look at the subheaders to report the track's form.
      if (t.mode == TrackMode::Mode2Mixed) {
        // At most the first 64 sectors are looked at, fewer when the track is shorter.
        size_t n = static_cast<size_t>(std::min<int32_t>(ci.fileFrames, 64));
        std::vector<uint8_t> subs(n * 8);
        for (size_t k = 0; k < n; ++k) {
          // A 2352-byte sector has 12 sync and 4 header bytes in front of the subheader; a
          // 2336-byte one starts with it.
          uint64_t off = f.dataOffset + ci.byteStart + k * ci.size + (ci.size == 2352 ? 16 : 0);
          readAt(off, subs.data() + k * 8, 8);
        }
        // Has to come before the sector loop, where the mode picks the format of the gap sectors.
        t.mode = ClassifyMode2(subs, n);
      }
      detail::SubInfo sub;
      sub.track = t.number;
      sub.control = t.control;
      sub.start = t.start;
      sub.audio = t.mode == TrackMode::Audio;
      sub.isrc = &t.isrc;
      sub.mcn = &m.mcn;
      // Gives the subchannel details for one sector: index 0 before the start, then 1, plus one
      // for each mark reached. With marks at 1000 and 2000, LBA 1500 has index 2.
      auto subAt = [&](int32_t lba) {
        detail::SubInfo s = sub;
        if (lba < t.start) {
          s.index = 0;
        } else {
          s.index = 1;
          for (int32_t x : t.indexes) if (lba >= x) ++s.index;
        }
        return s;
      };
      // The track falls into three spans: a generated pre-gap up to fileFrom, the file's sectors
      // up to dataEnd, and the generated post-gap up to its end. The middle one is exactly
      // fileFrames long, so the file position only moves there.
      const int32_t fileFrom = t.start - ci.filePregap;
      const int32_t dataEnd = t.end - t.postgap;
      std::vector<uint8_t> batch;
      int32_t batchStart = t.pregapStart;
      auto flush = [&]() {
        if (!batch.empty()) store.Write(batchStart, static_cast<uint32_t>(batch.size() / 2448), batch.data());
        batch.clear();
      };
      uint64_t filePos = f.dataOffset + ci.byteStart;
      for (int32_t lba = t.pregapStart; lba < t.end; ++lba) {
        if (batch.empty()) batchStart = lba;
        if (lba >= fileFrom && lba < dataEnd) {
          // Cleared for each sector, so that bytes of the previous one cannot show up where the
          // file's last sector is cut short.
          std::fill(in.begin(), in.end(), 0);
          readAt(filePos, in.data(), ci.size);
          filePos += ci.size;
          // MOTOROLA files hold 16-bit samples with the high byte first, so each pair of bytes is
          // swapped. Data sectors are plain bytes and stay as they are.
          if (f.type == CueFileIn::Type::Motorola && t.mode == TrackMode::Audio)
            for (size_t k = 0; k + 1 < 2352; k += 2) std::swap(in[k], in[k + 1]);
          detail::EncodeCd(ci.format, in.data(), lba, subAt(lba), rec.data());
        } else {
          detail::EncodeCd(detail::GapFormat(t.mode), zero, lba, subAt(lba), rec.data());
        }
        batch.insert(batch.end(), rec.begin(), rec.end());
        // Writes go out 64 sectors at a time (156672 bytes) rather than one by one.
        if (batch.size() >= 2448 * 64) flush();
      }
      // Stores what is left of the last batch; the buffer ends with this track.
      flush();
    }
  };
  // writeAll settles the form of Mode 2 tracks in `m` as it reads them; InstallMedium stores the
  // model only after the sectors, so it stores the settled one.
  DriveAccess::InstallMedium(drive, m, writeAll, replace);
}

namespace {

// Writes sectors [from, to) of `drive` in `format` to `path` (through the safe save: a temporary
// file synced and renamed when complete); sectors the drive cannot read are written as zeros.
void WriteSectorFile(Drive& drive, int32_t from, int32_t to, SectorFormat format, const std::string& path) {
  const uint32_t size = SectorFormatSize(format);
  try {
    orv::fileio::TSafeFile out(path);
    std::vector<uint8_t> buf(static_cast<size_t>(size) * 64);
    for (int32_t lba = from; lba < to;) {
      const uint32_t n = static_cast<uint32_t>(std::min<int32_t>(64, to - lba));
      try {
        drive.ReadSectors(lba, n, format, buf.data(), buf.size());
      } catch (const DriveError&) {
        // One bad sector fails the whole read, so the batch is read again sector by sector and
        // only those that fail by themselves are zeroed. Each keeps its place, and the positions
        // after it stay right.
        for (uint32_t k = 0; k < n; ++k) {
          try {
            drive.ReadSectors(lba + static_cast<int32_t>(k), 1, format, buf.data() + k * size, size);
          } catch (const DriveError&) {
            std::memset(buf.data() + k * size, 0, size);
          }
        }
      }
      out.Write(buf.data(), static_cast<size_t>(n) * size);
      lba += static_cast<int32_t>(n);
    }
    // Reached only when every sector was written; an exception before it leaves the file
    // uncommitted.
    out.Commit();
  } catch (const DriveError&) {
    throw;
  } catch (const ConfigError&) {
    throw;
  } catch (const std::exception& e) {
    // Drive and configuration errors pass through unchanged above; other failures, such as a full
    // disk, are reported as ConfigError.
    throw ConfigError(e.what());
  }
}

}  // namespace

// Writes one cue and one bin for each session that has tracks and returns the names of the cues
// only. CD-Text is decoded once and goes into the first session's sheet, whose track numbers are
// those of the disc.
std::vector<std::string> ExportCueImage(Drive& drive, const std::string& cuePath) {
  DiscInformation di = drive.GetDiscInformation();
  if (di.state == DiscState::Blank) throw DriveError(sense::IncompatibleMedium, "the disc is blank");
  if (IsDvd(di.kind)) throw DriveError(sense::IncompatibleMedium, "a DVD cannot be exported as cue/bin");
  std::vector<TrackInformation> tracks = drive.Tracks();
  std::vector<SessionInformation> sessions = drive.Sessions();
  cdtext::Block text;
  std::vector<uint8_t> packs = drive.ReadCdText();
  bool hasText = !packs.empty();
  if (hasText) text = cdtext::DecodePacks(packs);
  std::string base = cuePath;
  // The ending is dropped in any case of letters, since .cue and .bin are added for each session
  // below.
  if (base.size() > 4 && Upper(base.substr(base.size() - 4)) == ".CUE") base.resize(base.size() - 4);
  // The cue names its bin in double quotes and has no way to escape one inside, nor a line break:
  // such a name is refused rather than written as a cue naming some other file.
  const std::string baseName = base.substr(base.rfind('/') + 1);
  if (std::any_of(baseName.begin(), baseName.end(), [](char ch) { return ch == '"' || static_cast<unsigned char>(ch) < 32; }))
    throw ConfigError(cuePath + ": a cue sheet cannot name a file with a double quote or a control character");
  std::vector<std::string> written;
  auto quote = [](std::string s) {
    // Turns double quotes into apostrophes, as a sheet cannot escape them. For the bin's name it
    // changes nothing, because such names were refused above.
    std::replace(s.begin(), s.end(), '"', '\'');
    return "\"" + s + "\"";
  };
  // Cue sheets hold their texts in ISO 8859-1, as CD-Text does and as cue readers take them.
  auto quoteText = [&quote](const std::string& s) { return quote(cdtext::ToLatin1(s)); };
  auto msf = [](int64_t f) {
    char b[16];
    // The reverse of ParseMsf: 11265 gives 11265 / 4500 = 2 minutes, 150 % 60 = 30 seconds and 15
    // frames.
    std::snprintf(b, sizeof b, "%02d:%02d:%02d", static_cast<int>(f / 4500), static_cast<int>(f / 75 % 60),
                  static_cast<int>(f % 75));
    return std::string(b);
  };
  for (const auto& s : sessions) {
    // A session without tracks gets no files, and the code below needs at least one track to take
    // the first and last from.
    if (s.firstTrack == 0) continue;
    std::string stem = s.number == 1 ? base : base + "-s" + std::to_string(s.number);
    std::string cueFile = stem + ".cue", binFile = stem + ".bin";
    std::string binName = binFile.substr(binFile.rfind('/') + 1);
    std::vector<const TrackInformation*> st;
    for (const auto& t : tracks)
      if (t.session == s.number) st.push_back(&t);
    // The bin starts at the first track's index 1 (its standard 2-second pre-gap is implied),
    // or earlier when that pre-gap is longer.
    const TrackInformation& first = *st.front();
    int32_t firstPregap = first.pregap > 0 ? first.pregap : 0;
    // A first track at LBA 150 with a pre-gap of 300 starts the bin at 150 - (300 - 150) = 0; with
    // a pre-gap of 150 or less the bin starts at index 1.
    int32_t binStart = first.start - std::max(0, firstPregap - 150);
    // Leaves out the run-out blocks at the end of the last track.
    int32_t binEnd = st.back()->start + st.back()->length - st.back()->runOut;
    std::ostringstream cue;
    if (sessions.size() > 1) {
      // Readers take one session per cue sheet: this one's tracks are numbered from 1 here.
      char rem[64];
      std::snprintf(rem, sizeof rem, "REM SESSION %02d\nREM FIRST TRACK %02d\n", s.number, first.number);
      cue << rem;
    }
    if (!di.mcn.empty()) cue << "CATALOG " << di.mcn << "\n";
    if (hasText && s.number == 1) {
      if (!text.title.empty() && !text.title[0].empty()) cue << "TITLE " << quoteText(text.title[0]) << "\n";
      if (!text.performer.empty() && !text.performer[0].empty()) cue << "PERFORMER " << quoteText(text.performer[0]) << "\n";
      if (!text.songwriter.empty() && !text.songwriter[0].empty()) cue << "SONGWRITER " << quoteText(text.songwriter[0]) << "\n";
    }
    cue << "FILE " << quote(binName) << " BINARY\n";
    int n = 0;
    for (const TrackInformation* t : st) {
      ++n;
      // Data tracks are given as 2352 bytes a sector whatever their mode, to match the raw sectors
      // in the bin. With one size throughout, index times translate directly into file positions.
      const char* mode = t->mode == TrackMode::Audio ? "AUDIO" : (t->mode == TrackMode::Mode1 ? "MODE1/2352" : "MODE2/2352");
      char num[8];
      std::snprintf(num, sizeof num, "%02d", s.number == 1 ? t->number : n);
      cue << "  TRACK " << num << " " << mode << "\n";
      if (hasText && s.number == 1) {
        // A list can be shorter than the track's number; the empty text then returned leaves the
        // line out.
        auto at = [&](const std::vector<std::string>& v) {
          return static_cast<size_t>(t->number) < v.size() ? v[static_cast<size_t>(t->number)] : std::string();
        };
        if (!at(text.title).empty()) cue << "    TITLE " << quoteText(at(text.title)) << "\n";
        if (!at(text.performer).empty()) cue << "    PERFORMER " << quoteText(at(text.performer)) << "\n";
        if (!at(text.songwriter).empty()) cue << "    SONGWRITER " << quoteText(at(text.songwriter)) << "\n";
      }
      std::string flags;
      if (t->control & control::CopyPermitted) flags += " DCP";
      if (t->control & control::FourChannel) flags += " 4CH";
      if (t->control & control::PreEmphasis) flags += " PRE";
      if (!flags.empty()) cue << "    FLAGS" << flags << "\n";
      if (!t->isrc.empty()) cue << "    ISRC " << t->isrc << "\n";
      int32_t pregapStart = t->start - (t->pregap > 0 ? t->pregap : 0);
      // The first track's implied 2 seconds are not in the bin, so its index 0 can be no earlier
      // than the bin's start. With a standard pre-gap both are equal and no INDEX 00 is written.
      // All times in the sheet count from binStart, not from LBA 0.
      if (t == st.front()) pregapStart = binStart;
      if (pregapStart < t->start) cue << "    INDEX 00 " << msf(pregapStart - binStart) << "\n";
      for (const auto& ix : t->indexes) {
        char in[8];
        std::snprintf(in, sizeof in, "%02d", ix.number);
        cue << "    INDEX " << in << " " << msf(ix.lba - binStart) << "\n";
      }
    }
    // Sectors: raw 2352 bytes each; unreadable ones (run-out blocks) as zeros.
    WriteSectorFile(drive, binStart, binEnd, SectorFormat::Mode1Raw, binFile);
    // The cue comes after its bin, so a bin that could not be written leaves no new cue naming it.
    detail::WriteFileAtomic(cueFile, cue.str());
    written.push_back(cueFile);
  }
  return written;
}

// Lists the files ExportCueImage would write, without writing them. The ending, the session suffix
// and the skipping of empty sessions repeat the rules there and have to change together with them.
std::vector<std::string> CueExportFiles(Drive& drive, const std::string& cuePath) {
  std::string base = cuePath;
  if (base.size() > 4 && Upper(base.substr(base.size() - 4)) == ".CUE") base.resize(base.size() - 4);
  std::vector<std::string> files;
  for (const auto& s : drive.Sessions()) {
    if (s.firstTrack == 0) continue;
    const std::string stem = s.number == 1 ? base : base + "-s" + std::to_string(s.number);
    files.push_back(stem + ".cue");
    files.push_back(stem + ".bin");
  }
  return files;
}

std::string ExportDvdImage(Drive& drive, const std::string& path) {
  DiscInformation di = drive.GetDiscInformation();
  if (!IsDvd(di.kind)) throw DriveError(sense::IncompatibleMedium, "a CD is exported as cue/bin");
  if (di.state == DiscState::Blank) throw DriveError(sense::IncompatibleMedium, "the disc is blank");
  // Every sector from LBA 0 to the end of the last track, as a drive reads the disc; sectors it
  // cannot read (between borders) as zeros.
  int32_t end = 0;
  // Takes the furthest track end, so the order of the tracks does not matter.
  for (const auto& t : drive.Tracks()) end = std::max(end, t.start + t.length);
  WriteSectorFile(drive, 0, end, SectorFormat::Mode1, path);
  return path;
}

}  // namespace orv::vdrive
