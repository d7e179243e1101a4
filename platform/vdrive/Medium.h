// The medium model behind a virtual drive: its layout (sessions, tracks, state), its files and
// the sector store. Internal to platform/vdrive; callers use VDrive.h. Not thread-safe: the
// owning drive's lock guards every use.
#pragma once

#include "platform/vdrive/VDrive.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orv::vdrive::detail {

struct TrackRec {
  int number = 0;
  int session = 0;
  TrackMode mode = TrackMode::Mode1;
  uint8_t control = 0;
  int32_t pregapStart = 0;   // LBA of index 0 (== start without pre-gap)
  int32_t start = 0;         // LBA of index 1
  int32_t end = 0;           // first LBA after the track (post-gap and run-out included)
  int32_t postgap = 0;       // sectors of post-gap at the end (before run-out)
  int32_t runOut = 0;        // unreadable link blocks at the end
  int32_t writtenEnd = 0;    // first LBA not written (== end - runOut when complete)
  bool open = false;         // being written / left incomplete
  bool raw = false;          // host-supplied subchannel
  bool reserved = false;     // reserved ahead (incremental recording): [start, end - runOut) is
                             // its data area, written from writtenEnd on until it is closed
  // Incremental recording in variable packets: a cache flush ends the packet being written, and
  // the next one starts after the link blocks (CD: 2 run-out, 1 link, 4 run-in). `packetOpen`:
  // blocks were written since the last packet ended; `linkPending`: link blocks between
  // writtenEnd and the next writable address; `links`: the link runs recorded inside the track
  // (first LBA, count), unreadable as run-out blocks are.
  bool packetOpen = false;
  int32_t linkPending = 0;
  std::vector<std::pair<int32_t, int32_t>> links;
  bool InLink(int32_t lba) const;
  bool LinkWithin(int32_t lba, uint32_t count) const;
  std::string isrc;
  std::vector<int32_t> indexes;  // absolute LBAs of index 2, 3, ...
};

struct SessionRec {
  int number = 0;
  bool closed = false;
  uint8_t discType = 0;
  int32_t leadOutStart = 0;
};

// Layout and state of one medium. Value type: a simulation works on a copy.
struct MediumModel {
  MediumKind kind = MediumKind::None;
  DiscState state = DiscState::Blank;
  MediumIdentity identity;
  std::vector<SessionRec> sessions;   // the last may be open
  std::vector<TrackRec> tracks;
  std::string mcn;
  std::vector<uint8_t> cdText;        // packs of the first session's lead-in
  int32_t nextArea = 0;               // LBA where the next track's area (its pre-gap) begins
  bool formatted = false;             // overwritable (random writes)
  bool finalized = false;             // formatted DVD-RW closed for other readers (FinalizeOverwritable)
  uint8_t backgroundFormat = 0;       // formatted DVD+RW: 0 none or done, 1 stopped before the end, 2 running

  bool IsCd() const { return !IsDvd(kind); }
  int32_t NextWritable() const;       // index-1 address of the next track (CD: nextArea + 150)
  int32_t FreeSectors() const;
  const TrackRec* TrackAt(int32_t lba) const;   // track whose [pregapStart, end) holds lba
  bool SessionOpen() const { return !sessions.empty() && !sessions.back().closed; }
  int32_t RecordedEnd() const;        // end of the last track, or the lowest CD/DVD address
};

// Fresh blank medium of a kind, with realistic identity and capacity.
MediumModel MakeBlank(MediumKind kind);
// Session overhead (lead-out + next lead-in) after closing session `closedCount` (1 = first);
// the next track's area starts this many sectors after the lead-out start.
int32_t SessionOverhead(MediumKind kind, int closedCount);

// Text form of the model ("medium.conf"); Parse throws ConfigError naming the file and line.
std::string Serialize(const MediumModel& m);
MediumModel Parse(const std::string& text, const std::string& fileName);

// Sector file of a medium: fixed-size records (CD: 2352 + 96 bytes, DVD: 2048) at
// (lba - base) × record size. Holes read as zero.
class SectorStore {
 public:
  SectorStore();
  ~SectorStore();
  SectorStore(const SectorStore&) = delete;
  SectorStore& operator=(const SectorStore&) = delete;

