#include "platform/vdrive/Medium.h"

#include "platform/fileio/SafeFile.h"
#include "platform/fileio/SparePool.h"
#include "platform/win/Threads.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>
#include <unistd.h>

namespace orv::vdrive::detail {

int32_t MediumModel::NextWritable() const { return IsCd() ? nextArea + 150 : nextArea; }

int32_t MediumModel::FreeSectors() const {
  if (state == DiscState::Complete) return 0;
  int32_t f = identity.lastLeadOutStart - NextWritable();
  return f > 0 ? f : 0;
}

bool TrackRec::InLink(int32_t lba) const { return LinkWithin(lba, 1); }

bool TrackRec::LinkWithin(int32_t lba, uint32_t count) const {
  for (const auto& [at, n] : links)
    if (lba < at + n && static_cast<int64_t>(lba) + count > at) return true;
  return false;
}

const TrackRec* MediumModel::TrackAt(int32_t lba) const {
  for (const auto& t : tracks)
    if (lba >= t.pregapStart && lba < t.end) return &t;
  return nullptr;
}

int32_t MediumModel::RecordedEnd() const {
  if (tracks.empty()) return IsCd() ? -150 : 0;
  return tracks.back().end;
}

MediumModel MakeBlank(MediumKind kind) {
  MediumModel m;
  m.kind = kind;
  m.state = DiscState::Blank;
  m.identity.kind = kind;
  m.identity.erasable = IsErasable(kind);
  switch (kind) {
    case MediumKind::CdR:
      // ATIP of a common 80-minute CD-R: lead-in 97:24:66, last lead-out 79:59:74.
      m.identity.manufacturer = "Taiyo Yuden Company Limited";
      m.identity.discType = "Long strategy type (Cyanine, AZO or similar)";
      m.identity.leadInStart = -11634;
      m.identity.lastLeadOutStart = 359849;
      break;
    case MediumKind::CdRw:
      m.identity.manufacturer = "Ritek Co.";
      m.identity.discType = "Phase change";
      m.identity.leadInStart = -12365;
      m.identity.lastLeadOutStart = 359849;
      break;
    case MediumKind::DvdMinusR:
      m.identity.manufacturer = "CMC MAG. AM3";
      m.identity.discType = "DVD-R for General, version 5";
      m.identity.lastLeadOutStart = 2298496;
      break;
    case MediumKind::DvdMinusRw:
      m.identity.manufacturer = "MCC 01RW11n9";
      m.identity.discType = "DVD-RW, version 3";
      m.identity.lastLeadOutStart = 2298496;
      break;
    case MediumKind::DvdPlusR:
      m.identity.manufacturer = "RICOHJPN R03";
      m.identity.discType = "DVD+R, version 1";
      m.identity.lastLeadOutStart = 2295104;
      break;
    case MediumKind::DvdPlusRw:
      m.identity.manufacturer = "RICOHJPN W11";
      m.identity.discType = "DVD+RW, version 2";
      m.identity.lastLeadOutStart = 2295104;
      break;
    case MediumKind::DvdRam:
      m.identity.manufacturer = "MATSUSHITA";
      m.identity.discType = "DVD-RAM, version 2.2";
      m.identity.lastLeadOutStart = 2236704;
      break;
    case MediumKind::CdRom:
    case MediumKind::DvdRom:
    case MediumKind::None:
      break;
  }
  m.nextArea = m.IsCd() ? -150 : 0;
  return m;
}

int32_t SessionOverhead(MediumKind kind, int closedCount) {
  if (IsDvd(kind)) return closedCount <= 1 ? 16384 : 4096;  // border-out + border-in
  // CD: lead-out of the closed session + lead-in of the next (first session: 6,750 + 4,500;
  // later sessions: 2,250 + 4,500); the next track's 150-sector pre-gap follows.
  return closedCount <= 1 ? 11250 : 6750;
}

// ---------------------------------------------------------------------------------------------
// Text form

namespace {

std::string Enc(const std::string& s) {
  if (s.empty()) return "-";
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (isalnum(c) || c == '.' || c == '_' || c == '+' || c == '/' || c == ',' || c == ':') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

struct LineParser {
  const std::string& file;
  int line;
  std::vector<std::string> tok;
  size_t pos = 1;
  [[noreturn]] void Fail(const std::string& why) const {
    throw ConfigError(file + ":" + std::to_string(line) + ": " + why);
  }
  const std::string& Next() {
    if (pos >= tok.size()) Fail("missing value");
    return tok[pos++];
  }
  long long Int(long long lo, long long hi) { return Number(Next(), lo, hi); }
  long long Number(const std::string& s, long long lo, long long hi) const {
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 0);
    if (errno != 0 || end == s.c_str() || *end != '\0' || v < lo || v > hi)
      Fail("bad number '" + s + "'");
    return v;
  }
  std::string Str() {
    const std::string& s = Next();
    if (s == "-") return {};
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%') {
        if (i + 2 >= s.size()) Fail("bad escape");
        int a = HexVal(s[i + 1]), b = HexVal(s[i + 2]);
        if (a < 0 || b < 0) Fail("bad escape");
        out += static_cast<char>(a * 16 + b);
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  }
};

constexpr int32_t kMaxLba = 5000000;

// How much a store writes before the file system is asked to start writing it out: little, so
// that the disk starts early and the flush at the end of a write waits for a short tail only.
constexpr size_t kStartWriteBackBytes = size_t(2) << 20;
// How much WriteBehind gathers before its thread writes it: waking the thread for every command
// cost more than the writing it took off the caller. A batch has room for one more command of
// up to 64 CD records.
constexpr size_t kWriteBehindBytes = size_t(1) << 20;
constexpr size_t kGatherCapacity = kWriteBehindBytes + 64 * (kRawSectorSize + kSubchannelSize);
// Batches in turn: the one the caller fills and those queued for the thread. With several queued
// neither side waits for the other at every batch when one of them is held up for a moment.
constexpr size_t kWriteBehindBatches = 4;

}  // namespace

std::string Serialize(const MediumModel& m) {
  std::ostringstream o;
  o << "orv-vdrive-medium 1\n";
  o << "kind " << MediumKindName(m.kind) << "\n";
  o << "state " << static_cast<int>(m.state) << "\n";
  o << "formatted " << (m.formatted ? 1 : 0) << "\n";
  if (m.finalized) o << "finalized 1\n";
  if (m.backgroundFormat) o << "bgformat " << static_cast<int>(m.backgroundFormat) << "\n";
  o << "manufacturer " << Enc(m.identity.manufacturer) << "\n";
  o << "disctype " << Enc(m.identity.discType) << "\n";
  o << "leadin " << m.identity.leadInStart << "\n";
  o << "lastleadout " << m.identity.lastLeadOutStart << "\n";
  o << "nextarea " << m.nextArea << "\n";
  o << "mcn " << Enc(m.mcn) << "\n";
  {
    std::string hex;
    static const char* h = "0123456789abcdef";
    for (uint8_t b : m.cdText) {
      hex += h[b >> 4];
      hex += h[b & 15];
    }
    o << "cdtext " << (hex.empty() ? "-" : hex) << "\n";
  }
  for (const auto& s : m.sessions)
    o << "session " << s.number << " " << (s.closed ? 1 : 0) << " " << int(s.discType) << " "
      << s.leadOutStart << "\n";
  for (const auto& t : m.tracks) {
    // A track cut short (a cancelled write) may end before its planned index 1 or index marks.
    const int32_t start = std::min(t.start, t.end);
    std::string idx;
    for (int32_t i : t.indexes) {
      if (i < start || i >= t.end) continue;
      if (!idx.empty()) idx += ',';
      idx += std::to_string(i);
    }
    o << "track " << t.number << " " << t.session << " " << int(t.mode) << " " << int(t.control)
      << " " << t.pregapStart << " " << start << " " << t.end << " " << t.postgap << " "
      << t.runOut << " " << t.writtenEnd << " " << (t.open ? 1 : 0) << " " << (t.raw ? 1 : 0)
      << " " << Enc(t.isrc) << " " << (idx.empty() ? "-" : idx) << (t.reserved ? " reserved" : "");
    // Packet state of incremental recording, as trailing words that older readers ignore.
    if (t.packetOpen) o << " packet-open";
    if (t.linkPending) o << " link-pending=" << t.linkPending;
    for (const auto& [at, n] : t.links) o << " link=" << at << "+" << n;
    o << "\n";
  }
  return o.str();
}

MediumModel Parse(const std::string& text, const std::string& fileName) {
  MediumModel m;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  bool header = false;
  while (std::getline(in, line)) {
    ++lineNo;
    LineParser p{fileName, lineNo, {}};
    std::istringstream ls(line);
    for (std::string t; ls >> t;) p.tok.push_back(t);
    if (p.tok.empty() || p.tok[0][0] == '#') continue;
    const std::string& key = p.tok[0];
    if (!header) {
      if (key != "orv-vdrive-medium") p.Fail("not a medium file");
      header = true;
      continue;
    }
    if (key == "kind") {
      auto k = MediumKindFromName(p.Next());
      if (!k) p.Fail("unknown medium kind");
      m.kind = *k;
      m.identity.kind = *k;
      m.identity.erasable = IsErasable(*k);
    } else if (key == "state") {
      m.state = static_cast<DiscState>(p.Int(0, 2));
    } else if (key == "formatted") {
      m.formatted = p.Int(0, 1) != 0;
    } else if (key == "finalized") {
      m.finalized = p.Int(0, 1) != 0;
    } else if (key == "bgformat") {
      m.backgroundFormat = static_cast<uint8_t>(p.Int(0, 2));
    } else if (key == "manufacturer") {
      m.identity.manufacturer = p.Str();
    } else if (key == "disctype") {
      m.identity.discType = p.Str();
    } else if (key == "leadin") {
      m.identity.leadInStart = static_cast<int32_t>(p.Int(-450000, 0));
    } else if (key == "lastleadout") {
      m.identity.lastLeadOutStart = static_cast<int32_t>(p.Int(0, kMaxLba));
    } else if (key == "nextarea") {
      m.nextArea = static_cast<int32_t>(p.Int(-150, kMaxLba));
    } else if (key == "mcn") {
      m.mcn = p.Str();
      if (m.mcn.size() > 13) p.Fail("catalog number too long");
    } else if (key == "cdtext") {
      std::string hex = p.Next();
      if (hex != "-") {
        if (hex.size() % 36 != 0 || hex.size() > 2 * 18 * 2048) p.Fail("bad CD-Text packs");
        for (size_t i = 0; i < hex.size(); i += 2) {
          int a = HexVal(hex[i]), b = HexVal(hex[i + 1]);
          if (a < 0 || b < 0) p.Fail("bad CD-Text packs");
          m.cdText.push_back(static_cast<uint8_t>(a * 16 + b));
        }
      }
    } else if (key == "session") {
      if (m.sessions.size() >= 99) p.Fail("too many sessions");
      SessionRec s;
      s.number = static_cast<int>(p.Int(1, 99));
      s.closed = p.Int(0, 1) != 0;
      s.discType = static_cast<uint8_t>(p.Int(0, 255));
      s.leadOutStart = static_cast<int32_t>(p.Int(-150, kMaxLba));
      m.sessions.push_back(s);
    } else if (key == "track") {
      if (m.tracks.size() >= 99) p.Fail("too many tracks");
      TrackRec t;
      t.number = static_cast<int>(p.Int(1, 99));
      t.session = static_cast<int>(p.Int(1, 99));
      t.mode = static_cast<TrackMode>(p.Int(1, 6));
      t.control = static_cast<uint8_t>(p.Int(0, 15));
      t.pregapStart = static_cast<int32_t>(p.Int(-150, kMaxLba));
      t.start = static_cast<int32_t>(p.Int(t.pregapStart, kMaxLba));
      t.end = static_cast<int32_t>(p.Int(t.start, kMaxLba));
      t.postgap = static_cast<int32_t>(p.Int(0, kMaxLba));
      t.runOut = static_cast<int32_t>(p.Int(0, 16));
      t.writtenEnd = static_cast<int32_t>(p.Int(t.pregapStart, t.end));
      t.open = p.Int(0, 1) != 0;
      t.raw = p.Int(0, 1) != 0;
      t.isrc = p.Str();
      if (t.isrc.size() > 12) p.Fail("ISRC too long");
      std::string idx = p.Next();
      if (idx != "-") {
        std::istringstream is(idx);
        for (std::string v; std::getline(is, v, ',');) {
          if (t.indexes.size() >= 98) p.Fail("too many index marks");
          char* end = nullptr;
          long long x = std::strtoll(v.c_str(), &end, 10);
          if (end == v.c_str() || *end != '\0' || x < t.start || x >= t.end) p.Fail("bad index mark");
          t.indexes.push_back(static_cast<int32_t>(x));
        }
      }
      // Trailing words added later; readers before them ignore them.
      for (; p.pos < p.tok.size(); ++p.pos) {
        const std::string& w = p.tok[p.pos];
        if (w == "reserved") {
          t.reserved = true;
        } else if (w == "packet-open") {
          t.packetOpen = true;
        } else if (w.rfind("link-pending=", 0) == 0) {
          t.linkPending = static_cast<int32_t>(p.Number(w.substr(13), 0, 64));
        } else if (w.rfind("link=", 0) == 0) {
          const size_t plus = w.find('+');
          if (plus == std::string::npos || t.links.size() >= 100000) p.Fail("bad link run '" + w + "'");
          const int32_t at = static_cast<int32_t>(p.Number(w.substr(5, plus - 5), t.start, t.end));
          const int32_t n = static_cast<int32_t>(p.Number(w.substr(plus + 1), 1, 64));
          if (at + n > t.end) p.Fail("link run past the track's end");
          t.links.emplace_back(at, n);
        }
      }
      m.tracks.push_back(std::move(t));
    }
    // Unknown keys are left alone: a newer writer may add some.
  }
  if (!header) throw ConfigError(fileName + ": empty medium file");
  if (m.kind == MediumKind::None) throw ConfigError(fileName + ": no medium kind");
  return m;
}

// ---------------------------------------------------------------------------------------------
// Sector store

namespace {

// Gather batches outlive the store that used them, so that every write of a newly opened drive
// does not pay the first touch of their pages again: a few are kept for the next store (as many
// as four recorders writing at once use).
orv::fileio::SparePool& Batches() {
  // Never destroyed: stores may close at exit.
  static auto* pool = new orv::fileio::SparePool(4 * kWriteBehindBatches);
  return *pool;
}

}  // namespace

// The thread of WriteBehind. The caller gathers records in `filling` (not yet handed over) while
// the thread writes the batches queued before it, in order; a batch is handed over when it is
// full, when the next records do not follow it, or when the store is used otherwise. Each side
// wakes the other only when it waits. `failed` holds a failure not yet thrown; the batches queued
// after the failed one are dropped, so nothing after the failed sector is written.
struct SectorStore::Behind {
  struct Batch {
    std::unique_ptr<uint8_t[]> data = Batches().Take(kGatherCapacity);
    size_t size = 0;
    off_t off = 0;
    int32_t lba = 0;
    Batch() = default;
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() { Batches().Give(std::move(data), kGatherCapacity); }
  };
  std::mutex lock;
  std::condition_variable forThread, forCaller;
  bool threadWaits = false, callerWaits = false, busy = false, stop = false;
  std::deque<std::unique_ptr<Batch>> queued;   // handed over, not yet written (front first)
  std::vector<std::unique_ptr<Batch>> spare;   // written, to be filled again
  std::unique_ptr<Batch> filling = std::make_unique<Batch>();
  size_t reserved = 0;   // bytes of the last Gather
  std::exception_ptr failed;
  std::thread thread;

