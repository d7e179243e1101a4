/*
 * Turns a DDP set into a project of image tracks. ReadMap cuts the map stream into packets, which
 * both entry points use: ReadPQDescriptor to find the descriptor's file, CreateFromDDP also to
 * build one track per "D0" packet. Names from the map go through FileOfSet before a file is
 * opened. Errors in the set are raised as EVCDReadError, and a project is returned only when all
 * its tracks were built.
 */
#include "project/DDPImport.h"

#include <memory>
#include <stdexcept>

#include "platform/fileio/Paths.h"
#include "platform/fileio/InputFile.h"
#include "project/ImageTrack.h"
#include "project/VCD.h"

namespace orv::project {

namespace {

using orv::fileio::FolderOf;
using orv::fileio::JoinPath;

// The set's control files are small: a packet of 128 bytes (or 64) a stream or index point.
constexpr std::size_t kMaxControlFile = 16u << 20;

// Only a regular file is read: a FIFO or device named like a control file would block the import.
template <class TFile>
std::string ReadWhole(const TFile& file, const std::string& fileName) {
  try {
    // File is either a name or an already opened InputFile. The size limit keeps a huge file under
    // a control file's name from being read into memory.
    return orv::fileio::ReadWholeRegularFile(file, kMaxControlFile);
  } catch (const orv::fileio::FileError& e) {
    throw EVCDReadError("Cannot open file \"" + fileName + "\". " + e.what());
  }
}
std::string ReadWhole(const std::string& fileName) { return ReadWhole(fileName, fileName); }

// Fields are padded on the right with blanks or NUL characters, and both are removed here; Trim
// also takes leading blanks, but no leading NULs.
std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

std::string Trim(const std::string& s) {
  std::string t = TrimRight(s);
  std::size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  return t.substr(i);
}

// A decimal field; 0 when it holds anything else.
std::int32_t NumberOr0(const std::string& field) {
  const std::string t = Trim(field);
  // Nine digits are at most 999,999,999, which fits 32 bits, so the sum below cannot overflow.
  // "0150" gives 150, while "1A" and a blank field give 0.
  if (t.empty() || t.size() > 9) return 0;
  std::int32_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The map stream's stream length: decimal digits, else the import fails.
std::int64_t StreamLength(const std::string& field, const std::string& mapFile) {
  // A wrong length must not pass as 0 as in NumberOr0, since the track's size depends on it. The
  // field has 8 characters, so the value stays below 100,000,000.
  const std::string t = Trim(field);
  if (t.empty()) throw EVCDReadError("'" + field + "' is not a valid integer value (stream length in \"" + mapFile + "\").");
  std::int64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9')
      throw EVCDReadError("'" + field + "' is not a valid integer value (stream length in \"" + mapFile + "\").");
    v = v * 10 + (c - '0');
  }
  return v;
}

// A file of the set named in the map: a plain name inside the set's folder.
std::string FileOfSet(const std::string& folder, const std::string& name, const std::string& mapFile) {
  // A separator or ".." would lead out of the folder, and a NUL would end the name early for the
  // system calls, so that another file than the one named would be opened.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
    throw EVCDReadError("The DDP map \"" + mapFile + "\" names the file \"" + name +
                        "\", which is no plain file name of its folder.");
  return JoinPath(folder, name);
}

// Length stays text here: it is converted for "D0" packets alone, so an odd length in another
// packet does not stop the import.
struct TMapPacket {
  std::string Type, Length, Mode, Name;
  char Storage = ' ';
  std::int32_t Pre1 = 0, Pre2 = 0, Post = 0;
};

std::vector<TMapPacket> ReadMap(const std::string& mapFile) {
  const std::string bytes = ReadWhole(mapFile);
  std::vector<TMapPacket> packets;
  // Packets have a fixed size of 128 bytes. An incomplete one at the end is ignored, and so is one
  // without the "VVVM" mark; the offsets below count from 0 within the packet.
  for (std::size_t at = 0; at + 128 <= bytes.size(); at += 128) {
    const std::string p = bytes.substr(at, 128);
    if (p.compare(0, 4, "VVVM") != 0) continue;
    TMapPacket m;
    m.Type = p.substr(4, 2);
    m.Length = p.substr(14, 8);
    m.Mode = p.substr(38, 2);
    m.Storage = p[40];
    m.Pre1 = NumberOr0(p.substr(42, 4));
    m.Pre2 = NumberOr0(p.substr(46, 4));
    m.Post = NumberOr0(p.substr(50, 4));
    m.Name = TrimRight(p.substr(74, 17));
    packets.push_back(m);
  }
  return packets;
}

}  // namespace

// Trims first, so that the padding of a field is dropped and not turned into underscores.
std::string CleanDDPName(const std::string& text) {
  std::string s = Trim(text);
  for (char& c : s)
    if (c == ' ') c = '_';
  return s;
}

namespace {

// The index points of the descriptor the map's packets name, in the set's folder.
std::vector<TDDPIndexPoint> ReadPQDescriptorOf(const std::string& folder, const std::string& mapFile,
                                               const std::vector<TMapPacket>& map) {
  // The default name holds when the map has no "S0" packet; with several, the last one counts.
  std::string name = "pqdescr";
  for (const TMapPacket& m : map)
    if (m.Type == "S0") name = CleanDDPName(m.Name);
  const std::string pqFile = FileOfSet(folder, name, mapFile);
  std::vector<TDDPIndexPoint> points;
  // A set without a descriptor (or with something else than a file in its place) has no index
  // points. The file opened here is the one read.
  std::unique_ptr<orv::fileio::InputFile> file;
  try {
    file = std::make_unique<orv::fileio::InputFile>(pqFile);
  } catch (const orv::fileio::FileError&) {
    return points;
  }
  // Once the file is open, a failure to read it raises; only a failure to open it counts as "no
  // descriptor".
  const std::string bytes = ReadWhole(*file, pqFile);
  struct TEntry {
    bool Valid = false;
    std::int32_t Track = 0, Index = 0, Address = 0;
  };
  // Packets without the "VVVS" mark are kept as invalid entries, because they end the run of track
  // 1 below.
  std::vector<TEntry> entries;
  for (std::size_t at = 0; at + 64 <= bytes.size(); at += 64) {
    const std::string r = bytes.substr(at, 64);
    TEntry e;
    if (r.compare(0, 4, "VVVS") == 0) {
      e.Valid = true;
      e.Track = NumberOr0(r.substr(4, 2));
      e.Index = NumberOr0(r.substr(6, 2));
      // Hours, minutes, seconds and frames at 75 frames a second, less the 150 sectors before
      // address 0: 00:00:03:10 gives 3 x 75 + 10 - 150 = 85, and 00:00:02:00 gives 0.
      e.Address = NumberOr0(r.substr(8, 2)) * 270000 + NumberOr0(r.substr(10, 2)) * 4500 +
                  NumberOr0(r.substr(12, 2)) * 75 + NumberOr0(r.substr(14, 2)) - 150;
    }
    entries.push_back(e);
  }
  std::size_t i = 0;
  while (i < entries.size() && !(entries[i].Valid && entries[i].Track == 1)) ++i;
  // Takes the unbroken run of track 1 entries. A track field that is no number, such as "AA",
  // reads as 0 and so ends the run too. The last entry of the descriptor is never taken, even if
  // it belongs to track 1.
  for (; i + 1 < entries.size() && entries[i].Valid && entries[i].Track == 1; ++i) {
    TDDPIndexPoint p;
    p.Index = static_cast<std::uint8_t>(entries[i].Index);
    p.Kind = p.Index == 0 ? 2 : p.Index == 1 ? 4 : 5;
    p.Address = entries[i].Address;
    points.push_back(p);
  }
  return points;
}

}  // namespace

std::vector<TDDPIndexPoint> ReadPQDescriptor(const std::string& ddpIdFile) {
  const std::string folder = FolderOf(ddpIdFile);
  const std::string mapFile = JoinPath(folder, "ddpms");
  return ReadPQDescriptorOf(folder, mapFile, ReadMap(mapFile));
}

std::unique_ptr<TTreeVCD> CreateFromDDP(const std::string& projectFile, const std::string& ddpIdFile) {
  const std::string folder = FolderOf(ddpIdFile);
  const std::string mapFile = JoinPath(folder, "ddpms");
  // The map is read once, for the descriptor's name and for the tracks.
  const std::vector<TMapPacket> map = ReadMap(mapFile);
  ReadPQDescriptorOf(folder, mapFile, map);
  std::string id = ReadWhole(ddpIdFile);
  // Pads a short file with blanks, so that the fixed offsets below lie inside the string; what
  // follows byte 128 is cut off.
  id.resize(128, ' ');
  auto project = std::make_unique<TTreeVCD>(projectFile, false);
  project->MarkLoaded();
  project->FUPC = Trim(id.substr(8, 13));
  project->FTitle = TrimRight(id.substr(38, 48));
  if (project->FTitle.empty()) project->FTitle = "DDP-Import";
  project->FCDTextTitle = project->FTitle;
  for (const TMapPacket& m : map) {
    if (m.Type != "D0") continue;
    const std::int64_t length = StreamLength(m.Length, mapFile);
    const std::string file = FileOfSet(folder, m.Name, mapFile);
    // The track is added at the end of the pass, so the count is still that of the tracks before
    // it and the first one gets number 1.
    auto track = std::make_unique<TTreeImageTrack>(project.get(), static_cast<int>(project->ChildCount()) + 1, true);
    track->FTitle = m.Name;
    track->FPregap = m.Pre1 + m.Pre2;
    track->FPostgap = m.Post;
    // The unit turns the map's sector counts into bytes. A mode not listed below keeps 2048 and
    // the track's initial sector mode.
    std::int64_t unit = 2048;
    if (m.Mode == "DA") {
      unit = 2352;
      track->SetSectorMode(17);
    } else if (m.Mode == "10") {
      track->SetSectorMode(0);
    } else if (m.Mode == "20" || m.Mode == "2I") {
      track->SetSectorMode(4);
    }
    const std::int64_t sectors = length - m.Pre1 - m.Pre2 - m.Post;
    if (sectors <= 0)
      throw EVCDReadError("The DDP map \"" + mapFile + "\" gives the stream \"" + m.Name + "\" no data between its gaps.");
    // With mode "DA", length 10,150, a first pre-gap of 150 and no other gap, the data starts at
    // 150 x 2352 = 352,800 and is 10,000 x 2352 = 23,520,000 bytes long.
    track->FDataStart = std::int64_t(m.Pre1 + m.Pre2) * unit;
    track->FDataLength = sectors * unit;
    track->SetSourceFile(file);
    // Set again after SetSourceFile, so that the name from the map stands whatever that call does
    // to the title.
    track->FTitle = m.Name;
    track->UpdateCaption();
    project->AddTrack(std::move(track));
  }
  if (project->ChildCount() == 0) throw EVCDReadError("The DDP map \"" + mapFile + "\" names no data stream.");
  return project;
}

}  // namespace orv::project