  // Opens (creating) the file. Throws ConfigError.
  void Open(const std::string& path, bool cd);
  // Waits for a write still going on; a failure of it that nobody was told of is dropped here,
  // so a recording ends with Flush, which reports it.
  void Close();
  bool IsOpen() const { return FFd >= 0; }
  uint32_t RecordSize() const { return FRecord; }
  // Reads / writes `count` whole records from `lba`. Throws DriveError 03/11/00 or 03/0C/00 on
  // an I/O failure of the file.
  void Read(int32_t lba, uint32_t count, uint8_t* out) const;
  void Write(int32_t lba, uint32_t count, const uint8_t* in);
  // Where `count` whole records from `lba` lie in the file, for a reader that takes them from the
  // file itself (splice): a duplicate of the file's descriptor (the caller's to close; it keeps
  // reading this file should the medium be replaced) and the byte offset. False when they do not
  // all lie within the file as it stands (records never written past its end read as zeros, which
  // only Read gives), or the descriptor cannot be duplicated.
  bool Map(int32_t lba, uint32_t count, int* fd, int64_t* offset) const;
  // Like Write, but the records are copied, gathered and written by the store's own thread while
  // the caller makes the next ones. A failure (03/0C/00 naming the first sector not written) is
  // thrown by a later call on the store, Flush at the latest; what was gathered after the failed
  // records is not written.
  void WriteBehind(int32_t lba, uint32_t count, const uint8_t* in);
  // WriteBehind in two steps, without the copy: Gather gives where `count` records (at most 64
  // CD records) from `lba` are to be put, Gathered takes them once they are there.
  uint8_t* Gather(int32_t lba, uint32_t count);
  void Gathered();
  void Truncate();
  // Writes what WriteBehind gathered and waits for it; throws its failure (once).
  void Settle() const;
  // Everything written reaches the disk; throws DriveError 03/0C/00 when it cannot.
  void Flush();
  // First LBA after the last record in the file (the written end of a sequentially written
  // medium), or the lowest address when the file is empty.
  int32_t EndLba() const;

 private:
  struct Behind;
  void HandOver(bool wait) const;
  void WriteNow(off_t off, size_t want, const uint8_t* in, int32_t lba);
  void WriteData(off_t off, size_t want, const uint8_t* in, int32_t lba);

  int FFd = -1;
  uint32_t FRecord = 0;
  int32_t FBase = 0;
  std::string FPath;
  // Bytes written since the file system was last asked to start writing them out, and where.
  off_t FUnstartedFrom = 0;
  size_t FUnstarted = 0;
  std::unique_ptr<Behind> FBehind;   // the writing thread, made by the first WriteBehind
};

// Where a generated sector's subchannel comes from.
struct SubInfo {
  int track = 1;
  uint8_t control = 0;
  int index = 1;
  int32_t start = 0;                  // index-1 address of the track
  bool audio = false;
  const std::string* isrc = nullptr;  // written as Q mode 3 in audio tracks
  const std::string* mcn = nullptr;   // written as Q mode 2
};
// The format the recorder uses for generated (gap) sectors of a track of mode m.
SectorFormat GapFormat(TrackMode m);
// Raw P-W subchannel (96 bytes) the recorder writes for sector lba.
void MakeSubchannel(const SubInfo& s, int32_t lba, uint8_t* out96);
// Encodes one host sector of format f into a 2448-byte record (2352 raw + 96 subchannel) as the
// recorder does (EDC/ECC, header, generated subchannel unless the format carries it).
void EncodeCd(SectorFormat f, const uint8_t* in, int32_t lba, const SubInfo& sub, uint8_t* rec);

// Writes a file by temp file + rename. Throws ConfigError.
void WriteFileAtomic(const std::string& path, const std::string& content);
std::string ReadWholeFile(const std::string& path);   // throws ConfigError
bool FileExists(const std::string& path);

}  // namespace orv::vdrive::detail