  // Wakes the caller if it waits for the thread. Lock held.
  void WakeCaller() {
    if (callerWaits) forCaller.notify_one();
  }
  // Lock held: waits until `done` holds.
  template <class Pred>
  void CallerWait(std::unique_lock<std::mutex>& g, Pred done) {
    while (!done()) {
      callerWaits = true;
      forCaller.wait(g);
      callerWaits = false;
    }
  }
};

SectorStore::SectorStore() = default;

SectorStore::~SectorStore() {
  Close();
  if (FBehind) {
    {
      std::lock_guard<std::mutex> g(FBehind->lock);
      FBehind->stop = true;
      FBehind->forThread.notify_one();
    }
    if (FBehind->thread.joinable()) FBehind->thread.join();
  }
}

void SectorStore::Open(const std::string& path, bool cd) {
  Close();
  FFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (FFd < 0) throw ConfigError("cannot open " + path + ": " + std::strerror(errno));
  FPath = path;
  FRecord = cd ? kRawSectorSize + kSubchannelSize : kDvdSectorSize;
  FBase = cd ? -150 : 0;
}

void SectorStore::Close() {
  try {
    Settle();
  } catch (const DriveError&) {
    // Nobody is left to tell: a recording ends with Flush, which has told it.
  }
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
  FUnstarted = 0;
}

// Queues the gathered records for the thread, waiting for a spare batch when every one is queued;
// with `wait`, waits until everything queued is written. A failure of a write before is thrown,
// and the records gathered after it are dropped.
void SectorStore::HandOver(bool wait) const {
  Behind& b = *FBehind;
  if (!b.thread.joinable()) return;   // no writing thread: Gathered wrote every record at once
  std::unique_lock<std::mutex> g(b.lock);
  auto throwFailure = [&b] {
    if (std::exception_ptr failed = std::exchange(b.failed, nullptr)) {
      b.filling->size = 0;
      std::rethrow_exception(failed);
    }
  };
  throwFailure();
  if (b.filling->size > 0) {
    // Batches are made as they are first needed, up to kWriteBehindBatches in all.
    if (b.spare.empty() && 1 + b.queued.size() + (b.busy ? 1 : 0) >= kWriteBehindBatches)
      b.CallerWait(g, [&b] { return !b.spare.empty() || b.failed; });
    throwFailure();
    b.queued.push_back(std::move(b.filling));
    if (!b.spare.empty()) {
      b.filling = std::move(b.spare.back());
      b.spare.pop_back();
    } else {
      b.filling = std::make_unique<Behind::Batch>();
    }
    b.filling->size = 0;
    if (b.threadWaits) b.forThread.notify_one();
  }
  if (wait) {
    b.CallerWait(g, [&b] { return (b.queued.empty() && !b.busy) || b.failed; });
    throwFailure();
  }
}

void SectorStore::Settle() const {
  if (FBehind) HandOver(true);
}

void SectorStore::Read(int32_t lba, uint32_t count, uint8_t* out) const {
  Settle();
  off_t off = static_cast<off_t>(lba - FBase) * FRecord;
  size_t want = static_cast<size_t>(count) * FRecord;
  size_t done = 0;
  while (done < want) {
    ssize_t n = ::pread(FFd, out + done, want - done, off + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Sense s = sense::UnrecoveredReadError;
      s.infoValid = true;
      s.info = lba + static_cast<int32_t>(done / FRecord);
      throw DriveError(s, "reading " + FPath + ": " + std::strerror(errno));
    }
    if (n == 0) {  // past the end of the file: never written, reads as zero
      std::memset(out + done, 0, want - done);
      break;
    }
    done += static_cast<size_t>(n);
  }
}

namespace {
// Zero records in runs of at least this many bytes are kept as holes of the file.
constexpr size_t kHoleBytes = 32 * 1024;

bool AllZero(const uint8_t* p, size_t n) {
  return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}
}  // namespace

void SectorStore::WriteNow(off_t off, size_t want, const uint8_t* in, int32_t lba) {
  // DVD records are the user data alone: long runs of zeros (a large file's unwritten parts, a
  // formatted but empty disc) become holes, so a medium takes the disk space of what it holds.
  if (FRecord == kDvdSectorSize && want >= kHoleBytes) {
    size_t from = 0, at = 0;
    while (at < want) {
      size_t zeros = 0;
      while (at + zeros < want && AllZero(in + at + zeros, FRecord)) zeros += FRecord;
      if (zeros >= kHoleBytes) {
        const off_t holeAt = off + static_cast<off_t>(at);
        struct stat st{};
        if (::fstat(FFd, &st) == 0 &&
            ::fallocate(FFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, holeAt, static_cast<off_t>(zeros)) == 0 &&
            (holeAt + static_cast<off_t>(zeros) <= st.st_size || ::ftruncate(FFd, holeAt + static_cast<off_t>(zeros)) == 0)) {
          if (at > from)
            WriteData(off + static_cast<off_t>(from), at - from, in + from, lba + static_cast<int32_t>(from / FRecord));
          from = at + zeros;
        }
      }
      at += zeros ? zeros : FRecord;
    }
    if (from < want)
      WriteData(off + static_cast<off_t>(from), want - from, in + from, lba + static_cast<int32_t>(from / FRecord));
    return;
  }
  WriteData(off, want, in, lba);
}

void SectorStore::WriteData(off_t off, size_t want, const uint8_t* in, int32_t lba) {
  size_t done = 0;
  while (done < want) {
    ssize_t n = ::pwrite(FFd, in + done, want - done, off + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Sense s = sense::WriteError;
      s.infoValid = true;
      s.info = lba + static_cast<int32_t>(done / FRecord);
      throw DriveError(s, "writing " + FPath + ": " + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  // A recorder writes sequentially: the disk starts on what was written while the next sectors
  // are made, instead of all of it waiting for the flush at the end of the write.
  if (FUnstarted == 0 || off != FUnstartedFrom + static_cast<off_t>(FUnstarted)) {
    FUnstartedFrom = off;
    FUnstarted = 0;
  }
  FUnstarted += want;
  if (FUnstarted >= kStartWriteBackBytes) {
    ::sync_file_range(FFd, FUnstartedFrom, static_cast<off_t>(FUnstarted), SYNC_FILE_RANGE_WRITE);
    FUnstartedFrom += static_cast<off_t>(FUnstarted);
    FUnstarted = 0;
  }
}

void SectorStore::Write(int32_t lba, uint32_t count, const uint8_t* in) {
  Settle();
  WriteNow(static_cast<off_t>(lba - FBase) * FRecord, static_cast<size_t>(count) * FRecord, in, lba);
}

uint8_t* SectorStore::Gather(int32_t lba, uint32_t count) {
  const size_t bytes = static_cast<size_t>(count) * FRecord;
  if (bytes > kGatherCapacity - kWriteBehindBytes) throw std::logic_error("SectorStore::Gather: too many records");
  if (!FBehind) {
    FBehind = std::make_unique<Behind>();
    Behind& b = *FBehind;
    nt::TryStartThread(&b.thread, "the drive's write-behind", [this, &b] {
      std::unique_lock<std::mutex> g(b.lock);
      for (;;) {
        while (b.queued.empty() && !b.stop) {
          b.threadWaits = true;
          b.forThread.wait(g);
          b.threadWaits = false;
        }
        if (b.queued.empty()) return;
        std::unique_ptr<Behind::Batch> batch = std::move(b.queued.front());
        b.queued.pop_front();
        b.busy = true;
        g.unlock();
        std::exception_ptr failed;
        try {
          WriteNow(batch->off, batch->size, batch->data.get(), batch->lba);
        } catch (...) {
          failed = std::current_exception();
        }
        g.lock();
        b.busy = false;
        b.spare.push_back(std::move(batch));
        if (failed) {
          // What follows the failed records is not written.
          b.failed = failed;
          for (auto& q : b.queued) b.spare.push_back(std::move(q));
          b.queued.clear();
        }
        b.WakeCaller();
      }
    });
  }
  // Only the caller touches `filling`: records that do not follow the gathered ones go out first.
  Behind& b = *FBehind;
  const off_t off = static_cast<off_t>(lba - FBase) * FRecord;
  if (b.filling->size > 0 && off != b.filling->off + static_cast<off_t>(b.filling->size)) HandOver(false);
  if (b.filling->size == 0) {
    b.filling->off = off;
    b.filling->lba = lba;
  }
  b.reserved = bytes;
  return b.filling->data.get() + b.filling->size;
}

void SectorStore::Gathered() {
  Behind& b = *FBehind;
  b.filling->size += std::exchange(b.reserved, 0);
  if (!b.thread.joinable()) {
    // No writing thread could be started: the caller writes the records itself.
    WriteNow(b.filling->off, std::exchange(b.filling->size, 0), b.filling->data.get(), b.filling->lba);
    return;
  }
  if (b.filling->size >= kWriteBehindBytes) HandOver(false);
}

void SectorStore::WriteBehind(int32_t lba, uint32_t count, const uint8_t* in) {
  const size_t bytes = static_cast<size_t>(count) * FRecord;
  if (bytes > kGatherCapacity - kWriteBehindBytes) {
    Write(lba, count, in);   // a command of its own size: written at once
    return;
  }
  std::memcpy(Gather(lba, count), in, bytes);
  Gathered();
}

void SectorStore::Truncate() {
  Settle();
  if (FFd >= 0 && ::ftruncate(FFd, 0) != 0)
    throw ConfigError("cannot truncate " + FPath + ": " + std::strerror(errno));
}

bool SectorStore::Map(int32_t lba, uint32_t count, int* fd, int64_t* offset) const {
  Settle();
  struct stat st;
  const off_t off = static_cast<off_t>(lba - FBase) * FRecord;
  if (FFd < 0 || lba < FBase || ::fstat(FFd, &st) != 0 ||
      off + static_cast<off_t>(count) * FRecord > st.st_size)
    return false;
  const int dup = ::fcntl(FFd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return false;
  *fd = dup;
  *offset = off;
  return true;
}

int32_t SectorStore::EndLba() const {
  Settle();
  struct stat st;
  if (FFd < 0 || ::fstat(FFd, &st) != 0 || FRecord == 0) return FBase;
  return FBase + static_cast<int32_t>(st.st_size / FRecord);
}

void SectorStore::Flush() {
  Settle();
  if (FFd >= 0 && ::fdatasync(FFd) != 0 && errno != EINVAL) {
    // EINVAL: a file that cannot be synchronised (no disk behind it); there is nothing to wait for.
    throw DriveError(sense::WriteError, "writing " + FPath + ": " + std::strerror(errno));
  }
}

// ---------------------------------------------------------------------------------------------

void WriteFileAtomic(const std::string& path, const std::string& content) {
  try {
    orv::fileio::SaveFileSafely(path, content.data(), content.size());
  } catch (const std::exception& e) {
    throw ConfigError(e.what());
  }
}

std::string ReadWholeFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw ConfigError("cannot read " + path + ": " + std::strerror(errno));
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out.append(buf, n);
    if (out.size() > (16u << 20)) {
      std::fclose(f);
      throw ConfigError(path + ": file too large");
    }
  }
  std::fclose(f);
  return out;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace orv::vdrive::detail
