#include "platform/vdrive/VDrive.h"

#include "platform/sectorcodec/SectorSizes.h"

#include "platform/vdrive/DriveInternal.h"
#include "platform/vdrive/Medium.h"
#include "platform/sectorcodec/SectorCodec.h"
#include "platform/win/Paths.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <chrono>
#include <thread>
#include <map>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <pthread.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace orv::vdrive {

using detail::MediumModel;
using detail::SectorStore;
using detail::SessionRec;
using detail::TrackRec;

// ---------------------------------------------------------------------------------------------
// Sense, enumerations

void Sense::EncodeFixed(uint8_t* out, size_t n) const {
  uint8_t b[18] = {};
  b[0] = static_cast<uint8_t>(0x70 | (infoValid ? 0x80 : 0));
  b[2] = key & 0x0F;
  if (infoValid) {
    uint32_t v = static_cast<uint32_t>(info);
    b[3] = static_cast<uint8_t>(v >> 24);
    b[4] = static_cast<uint8_t>(v >> 16);
    b[5] = static_cast<uint8_t>(v >> 8);
    b[6] = static_cast<uint8_t>(v);
  }
  b[7] = 10;
  b[12] = asc;
  b[13] = ascq;
  for (size_t i = 0; i < n; ++i) out[i] = i < 18 ? b[i] : 0;
}

namespace {

Sense WithInfo(Sense s, int32_t lba) {
  s.infoValid = true;
  s.info = lba;
  return s;
}

[[noreturn]] void Throw(const Sense& s, const std::string& what = std::string()) {
  throw DriveError(s, what);
}

}  // namespace

namespace {

// Every sense this suite names, most precise first (ascq -1: any qualifier).
const SenseNames kSenseTable[] = {
    {0, 0x00, 0x00, nullptr, "no sense", nullptr},
    {2, 0x04, 0x08, "NOT READY", "logical unit not ready, long write in progress", "The drive is busy writing."},
    {2, 0x04, 0x00, "NOT READY", "logical unit not ready", "The drive is not ready."},
    {2, 0x04, -1, "NOT READY", nullptr, "The drive is not ready."},
    {2, 0x3A, 0x02, "MEDIUM NOT PRESENT", "medium not present, tray open", "The drive's tray is open."},
    {2, 0x3A, -1, "MEDIUM NOT PRESENT", "medium not present", "There is no disc in the drive."},
    {3, 0x0C, 0x09, "LOSS OF STREAMING", "write error, loss of streaming (buffer underrun)",
     "Buffer underrun: the data did not arrive in time."},
    {3, 0x0C, -1, "WRITE ERROR", "write error", "The disc could not be written at this position."},
    {3, 0x11, -1, "UNRECOVERED READ ERROR", "unrecovered read error", "The sector could not be read."},
    {3, 0x72, -1, "SESSION FIXATION ERROR", "session fixation error", "The session could not be closed."},
    {5, 0x20, -1, "INVALID COMMAND", "invalid command operation code", "The drive does not support this command."},
    {5, 0x21, 0x02, "INVALID WRITE ADDRESS", "invalid address for write",
     "The address is not the next writable address."},
    {5, 0x21, 0x01, "INVALID ELEMENT ADDRESS", "invalid element address", "The changer has no such element."},
    {5, 0x21, -1, "LBA OUT OF RANGE", "logical block address out of range", "The address lies outside the disc."},
    {5, 0x24, -1, "INVALID FIELD IN CDB", "invalid field in CDB", "The drive refused a parameter of the command."},
    {5, 0x26, -1, "INVALID PARAMETER LIST", "invalid field in parameter list", "The drive refused the cue sheet."},
    {5, 0x2C, -1, "COMMAND SEQUENCE ERROR", "command sequence error", "The command came out of order."},
    {5, 0x30, 0x05, "INCOMPATIBLE MEDIUM", "cannot write medium, incompatible format",
     "The disc cannot be used for this operation."},
    {5, 0x30, 0x06, "INCOMPATIBLE MEDIUM", "cannot format medium, incompatible medium",
     "The disc cannot be used for this operation."},
    {5, 0x30, -1, "INCOMPATIBLE MEDIUM", "incompatible medium installed", "The disc cannot be used for this operation."},
    {5, 0x3B, 0x0D, "DESTINATION ELEMENT FULL", "medium destination element full", "The changer's destination holds a disc."},
    {5, 0x3B, 0x0E, "SOURCE ELEMENT EMPTY", "medium source element empty", "The changer's source holds no disc."},
    {5, 0x53, -1, "REMOVAL PREVENTED", "medium removal prevented", "The disc is locked in the drive."},
    {5, 0x63, -1, "END OF USER AREA", "end of user area encountered", "There is not enough space left on the disc."},
    {5, 0x64, -1, "ILLEGAL MODE FOR TRACK", "illegal mode for this track", "The track cannot be read in this mode."},
    {5, 0x72, 0x04, "SESSION FIXATION ERROR", "empty or partially written reserved track",
     "The session cannot be written as asked."},
    {5, 0x72, 0x05, "SESSION FIXATION ERROR", "no more track reservations allowed",
     "The session cannot be written as asked."},
    {5, 0x72, -1, "SESSION FIXATION ERROR", nullptr, "The session cannot be written as asked."},
};

}  // namespace

const SenseNames* FindSenseNames(uint8_t key, uint8_t asc, uint8_t ascq) {
  for (const SenseNames& n : kSenseTable)
    if (n.key == (key & 0x0F) && n.asc == asc && (n.ascq < 0 || n.ascq == ascq)) return &n;
  return nullptr;
}

std::string Sense::Text() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02X/%02X/%02X", key, asc, ascq);
  std::string t = buf;
  if (const SenseNames* n = FindSenseNames(key, asc, ascq); n && n->words) {
    t += " (";
    t += n->words;
    t += ")";
  }
  if (infoValid) t += " at sector " + std::to_string(info);
  return t;
}

DriveError::DriveError(const Sense& s, const std::string& message)
    : std::runtime_error(message.empty() ? s.Text() : message + ": " + s.Text()), FSense(s) {}

DriveInUse::DriveInUse(const std::string& letter, bool sameProgram)
    : std::runtime_error("drive " + letter + " is in use by another " +
                         (sameProgram ? "writing job" : "program")),
      FLetter(letter) {}

bool IsDvd(MediumKind k) {
  switch (k) {
    case MediumKind::DvdRom:
    case MediumKind::DvdMinusR:
    case MediumKind::DvdMinusRw:
    case MediumKind::DvdPlusR:
    case MediumKind::DvdPlusRw:
    case MediumKind::DvdRam:
      return true;
    default:
      return false;
  }
}
bool IsErasable(MediumKind k) {
  return k == MediumKind::CdRw || k == MediumKind::DvdMinusRw || k == MediumKind::DvdPlusRw ||
         k == MediumKind::DvdRam;
}
bool IsWritable(MediumKind k) {
  return k != MediumKind::None && k != MediumKind::CdRom && k != MediumKind::DvdRom;
}

namespace {
const std::pair<MediumKind, const char*> kKindNames[] = {
    {MediumKind::CdRom, "cd-rom"},     {MediumKind::CdR, "cd-r"},
    {MediumKind::CdRw, "cd-rw"},       {MediumKind::DvdRom, "dvd-rom"},
    {MediumKind::DvdMinusR, "dvd-r"},  {MediumKind::DvdMinusRw, "dvd-rw"},
    {MediumKind::DvdPlusR, "dvd+r"},   {MediumKind::DvdPlusRw, "dvd+rw"},
    {MediumKind::DvdRam, "dvd-ram"},
};
const std::pair<FaultKind, const char*> kFaultNames[] = {
    {FaultKind::WriteError, "write-error"}, {FaultKind::ReadError, "read-error"},
    {FaultKind::NotReady, "not-ready"},     {FaultKind::Removed, "removed"},
    {FaultKind::Underrun, "underrun"},     {FaultKind::Hold, "hold"},
    {FaultKind::Slow, "slow"},             {FaultKind::Cut, "cut"},
};
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

std::string FaultRangeText(const Fault& f) {
  if (!f.sector) return "any";
  std::string t = std::to_string(*f.sector);
  if (f.count > 1) t += "-" + std::to_string(static_cast<int64_t>(*f.sector) + f.count - 1);
  return t;
}

bool ParseFaultRange(const std::string& text, Fault& f) {
  auto number = [](const std::string& s, long long& v) {
    char* end = nullptr;
    v = std::strtoll(s.c_str(), &end, 10);
    return !s.empty() && *end == 0 && v >= kFaultFirstSector && v <= kFaultLastSector;
  };
  const std::size_t dash = text.find('-', 1);   // a leading "-" is a sign
  long long first = 0, last = 0;
  if (!number(text.substr(0, dash), first)) return false;
  last = first;
  if (dash != std::string::npos && !number(text.substr(dash + 1), last)) return false;
  if (last < first) return false;
  f.sector = static_cast<int32_t>(first);
  f.count = static_cast<int32_t>(last - first + 1);
  return true;
}

std::string MediumKindName(MediumKind k) {
  for (const auto& [kind, name] : kKindNames)
    if (kind == k) return name;
  return "none";
}
std::optional<MediumKind> MediumKindFromName(const std::string& name) {
  std::string n = Lower(name);
  for (const auto& [kind, text] : kKindNames)
    if (n == text) return kind;
  return std::nullopt;
}
std::string FaultKindName(FaultKind k) {
  for (const auto& [kind, name] : kFaultNames)
    if (kind == k) return name;
  return "?";
}
std::optional<FaultKind> FaultKindFromName(const std::string& name) {
  std::string n = Lower(name);
  for (const auto& [kind, text] : kFaultNames)
    if (n == text) return kind;
  return std::nullopt;
}

uint32_t SectorFormatSize(SectorFormat f) {
  static_assert(kSectorFormatCount == orv::hw::kSectorModeCount);
  auto i = static_cast<size_t>(f);
  return i < kSectorFormatCount ? static_cast<uint32_t>(orv::hw::kSectorModeSizes[i]) : 0;
}

TrackMode TrackModeOfFormat(SectorFormat f) {
  int i = static_cast<int>(f);
  if (i <= 3 || i == 16 || i == 22 || i == 23) return TrackMode::Mode1;
  if (i <= 8) return TrackMode::Mode2Form1;
  if (i <= 12) return TrackMode::Mode2Form2;
  if (i == 14 || i == 15) return TrackMode::Mode2;
  if (i >= 17 && i <= 20) return TrackMode::Audio;
  return TrackMode::Mode2Mixed;  // 13, 21, 24, 25
}

bool FormatHasSubchannel(SectorFormat f) { return SectorFormatSize(f) > 2352; }

// ---------------------------------------------------------------------------------------------
// Sector encoding and extraction

namespace detail {
namespace {
const uint8_t kForm1Sub[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
const uint8_t kForm2Sub[8] = {0, 0, 0x20, 0, 0, 0, 0x20, 0};
}  // namespace

// The format the recorder uses for generated (gap) sectors of a track.
SectorFormat GapFormat(TrackMode m) {
  switch (m) {
    case TrackMode::Audio: return SectorFormat::Audio;
    case TrackMode::Mode1: return SectorFormat::Mode1;
    case TrackMode::Mode2: return SectorFormat::Mode2;
    case TrackMode::Mode2Form2: return SectorFormat::XaForm2;
    default: return SectorFormat::XaForm1;
  }
}


void MakeSubchannel(const SubInfo& s, int32_t lba, uint8_t* out96) {
  uint8_t q[12];
  int32_t frame = lba + 150;
  if (s.mcn && !s.mcn->empty() && frame % 100 == 0) {
    codec::MakeQCatalog(q, s.control, *s.mcn, lba);
  } else if (s.isrc && !s.isrc->empty() && s.audio && s.index >= 1 && frame % 100 == 50) {
    codec::MakeQIsrc(q, s.control, *s.isrc, lba);
  } else {
    codec::MakeQPosition(q, s.control, s.track, s.index, lba - s.start, lba);
  }
  codec::MakeRawSubchannel(out96, s.index == 0, q);
}


// Encodes one host sector of format f into a 2448-byte record (2352 raw + 96 subchannel).
// Every known format fills the whole record, the subchannel included, except Mode 1 with its
// header given, which leaves the eight zero bytes behind the EDC; an unknown one is a zero sector.
void EncodeCd(SectorFormat f, const uint8_t* in, int32_t lba, const SubInfo& sub, uint8_t* rec) {
  if (SectorFormatSize(f) == 0) std::memset(rec, 0, 2352);
  bool subGiven = false;
  switch (f) {
    case SectorFormat::Mode1:
      std::memcpy(rec + 16, in, 2048);
      codec::EncodeMode1(rec, lba);
      break;
    case SectorFormat::Mode1Header:
      std::memcpy(rec + 12, in, 2052);
      std::memcpy(rec, "\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\0", 12);
      {
        uint32_t edc = codec::ComputeEdc(rec, 2064);
        for (int i = 0; i < 4; ++i) rec[2064 + i] = static_cast<uint8_t>(edc >> (8 * i));
      }
      std::memset(rec + 2068, 0, 8);
      codec::ComputeEcc(rec, false);
      break;
    case SectorFormat::Mode1EccEdc:
      codec::WriteSyncHeader(rec, lba, 1);
      std::memcpy(rec + 16, in, 2336);
      break;
    case SectorFormat::Mode1HeaderEccEdc:
    case SectorFormat::XaForm1HeaderSubheaderEccEdc:
    case SectorFormat::XaForm2HeaderSubheaderSpare:
    case SectorFormat::Mode2Header:
      codec::WriteSyncHeader(rec, lba, 0);
      std::memcpy(rec + 12, in, 2340);
      break;
    case SectorFormat::XaForm1:
      std::memcpy(rec + 16, kForm1Sub, 8);
      std::memcpy(rec + 24, in, 2048);
      codec::EncodeMode2Form1(rec, lba);
      break;
    case SectorFormat::XaForm1Subheader:
      std::memcpy(rec + 16, in, 2056);
      codec::EncodeMode2Form1(rec, lba);
      break;
    case SectorFormat::XaForm1HeaderSubheader: {
      std::memcpy(rec + 12, in, 2060);
      uint8_t hdr[4];
      std::memcpy(hdr, rec + 12, 4);
      codec::EncodeMode2Form1(rec, lba);
      std::memcpy(rec + 12, hdr, 4);
      break;
    }
    case SectorFormat::XaForm1SubheaderEccEdc:
    case SectorFormat::XaForm2SubheaderSpare:
    case SectorFormat::Mode2:
      codec::WriteSyncHeader(rec, lba, 2);
      std::memcpy(rec + 16, in, 2336);
      break;
    case SectorFormat::XaForm2:
      std::memcpy(rec + 16, kForm2Sub, 8);
      std::memcpy(rec + 24, in, 2324);
      codec::EncodeMode2Form2(rec, lba);
      break;
    case SectorFormat::XaForm2Spare:
      codec::WriteSyncHeader(rec, lba, 2);
      std::memcpy(rec + 16, kForm2Sub, 8);
      std::memcpy(rec + 24, in, 2328);
      break;
    case SectorFormat::Mode2Mixed:
      std::memcpy(rec + 16, in, 2336);
      if (rec[18] & 0x20) codec::EncodeMode2Form2(rec, lba);
      else codec::EncodeMode2Form1(rec, lba);
      break;
    case SectorFormat::Mode1Raw:
    case SectorFormat::Audio:
    case SectorFormat::Mode2Raw:
      std::memcpy(rec, in, 2352);
      break;
    case SectorFormat::AudioPQ:
    case SectorFormat::Mode1PQ:
    case SectorFormat::Mode2PQ: {
      std::memcpy(rec, in, 2352);
      const uint8_t* pq = in + 2352;
      codec::MakeRawSubchannel(rec + 2352, (pq[15] & 0x80) != 0, pq);
      subGiven = true;
      break;
    }
    case SectorFormat::AudioPW:
    case SectorFormat::AudioPWRaw:
    case SectorFormat::Mode1PW:
    case SectorFormat::Mode2PW:
      std::memcpy(rec, in, 2448);
      subGiven = true;
      break;
  }
  if (!subGiven) MakeSubchannel(sub, lba, rec + 2352);
}

}  // namespace detail

using detail::EncodeCd;
using detail::GapFormat;
using detail::SubInfo;

namespace {

bool IsMode2(TrackMode m) { return m != TrackMode::Audio && m != TrackMode::Mode1; }

bool FormatFitsTrack(SectorFormat f, TrackMode m) {
  TrackMode fm = TrackModeOfFormat(f);
  if (fm == m) return true;
  return IsMode2(fm) && IsMode2(m);
}

// Sector layout of a stored raw sector.
enum class RawKind { Audio, Mode1, Form1, Form2, Formless, Other };

RawKind KindOf(const uint8_t* raw, TrackMode trackMode) {
  if (trackMode == TrackMode::Audio) return RawKind::Audio;
  static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  if (std::memcmp(raw, sync, 12) != 0) return RawKind::Other;
  if (raw[15] == 1) return RawKind::Mode1;
  if (raw[15] != 2) return RawKind::Other;
  if (trackMode == TrackMode::Mode2) return RawKind::Formless;
  return (raw[18] & 0x20) ? RawKind::Form2 : RawKind::Form1;
}

// Copies the part of a stored record that format f asks for. False: the sector's mode cannot
// give it.
bool ExtractCd(const uint8_t* rec, TrackMode trackMode, SectorFormat f, uint8_t* out) {
  RawKind k = KindOf(rec, trackMode);
  auto copy = [&](size_t from, size_t n) {
    std::memcpy(out, rec + from, n);
    return true;
  };
  auto pq = [&]() {
    std::memcpy(out, rec, 2352);
    uint8_t* q = out + 2352;
    bool p = false;
    codec::SplitRawSubchannel(rec + 2352, q, &p);
    q[12] = q[13] = q[14] = 0;
    q[15] = p ? 0x80 : 0;
    return true;
  };
  switch (f) {
    case SectorFormat::Mode1:
    case SectorFormat::XaForm1:
      if (k == RawKind::Mode1) return copy(16, 2048);
      if (k == RawKind::Form1) return copy(24, 2048);
      return false;
    case SectorFormat::Mode1Header: return k == RawKind::Mode1 && copy(12, 2052);
    case SectorFormat::Mode1EccEdc: return k == RawKind::Mode1 && copy(16, 2336);
    case SectorFormat::Mode1HeaderEccEdc: return k == RawKind::Mode1 && copy(12, 2340);
    case SectorFormat::XaForm1Subheader: return k == RawKind::Form1 && copy(16, 2056);
    case SectorFormat::XaForm1HeaderSubheader: return k == RawKind::Form1 && copy(12, 2060);
    case SectorFormat::XaForm1SubheaderEccEdc: return k == RawKind::Form1 && copy(16, 2336);
    case SectorFormat::XaForm1HeaderSubheaderEccEdc: return k == RawKind::Form1 && copy(12, 2340);
    case SectorFormat::XaForm2: return k == RawKind::Form2 && copy(24, 2324);
    case SectorFormat::XaForm2Spare: return k == RawKind::Form2 && copy(24, 2328);
    case SectorFormat::XaForm2SubheaderSpare: return k == RawKind::Form2 && copy(16, 2336);
    case SectorFormat::XaForm2HeaderSubheaderSpare: return k == RawKind::Form2 && copy(12, 2340);
    case SectorFormat::Mode2Mixed:
    case SectorFormat::Mode2:
      return (k == RawKind::Form1 || k == RawKind::Form2 || k == RawKind::Formless) && copy(16, 2336);
    case SectorFormat::Mode2Header:
      return (k == RawKind::Form1 || k == RawKind::Form2 || k == RawKind::Formless) && copy(12, 2340);
    case SectorFormat::Mode1Raw:
    case SectorFormat::Audio:
    case SectorFormat::Mode2Raw:
      return copy(0, 2352);
    case SectorFormat::AudioPQ:
    case SectorFormat::Mode1PQ:
    case SectorFormat::Mode2PQ:
      return pq();
    case SectorFormat::AudioPW:
    case SectorFormat::AudioPWRaw:
    case SectorFormat::Mode1PW:
    case SectorFormat::Mode2PW:
      return copy(0, 2448);
  }
  return false;
}

// --- Files of a drive -------------------------------------------------------------------------

// Changes in the drive folders, as the kernel reports them: one inotify instance for the process,
// a watch on each drive's folder and on its medium folder. A drive looks at its files again only
// after an event in one of its folders, so a call costs one read of the instance (which says
// "nothing") while nothing changed, instead of looking at two files. An event is queued before
// the rename that causes it returns, so a change another process made before this call is never
// missed. Without an instance (none left for the user) every call looks, as without the watch.
class FolderEvents {
 public:
  struct Watched {
    std::shared_ptr<std::atomic<bool>> raised;   // set by every event in the drive's folders
    uint64_t generation = 0;
  };

  static FolderEvents& Instance() {
    static FolderEvents* events = [] {
      auto* e = new FolderEvents;   // never destroyed: drives may be used until the very end
      pthread_atfork([] { Instance().FLock.lock(); }, [] { Instance().FLock.unlock(); },
                     [] { Instance().AfterFork(); });
      return e;
    }();
    return *events;
  }

  // Whether the drive's files may have changed since the last call that answered true (the first
  // call always does). Watches both folders again before answering true, so a change after the
  // caller's look raises the flag once more.
  bool MayHaveChanged(Watched& w, const std::string& folder, const std::string& mediumFolder) {
    std::lock_guard<std::mutex> g(FLock);
    if (!Ready()) return true;
    Drain();
    if (!w.raised || w.generation != FGeneration) {
      w.raised = std::make_shared<std::atomic<bool>>(true);
      w.generation = FGeneration;
    }
    if (!w.raised->exchange(false)) return false;
    if (!Add(folder, w.raised)) w.raised->store(true);   // not watchable: look every time
    Add(mediumFolder, w.raised);                          // absent until a disc is inserted
    return true;
  }

 private:
  bool Ready() {
    if (FFd >= 0) return true;
    if (FTried) return false;
    FTried = true;
    FFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return FFd >= 0;
  }
  bool Add(const std::string& dir, const std::shared_ptr<std::atomic<bool>>& flag) {
    constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    const int wd = ::inotify_add_watch(FFd, dir.c_str(), kMask);
    if (wd < 0) return false;
    auto& flags = FFlags[wd];
    bool known = false;
    for (auto it = flags.begin(); it != flags.end();) {
      auto f = it->lock();
      if (!f) {
        it = flags.erase(it);
        continue;
      }
      known = known || f == flag;
      ++it;
    }
    if (!known) flags.push_back(flag);
    return true;
  }
  void Raise(std::vector<std::weak_ptr<std::atomic<bool>>>& flags) {
    for (auto& w : flags)
      if (auto f = w.lock()) f->store(true);
  }
  void Drain() {
    alignas(inotify_event) char buf[8192];
    for (;;) {
      const ssize_t n = ::read(FFd, buf, sizeof buf);
      if (n <= 0) return;   // EAGAIN: nothing more
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->mask & IN_Q_OVERFLOW) {
          for (auto& [wd, flags] : FFlags) Raise(flags);
        } else if (auto it = FFlags.find(e->wd); it != FFlags.end()) {
          Raise(it->second);
          if (e->mask & IN_IGNORED) FFlags.erase(it);   // the folder went away with its watch
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }
  // A child process starts without the parent's instance, which it would otherwise share (and
  // read the parent's events from).
  void AfterFork() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
    FTried = false;
    FFlags.clear();
    ++FGeneration;
    FLock.unlock();
  }

  std::mutex FLock;
  int FFd = -1;
  bool FTried = false;
  uint64_t FGeneration = 1;
  std::unordered_map<int, std::vector<std::weak_ptr<std::atomic<bool>>>> FFlags;
};

struct Stamp {
  bool exists = false;
  ino_t ino = 0;
  long long mtimeNs = 0;
  off_t size = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp StampOf(const std::string& path) {
  Stamp s;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    s.exists = true;
    s.ino = st.st_ino;
    s.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    s.size = st.st_size;
  }
  return s;
}

void RemoveTree(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      std::string p = path + "/" + n;
      struct stat st;
      if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RemoveTree(p);
      else ::unlink(p.c_str());
    }
    ::closedir(d);
  }
  ::rmdir(path.c_str());
}

bool ValidLetter(const std::string& l) {
  return l.size() == 1 && l[0] >= 'A' && l[0] <= 'Z';
}

std::string NormLetter(const std::string& l) {
  std::string s = l;
  if (s.size() == 2 && s[1] == ':') s.resize(1);
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

enum class Phase { Idle, SessionStarted, TrackBegun, PregapData, TrackData, DataDone, PostgapData };

struct WriteState {
  bool active = false;
  bool test = false;
  WriteParameters params;
  int speed = 0;
  bool cueSent = false;
  CueSheet cue;
  size_t nextCue = 0;
  int curCue = -1;
  int cur = -1;               // index of the current track in the model
  Phase phase = Phase::Idle;
  int32_t addr = 0;
  int32_t postgapFrom = 0;
  bool autoPregap = false;    // the first track's 150-sector pre-gap is the recorder's
  MediumModel shadow;         // the layout a simulation works on
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Drive

struct Drive::Impl {
  std::mutex lock;
  std::string folder;
  std::string letter;
  DriveType type = DriveType::Reader;
  std::string vendor = "ORV", product, revision = "1.00";
  int slots = 0;                       // a changer's slots (0: not a changer)
  std::string changer;                 // letter of the changer the drive belongs to
  bool trayOpen = false;
  std::vector<Fault> faults;
  std::optional<MediumModel> medium;
  SectorStore store;
  uint64_t changeCount = 0;
  int preventCount = 0;
  Sense lastSense;
  int readSpeed = -1;
  uint32_t shortfall = 0;
  Stamp confStamp, mediumStamp;
  WriteState w;
  int reserveFd = -1;                  // open on the folder while this process holds the reservation
  int trayFd = -1;                     // open on tray.lock while the reservation holds the tray too
  int doorFd = -1;                     // open on tray.lock while removal is prevented (door locked)
  bool removedByFault = false;         // a "removed" fault at a sector was reached by a write or read
  bool savesDeferred = false, savePending = false;   // see EndWriteLocked
  FolderEvents::Watched watched;       // events in the folders since the files were last looked at
  bool confLookDue = false, mediumLookDue = false;   // looks Sync still owes (see there)
  std::array<int8_t, 6> subOffsets{};  // subchannel offsets: PQ data, Mode 2, audio; PW the same
  bool openWriting = true;             // write-once media may grow as one track
  bool packetCrossing = false;         // the file system may write across the drive's packets
  int folderFd = -1;                   // the drive's own folder, held so that a new one is told apart
  bool unplugged = false;              // the drive went (see FolderReplaced): every command fails

  ~Impl() {
    if (folderFd >= 0) ::close(folderFd);
    if (reserveFd >= 0) ::close(reserveFd);
    if (trayFd >= 0) ::close(trayFd);
    if (doorFd >= 0) ::close(doorFd);
  }

  std::string ConfPath() const { return folder + "/drive.conf"; }

  // Whether the drive was taken away (`vdrive remove`): its configuration is gone, or its folder
  // is not the one this drive was opened on (a drive of the same letter added since is another
  // drive; the held descriptor keeps the old folder's inode from being given to the new one).
  bool FolderReplaced() const {
    struct stat now{}, held{};
    if (::stat(ConfPath().c_str(), &now) != 0) return true;
    if (folderFd < 0) return false;
    if (::stat(folder.c_str(), &now) != 0 || ::fstat(folderFd, &held) != 0) return true;
    return now.st_dev != held.st_dev || now.st_ino != held.st_ino;
  }
  // Reads drive.conf again, unless the drive is taken away before or while it is read (what was
  // read may then be nothing, or another drive's): then it is unplugged, and false is returned.
  bool ReloadConfig() {
    try {
      LoadConfig();
    } catch (const std::exception&) {
      if (!FolderReplaced()) throw;
    }
    if (FolderReplaced()) {
      Unplug();
      return false;
    }
    return true;
  }
  // An unplugged drive keeps nothing of its disc and never looks at its folder again: the files
  // there are gone or belong to another drive.
  void Unplug() {
    if (unplugged) return;
    unplugged = true;
    store.Close();
    if (medium) ++changeCount;
    medium.reset();
  }
  // Every command of an unplugged drive fails as an empty drive's does: the medium is not there.
  void CheckPlugged() const {
    if (unplugged) Throw(sense::MediumNotPresent, "the drive was removed");
  }
  // The same look for calls that touch the drive's folder outside a command (door, reservation,
  // shutdown note): never in another drive's folder.
  bool LookPlugged() {
    if (!unplugged && FolderReplaced()) Unplug();
    return !unplugged;
  }
  std::string TrayLockPath() const { return folder + "/tray.lock"; }
  std::string MediumDir() const { return folder + "/medium"; }
  std::string MediumConf() const { return MediumDir() + "/medium.conf"; }

  // --- configuration -----------------------------------------------------------------------
  void SaveConfig() {
    CheckPlugged();
    std::ostringstream o;
    o << "orv-vdrive-drive " << kConfigVersion << "\n";
    o << "letter " << letter << "\n";
    o << "type " << (type == DriveType::Recorder ? "recorder" : "reader") << "\n";
    o << "vendor " << vendor << "\n";
    o << "product " << product << "\n";
    o << "revision " << revision << "\n";
    if (slots > 0) o << "slots " << slots << "\n";
    o << "tray " << (trayOpen ? "open" : "closed") << "\n";
    if (!openWriting) o << "open-writing off\n";
    if (packetCrossing) o << "packet-crossing on\n";
    if (subOffsets != std::array<int8_t, 6>{}) {
      o << "subchannel-offsets";
      for (int8_t v : subOffsets) o << " " << int(v);
      o << "\n";
    }
    for (const auto& f : faults) {
      char buf[96];
      const std::string at = FaultRangeText(f);
      std::snprintf(buf, sizeof buf, "fault %s %s %02X %02X %02X\n", FaultKindName(f.kind).c_str(),
                    at.c_str(), f.sense.key, f.sense.asc, f.sense.ascq);
      o << buf;
    }
    detail::WriteFileAtomic(ConfPath(), o.str());
    confStamp = StampOf(ConfPath());
  }

  // Version 2 names "any" for a fault without a sector; in version 1 files that was -1.
  static constexpr int kConfigVersion = 2;

  // Reads drive.conf whole before taking any of it: a damaged file changes nothing here and keeps
  // failing (its stamp is not taken) until it is mended or rewritten.
  void LoadConfig() {
    const Stamp stamp = StampOf(ConfPath());
    std::string text = detail::ReadWholeFile(ConfPath());
    std::istringstream in(text);
    std::string line;
    int n = 0, version = 0;
    DriveType newType = type;
    std::string newVendor = vendor, newProduct = product, newRevision = revision;
    int newSlots = slots;
    bool newTrayOpen = trayOpen;
    std::array<int8_t, 6> newSubOffsets{};
    bool newOpenWriting = true, newPacketCrossing = false;
    std::vector<Fault> newFaults;
    while (std::getline(in, line)) {
      ++n;
      std::istringstream ls(line);
      std::string key;
      if (!(ls >> key) || key[0] == '#') continue;
      auto fail = [&](const std::string& why) {
        throw ConfigError(ConfPath() + ":" + std::to_string(n) + ": " + why);
      };
      if (version == 0) {
        if (key != "orv-vdrive-drive" || !(ls >> version) || version < 1 || version > kConfigVersion)
          fail("not a drive configuration");
        continue;
      }
      std::string rest;
      std::getline(ls >> std::ws, rest);
      if (key == "type") {
        if (rest == "recorder") newType = DriveType::Recorder;
        else if (rest == "reader") newType = DriveType::Reader;
        else fail("unknown drive type");
      } else if (key == "vendor") {
        newVendor = rest.substr(0, 8);
      } else if (key == "product") {
        newProduct = rest.substr(0, 16);
      } else if (key == "revision") {
        newRevision = rest.substr(0, 4);
      } else if (key == "slots") {
        char* end = nullptr;
        const long v = std::strtol(rest.c_str(), &end, 10);
        if (rest.empty() || *end != 0 || v < 0 || v > 500) fail("bad slot count");
        newSlots = static_cast<int>(v);
      } else if (key == "tray") {
        if (rest != "open" && rest != "closed") fail("bad tray state");
        newTrayOpen = rest == "open";
      } else if (key == "open-writing") {
        if (rest != "on" && rest != "off") fail("bad open-writing setting");
        newOpenWriting = rest == "on";
      } else if (key == "packet-crossing") {
        if (rest != "on" && rest != "off") fail("bad packet-crossing setting");
        newPacketCrossing = rest == "on";
      } else if (key == "subchannel-offsets") {
        std::istringstream vs(rest);
        std::string extra;
        for (int8_t& v : newSubOffsets) {
          int x = 100;
          if (!(vs >> x) || x < -99 || x > 99) fail("bad subchannel offsets");
          v = static_cast<int8_t>(x);
        }
        if (vs >> extra) fail("bad subchannel offsets");
      } else if (key == "fault") {
        std::istringstream fs(rest);
        std::string kind, at, extra;
        unsigned k = 0, a = 0, q = 0;
        fs >> kind >> at >> std::hex >> k >> a >> q;
        const bool complete = !fs.fail() && !(fs >> extra);
        auto fk = FaultKindFromName(kind);
        Fault f;
        if (at != "any") {
          if (version == 1 && at == "-1") {
            // version 1: -1 = any
          } else if (!ParseFaultRange(at, f)) {
            fail("bad fault sector");
          }
        }
        if (!fk || !complete || k > 15 || a > 255 || q > 255 || newFaults.size() >= 64) fail("bad fault");
        f.kind = *fk;
        f.sense = Sense{static_cast<uint8_t>(k), static_cast<uint8_t>(a), static_cast<uint8_t>(q)};
        newFaults.push_back(f);
      }
    }
    if (version == 0) throw ConfigError(ConfPath() + ": empty drive configuration");
    type = newType;
    vendor = newVendor;
    product = newProduct;
    revision = newRevision;
    slots = newSlots;
    trayOpen = newTrayOpen;
    subOffsets = newSubOffsets;
    openWriting = newOpenWriting;
    packetCrossing = newPacketCrossing;
    faults = std::move(newFaults);
    if (!FindFault(FaultKind::Removed)) removedByFault = false;
    confStamp = stamp;
  }

  void LoadMediumFiles() {
    store.Close();
    medium.reset();
    mediumStamp = StampOf(MediumConf());
    if (!mediumStamp.exists) return;
    MediumModel m = detail::Parse(detail::ReadWholeFile(MediumConf()), MediumConf());
    store.Open(MediumDir() + "/sectors.img", m.IsCd());
    // A track left open by a writer that ended without closing it: what reached the sector file
    // was written (tracks are written in order), as a drive knows from its written area.
    if (!m.tracks.empty() && m.tracks.back().open && !m.formatted) {
      TrackRec& t = m.tracks.back();
      int32_t end = std::max(t.writtenEnd, std::min(store.EndLba(), m.identity.lastLeadOutStart));
      t.writtenEnd = end;
      t.end = std::max(t.end, end);
      m.nextArea = std::max(m.nextArea, t.end);
    }
    medium = std::move(m);
  }

  void SaveMedium() {
    if (!medium) return;
    store.Settle();   // the model never claims sectors whose write failed
    detail::WriteFileAtomic(MediumConf(), detail::Serialize(*medium));
    mediumStamp = StampOf(MediumConf());
  }

  // What a disc information request answers for the medium (present, tray open or not).
  DiscInformation Describe() const {
    const MediumModel& m = *medium;
    DiscInformation i;
    i.kind = m.kind;
    i.state = m.state;
    i.finalized = m.finalized;
    i.backgroundFormat = m.backgroundFormat;
    i.erasable = m.identity.erasable;
    i.firstTrack = 1;
    i.tracks = static_cast<int>(m.tracks.size());
    i.sessions = static_cast<int>(m.sessions.size());
    if (m.state == DiscState::Blank) i.lastSessionState = SessionState::Empty;
    else if (m.state == DiscState::Complete) i.lastSessionState = SessionState::Complete;
    else i.lastSessionState = m.SessionOpen() ? SessionState::Incomplete : SessionState::Empty;
    if (m.state != DiscState::Complete) {
      i.nextWritableAddress = m.NextWritable();
      if (w.active && !w.test && w.phase != Phase::Idle) i.nextWritableAddress = w.addr;
    }
    i.freeSectors = m.FreeSectors();
    i.capacity = m.identity.lastLeadOutStart;
    i.leadInStart = m.identity.leadInStart;
    i.lastLeadOutStart = m.identity.lastLeadOutStart;
    i.lastSessionLeadIn = m.sessions.empty() ? m.identity.leadInStart
                                             : (m.IsCd() ? m.nextArea - 4500 : m.nextArea);
    i.mcn = m.mcn;
    i.discType = m.sessions.empty() ? 0 : m.sessions.front().discType;
    i.writable = type == DriveType::Recorder && IsWritable(m.kind) &&
                 (m.formatted || m.state != DiscState::Complete);
    return i;
  }

  // Notices files replaced by another process. Each look is due once per batch of folder events:
  // the settings after any event, the medium's files after any event once no write runs. A look
  // left undone (the medium while a write runs) or failed (a damaged file, which keeps failing
  // until mended) stays due for the next call, without watching the folders again or looking at
  // the settings on every command of the write.
  void Sync() {
    if (unplugged) return;
    if (FolderEvents::Instance().MayHaveChanged(watched, folder, MediumDir())) confLookDue = mediumLookDue = true;
    if (confLookDue) {
      if (FolderReplaced()) {
        Unplug();
        return;
      }
      Stamp c = StampOf(ConfPath());
      if (c.exists && !(c == confStamp)) {
        bool wasOpen = trayOpen;
        if (!ReloadConfig()) return;
        if (wasOpen != trayOpen) ++changeCount;
      }
      confLookDue = false;
    }
    if (mediumLookDue && !w.active) {
      Stamp m = StampOf(MediumConf());
      if (!(m == mediumStamp)) {
        LoadMediumFiles();
        ++changeCount;
      }
      mediumLookDue = false;
    }
  }

  // --- checks ------------------------------------------------------------------------------
  const Fault* FindFault(FaultKind k) const {
    for (const auto& f : faults)
      if (f.kind == k) return &f;
    return nullptr;
  }
  // First fault of kind k hitting [lba, lba + count).
  const Fault* FaultIn(FaultKind k, int32_t lba, uint32_t count) const {
    for (const auto& f : faults)
      if (f.kind == k && (!f.sector || (*f.sector < lba + static_cast<int64_t>(count) &&
                                        static_cast<int64_t>(*f.sector) + std::max(f.count, 1) > lba)))
        return &f;
    return nullptr;
  }
  // The sector a fault hits within a command starting at lba: the first of its range there.
  static int32_t FaultSector(const Fault& f, int32_t lba) { return f.sector ? std::max(*f.sector, lba) : lba; }
  static Sense FaultSense(const Fault& f, Sense def) { return f.sense.Ok() ? def : f.sense; }

  // The medium counts as taken out: by a "removed" fault without a sector, or by one whose
  // sector a write has reached.
  const Fault* RemovedFault() const {
    for (const auto& f : faults)
      if (f.kind == FaultKind::Removed && (!f.sector || removedByFault)) return &f;
    return nullptr;
  }

  // A "cut" fault without a sector: the power is off until the fault is cleared.
  const Fault* StoppedByCut() const {
    for (const auto& f : faults)
      if (f.kind == FaultKind::Cut && !f.sector) return &f;
    return nullptr;
  }
  // The sectors a write of [lba, lba + count) stores before a "cut" fault in it (count: none
  // there). Asked after a hold in the write has let it go, as the faults may have changed.
  uint32_t BeforeCut(int32_t lba, uint32_t count) const {
    const Fault* c = count ? FaultIn(FaultKind::Cut, lba, count) : nullptr;
    return c && c->sector ? static_cast<uint32_t>(FaultSector(*c, lba) - lba) : count;
  }
  // The power goes at sector `at` of a write (whose sectors before it are stored): the cut fault
  // there loses its sector, for every program, and the write fails as the drive stops.
  [[noreturn]] void PowerCut(int32_t lba, uint32_t count, int32_t at) {
    Sense why = sense::NotReadyCauseNotReportable;
    for (auto& f : faults)
      if (&f == FaultIn(FaultKind::Cut, at, 1)) {
        why = FaultSense(f, why);
        f.sector.reset();
        f.count = 1;
        break;
      }
    shortfall = count - static_cast<uint32_t>(at - lba);
    SaveConfig();
    Throw(WithInfo(why, at), "the power went during the write");
  }

  void CheckReady() const {
    CheckPlugged();
    if (const Fault* f = FindFault(FaultKind::NotReady))
      Throw(FaultSense(*f, sense::NotReadyCauseNotReportable));
    if (const Fault* f = StoppedByCut()) Throw(FaultSense(*f, sense::NotReadyCauseNotReportable));
    if (const Fault* f = RemovedFault()) Throw(FaultSense(*f, sense::MediumNotPresent));
    if (trayOpen) Throw(sense::MediumNotPresentTrayOpen);
    if (!medium) Throw(sense::MediumNotPresent);
  }
  // Commands that change the medium (writing, erasing, formatting): refused while another
  // program holds the reservation (this process may always act on a drive it has reserved).
  void CheckNotReservedElsewhere() const {
    if (reserveFd >= 0) return;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;   // a missing folder fails the command on its own
    const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    if (!free) throw DriveInUse(letter);
  }
  // Commands of the tray (eject, load, insert, changer moves): refused while another program's
  // reservation holds the tray; one that left it to the user lets them through.
  void CheckTrayNotHeldElsewhere() const {
    if (reserveFd >= 0 || doorFd >= 0) return;   // held here: this process's own rules apply
    const int fd = ::open(TrayLockPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;   // nobody ever held the tray
    const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    if (!free) throw DriveInUse(letter);
  }
  void RequireRecorder() const {
    if (type != DriveType::Recorder) Throw(sense::InvalidCommandOperation, "not a recorder");
  }
  // Commands that change the medium outside a write (erase, format, finalize, random writes):
  // refused on a reader, under another program's reservation, without a ready medium and while a
  // write is in progress.
  void CheckFreeToChangeMedium() const {
    RequireRecorder();
    CheckNotReservedElsewhere();
    CheckReady();
    if (w.active) Throw(sense::NotReadyLongWrite);
  }
  void RequireWriting() const {
    if (!w.active) Throw(sense::CommandSequenceError, "no write in progress");
  }
  // A write in progress at the given step; anything else is a command out of sequence.
  void RequirePhase(Phase phase, const char* outOfOrder) const {
    RequireWriting();
    if (w.phase != phase) Throw(sense::CommandSequenceError, outOfOrder);
  }
  // The next cue track begins (its pre-gap or its data): opens it when the previous one is done.
  void EnterTrack(const char* outOfOrder) {
    RequireWriting();
    CheckReady();
    if (w.phase == Phase::SessionStarted || w.phase == Phase::DataDone) BeginCueTrack();
    if (w.phase != Phase::TrackBegun) Throw(sense::CommandSequenceError, outOfOrder);
  }
  MediumModel& WM() { return w.test ? w.shadow : *medium; }

  // --- reading -----------------------------------------------------------------------------
  const TrackRec& ReadableTrack(const MediumModel& m, int32_t lba) const {
    const TrackRec* t = m.TrackAt(lba);
    if (!t) Throw(WithInfo(sense::LbaOutOfRange, lba));
    if (lba >= t->writtenEnd || t->InLink(lba)) Throw(WithInfo(sense::UnrecoveredReadError, lba));
    return *t;
  }

  // What a read of the sectors checks before it reads (throws as the read fails), faults included.
  void CheckReadable(int32_t lba, uint32_t count, SectorFormat f) const {
    const MediumModel& m = *medium;
    if (!m.IsCd()) {
      if (f != SectorFormat::Mode1 && f != SectorFormat::XaForm1)
        Throw(sense::InvalidFieldInCdb, "a DVD has 2048-byte sectors only");
    }
    // A range inside one track's written sectors is checked at once; otherwise sector by sector,
    // which names the first sector that cannot be read.
    const TrackRec* t0 = m.TrackAt(lba);
    if (!t0 || static_cast<int64_t>(lba) + count > std::min(t0->writtenEnd, t0->end) || t0->LinkWithin(lba, count))
      for (uint32_t i = 0; i < count; ++i) ReadableTrack(m, lba + static_cast<int32_t>(i));
    if (FaultIn(FaultKind::Slow, lba, count))
      std::this_thread::sleep_for(std::chrono::milliseconds(kSlowReadMs));
    if (const Fault* fl = FaultIn(FaultKind::ReadError, lba, count))
      Throw(WithInfo(FaultSense(*fl, sense::UnrecoveredReadError), FaultSector(*fl, lba)));
  }

  // A read that delivered the sector of a "removed" fault: the disc is taken out after it.
  void NoteRemovedByRead(int32_t lba, uint32_t count) {
    if (const Fault* r = FaultIn(FaultKind::Removed, lba, count); r && r->sector) removedByFault = true;
  }

  void ReadRecords(int32_t lba, uint32_t count, SectorFormat f, uint8_t* out) {
    const MediumModel& m = *medium;
    const uint32_t size = SectorFormatSize(f);
    CheckReadable(lba, count, f);
    if (!m.IsCd()) {
      store.Read(lba, count, out);   // a DVD stores the 2048 user bytes as they are read
      return;
    }
    const uint32_t rec = store.RecordSize();
    const uint32_t chunk = 64;
    std::vector<uint8_t> buf(static_cast<size_t>(std::min(count, chunk)) * rec);
    for (uint32_t done = 0; done < count;) {
      uint32_t n = std::min(chunk, count - done);
      int32_t at = lba + static_cast<int32_t>(done);
      store.Read(at, n, buf.data());
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t* r = buf.data() + static_cast<size_t>(i) * rec;
        uint8_t* o = out + static_cast<size_t>(done + i) * size;
        int32_t s = at + static_cast<int32_t>(i);
        if (!m.IsCd()) {
          std::memcpy(o, r, 2048);
          continue;
        }
        const TrackRec& t = *m.TrackAt(s);
        if (m.formatted && r[1] != 0xFF) SynthesizeGap(m, t, s, r);  // never-written packet
        if (!ExtractCd(r, t.mode, f, o)) Throw(WithInfo(sense::IllegalModeForThisTrack, s));
      }
      done += n;
    }
  }

  // --- writing -----------------------------------------------------------------------------
  SubInfo SubFor(const MediumModel& m, const TrackRec& t, int32_t lba, bool pregap) const {
    SubInfo s;
    s.track = t.number;
    s.control = t.control;
    s.start = t.start;
    s.audio = t.mode == TrackMode::Audio;
    s.isrc = &t.isrc;
    s.mcn = w.active && w.cueSent && !w.cue.mcn.empty() ? &w.cue.mcn : &m.mcn;
    if (pregap || lba < t.start) {
      s.index = 0;
    } else {
      s.index = 1;
      for (int32_t x : t.indexes)
        if (lba >= x) ++s.index;
    }
    return s;
  }

  void SynthesizeGap(const MediumModel& m, const TrackRec& t, int32_t lba, uint8_t* rec) const {
    static const uint8_t zero[2448] = {};
    EncodeCd(GapFormat(t.mode), zero, lba, SubFor(m, t, lba, false), rec);
  }

  // Stores `count` host sectors (or generated ones when data is null) at w.addr for the current
  // track; applies write faults. Advances w.addr.
  void PutSectors(SectorFormat f, const uint8_t* data, uint32_t count, bool pregap) {
    MediumModel& m = WM();
    TrackRec& t = m.tracks[static_cast<size_t>(w.cur)];
    const int32_t lba = w.addr;
    uint32_t good = count;
    const Fault* hit = nullptr;
    Sense hitSense;
    // Past the end of the medium the sectors that still fit are written and the write fails at
    // the first one that does not, as a drive does (the capacity test measures with this).
    bool full = false;
    if (static_cast<int64_t>(lba) + count > m.identity.lastLeadOutStart && m.identity.lastLeadOutStart > 0) {
      full = true;
      good = static_cast<uint32_t>(std::max<int64_t>(0, static_cast<int64_t>(m.identity.lastLeadOutStart) - lba));
    }
    // Faults inside the part that fits count first.
    const uint32_t span = good;
    if (const Fault* f = span == 0 ? nullptr : FaultIn(FaultKind::WriteError, lba, span)) {
      hit = f;
      hitSense = FaultSense(*f, sense::WriteError);
    } else if (const Fault* r = span == 0 ? nullptr : FaultIn(FaultKind::Removed, lba, span); r && r->sector) {
      hit = r;
      hitSense = FaultSense(*r, sense::MediumNotPresent);
    } else if (const Fault* u = span == 0 ? nullptr : FaultIn(FaultKind::Underrun, lba, span)) {
      if (!w.params.underrunProtection) {
        hit = u;
        hitSense = FaultSense(*u, sense::LossOfStreaming);
      }
    }
    int32_t failAt = lba;
    if (hit) {
      failAt = FaultSector(*hit, lba);
      good = static_cast<uint32_t>(failAt - lba);
    }
    if (!hit && span > 0 && FaultIn(FaultKind::Hold, lba, span)) HoldWrite(lba, span);
    const uint32_t beforeCut = BeforeCut(lba, good);
    const bool cut = beforeCut < good;
    if (cut) good = beforeCut;
    const uint32_t inSize = SectorFormatSize(f);
    const uint32_t chunk = 64;
    try {
      if (m.IsCd()) {
        // The records are made where the store gathers them; a simulation makes them and drops them.
        std::vector<uint8_t> dropped(w.test ? static_cast<size_t>(std::min(good, chunk)) * 2448 : 0);
        static const uint8_t zero[2448] = {};
        for (uint32_t done = 0; done < good;) {
          uint32_t n = std::min(chunk, good - done);
          uint8_t* recs = w.test ? dropped.data() : store.Gather(lba + static_cast<int32_t>(done), n);
          for (uint32_t i = 0; i < n; ++i) {
            int32_t s = lba + static_cast<int32_t>(done + i);
            const uint8_t* in = data ? data + static_cast<size_t>(done + i) * inSize : zero;
            uint8_t* rec = recs + static_cast<size_t>(i) * 2448;
            if (data && i + 1 < n) {
              // The next sector's data was written by the data reader on another core a ring ago:
              // it is asked for while this one is encoded, so that its copy into the record does
              // not stall on it. (Asking for the next record's lines too made the store's copies
              // of the records slower.)
              const uint8_t* next = in + inSize;
              for (uint32_t k = 0; k < inSize; k += 64) __builtin_prefetch(next + k, 0, 3);
            }
            EncodeCd(f, in, s, SubFor(m, t, s, pregap), rec);
          }
          if (!w.test) store.Gathered();
          done += n;
        }
      } else if (!w.test && good > 0) {
        if (data) {
          store.WriteBehind(lba, good, data);
        } else {
          std::vector<uint8_t> z(static_cast<size_t>(good) * 2048);
          store.Write(lba, good, z.data());
        }
      }
    } catch (const DriveError& e) {
      // The sector file failed, now or in the write before this one: nothing from the failed
      // sector on is written.
      const int32_t failed = e.sense().infoValid ? e.sense().info : lba;
      const uint32_t written = static_cast<uint32_t>(std::clamp<int64_t>(int64_t(failed) - lba, 0, good));
      w.addr = lba + static_cast<int32_t>(written);
      t.writtenEnd = std::max(t.writtenEnd, w.addr);
      t.end = std::max(t.end, w.addr);
      shortfall = count - written;
      throw;
    }
    w.addr = lba + static_cast<int32_t>(good);
    t.writtenEnd = std::max(t.writtenEnd, w.addr);
    t.end = std::max(t.end, w.addr);
    if (cut) PowerCut(lba, count, w.addr);
    if (hit) {
      shortfall = count - good;
      if (hit->kind == FaultKind::Removed) removedByFault = true;
      Throw(WithInfo(hitSense, failAt));
    }
    if (full) {
      shortfall = count - good;
      Throw(WithInfo(sense::EndOfUserAreaEncountered, w.addr), "the medium is full");
    }
  }

  // A "hold" fault: the write waits, announced by the file "held", until the fault is cleared in
  // drive.conf (by any process) or the bound has passed.
  void HoldWrite(int32_t lba, uint32_t count) {
    const std::string marker = folder + "/held";
    detail::WriteFileAtomic(marker, std::to_string(FaultSector(*FaultIn(FaultKind::Hold, lba, count), lba)) + " " +
                                        std::to_string(lba) + " " + std::to_string(lba + static_cast<int64_t>(count)) + "\n");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    try {
      while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (FolderReplaced()) {
          Unplug();
          CheckPlugged();
        }
        Stamp c = StampOf(ConfPath());
        if (!(c == confStamp) && !ReloadConfig()) CheckPlugged();
        if (!FaultIn(FaultKind::Hold, lba, count)) break;
      }
    } catch (...) {
      ::unlink(marker.c_str());
      throw;
    }
    ::unlink(marker.c_str());
  }

  void SaveIfReal() {
    if (w.test) return;
    if (savesDeferred) savePending = true;
    else SaveMedium();
  }

  void BeginCueTrack() {
    if (w.phase == Phase::DataDone) FinalizeTrack();
    if (w.phase != Phase::SessionStarted) Throw(sense::CommandSequenceError, "a track is in progress");
    if (w.nextCue >= w.cue.tracks.size()) Throw(sense::CommandSequenceError, "no further track in the cue sheet");
    const CueTrack& ct = w.cue.tracks[w.nextCue];
    MediumModel& m = WM();
    TrackRec t;
    t.number = ct.number;
    t.session = m.sessions.back().number;
    t.mode = m.IsCd() ? TrackModeOfFormat(ct.format) : TrackMode::Mode1;
    t.control = ct.control & 0x0F;
    t.isrc = ct.isrc;
    t.raw = w.params.method == WriteMethod::Raw;
    t.open = true;
    t.pregapStart = w.addr;
    bool recorderPregap = m.IsCd() && (w.params.method == WriteMethod::TrackAtOnce ||
                                       (w.autoPregap && w.nextCue == 0));
    if (recorderPregap) t.pregapStart = w.addr - 150;
    t.start = w.addr + ct.pregap;
    t.end = w.addr;
    t.writtenEnd = w.addr;
    m.tracks.push_back(t);
    if (m.state == DiscState::Blank) m.state = DiscState::Appendable;
    w.cur = static_cast<int>(m.tracks.size()) - 1;
    w.curCue = static_cast<int>(w.nextCue++);
    w.phase = Phase::TrackBegun;
    if (recorderPregap) {
      // The 150 sectors before the address were left for this pre-gap; write them now.
      int32_t keep = w.addr;
      w.addr -= 150;
      m.tracks.back().writtenEnd = w.addr;
      PutSectors(GapFormat(t.mode), nullptr, 150, true);
      w.addr = keep;
    }
    SaveIfReal();
  }

  void FinalizeTrack() {
    MediumModel& m = WM();
    TrackRec& t = m.tracks[static_cast<size_t>(w.cur)];
    if (m.IsCd() && w.params.method == WriteMethod::TrackAtOnce && t.mode != TrackMode::Audio) {
      t.runOut = 2;  // run-out blocks of a track-at-once data track
      w.addr += 2;
    }
    t.end = w.addr;
    t.open = false;
    m.nextArea = w.addr;
    // Track-at-once: the next track's data goes after the 150-sector pre-gap the recorder
    // writes when that track begins.
    if (m.IsCd() && w.params.method == WriteMethod::TrackAtOnce) w.addr += 150;
    w.phase = Phase::SessionStarted;
    SaveIfReal();
  }

  void CloseSessionLocked(bool closeDisc) {
    RequireWriting();
    if (w.phase == Phase::DataDone) FinalizeTrack();
    // Track-at-once: a session left open by an earlier write can be closed without a cue sheet.
    bool closeEarlier = w.phase == Phase::Idle && w.params.method == WriteMethod::TrackAtOnce && WM().SessionOpen();
    if (w.phase != Phase::SessionStarted && !closeEarlier)
      Throw(sense::CommandSequenceError, "a track is in progress");
    MediumModel& m = WM();
    if (m.sessions.empty() || m.sessions.back().closed || m.tracks.empty() ||
        m.tracks.back().session != m.sessions.back().number)
      Throw(sense::EmptyOrPartiallyWrittenReservedTrack, "the session has no track");
    if (w.params.method != WriteMethod::TrackAtOnce && w.nextCue < w.cue.tracks.size())
      Throw(sense::CommandSequenceError, "tracks of the cue sheet were not written");
    int closedBefore = 0;
    for (const auto& x : m.sessions) closedBefore += x.closed ? 1 : 0;
    // The lead-out (CD: 6,750 sectors after the first session, 2,250 after later ones; DVD: the
    // border) is written now: a write fault inside it fails the closing.
    const int32_t leadOut = m.tracks.back().end;
    const int32_t leadOutLength = m.IsCd() ? (closedBefore == 0 ? 6750 : 2250)
                                           : detail::SessionOverhead(m.kind, closedBefore + 1);
    if (const Fault* f = FaultIn(FaultKind::WriteError, leadOut, static_cast<uint32_t>(leadOutLength)))
      Throw(WithInfo(FaultSense(*f, sense::WriteError), FaultSector(*f, leadOut)), "lead-out");
    SessionRec& s = m.sessions.back();
    s.closed = true;
    s.leadOutStart = leadOut;
    if (w.cueSent) {
      s.discType = w.cue.discType;
      if (m.mcn.empty()) m.mcn = w.cue.mcn;
      if (s.number == 1 && !w.cue.cdTextPacks.empty()) m.cdText = w.cue.cdTextPacks;
    }
    int closed = 0;
    for (const auto& x : m.sessions) closed += x.closed ? 1 : 0;
    m.nextArea = s.leadOutStart + detail::SessionOverhead(m.kind, closed);
    bool fits = m.NextWritable() + 300 < m.identity.lastLeadOutStart && closed < 99 &&
                m.tracks.size() < 99;
    m.state = (!closeDisc && fits) ? DiscState::Appendable : DiscState::Complete;
    w.phase = Phase::Idle;
    w.cueSent = false;
    SaveIfReal();
  }

  // --- incremental recording ------------------------------------------------------------
  void RequireIncremental() {
    RequireRecorder();
    CheckNotReservedElsewhere();
    CheckReady();
    if (w.active) Throw(sense::NotReadyLongWrite, "a write is in progress");
    const MediumModel& m = *medium;
    if (!IsWritable(m.kind) || m.formatted)
      Throw(sense::CannotWriteIncompatibleFormat, "the disc cannot be recorded incrementally");
    if (m.state == DiscState::Complete) Throw(sense::InvalidAddressForWrite, "the disc is closed");
  }

  // Records `count` blocks of a packet track from `lba` (zero blocks when data is null) up to a
  // write fault; returns how many were stored and sets *hit to the fault that stopped them.
  uint32_t PutPackets(TrackRec& t, int32_t lba, const uint8_t* data, uint32_t count, const Fault** hit) {
    MediumModel& m = *medium;
    uint32_t good = count;
    *hit = FaultIn(FaultKind::WriteError, lba, count);
    if (!*hit) {
      const Fault* r = FaultIn(FaultKind::Removed, lba, count);
      if (r && r->sector) *hit = r;
    }
    if (*hit) good = static_cast<uint32_t>(FaultSector(**hit, lba) - lba);
    if (!*hit && count > 0 && FaultIn(FaultKind::Hold, lba, count)) HoldWrite(lba, count);
    if (const uint32_t beforeCut = BeforeCut(lba, good); beforeCut < good) {
      good = beforeCut;
      *hit = FaultIn(FaultKind::Cut, lba + static_cast<int32_t>(good), 1);
    }
    static const uint8_t zero[2448] = {};
    if (m.IsCd()) {
      const SectorFormat f = t.mode == TrackMode::Mode1 ? SectorFormat::Mode1 : SectorFormat::XaForm1;
      for (uint32_t done = 0; done < good;) {
        const uint32_t n = std::min<uint32_t>(64, good - done);
        uint8_t* recs = store.Gather(lba + static_cast<int32_t>(done), n);
        for (uint32_t i = 0; i < n; ++i) {
          const int32_t s = lba + static_cast<int32_t>(done + i);
          const uint8_t* in = data ? data + static_cast<size_t>(done + i) * 2048 : zero;
          EncodeCd(f, in, s, SubFor(m, t, s, false), recs + static_cast<size_t>(i) * 2448);
        }
        store.Gathered();
        done += n;
      }
    } else if (good > 0) {
      if (data) {
        store.Write(lba, good, data);
      } else {
        std::vector<uint8_t> z(static_cast<size_t>(std::min<uint32_t>(good, 256)) * 2048);
        for (uint32_t done = 0; done < good;) {
          const uint32_t n = std::min<uint32_t>(256, good - done);
          store.Write(lba + static_cast<int32_t>(done), n, z.data());
          done += n;
        }
      }
    }
    return good;
  }

  // A new track where the invisible track begins: reserved with `length` data sectors, or an
  // incomplete one (length 0) that grows as it is written. CD: its pre-gap is recorded now.
  TrackRec& OpenPacketTrack(int32_t length) {
    MediumModel& m = *medium;
    if (!m.SessionOpen()) {
      SessionRec s;
      s.number = static_cast<int>(m.sessions.size()) + 1;
      s.discType = m.IsCd() ? 0x20 : 0;
      m.sessions.push_back(s);
    }
    TrackRec t;
    t.number = m.tracks.empty() ? 1 : m.tracks.back().number + 1;
    t.session = m.sessions.back().number;
    t.mode = m.IsCd() ? TrackMode::Mode2Form1 : TrackMode::Mode1;
    t.control = control::Data;
    t.open = true;
    t.start = m.NextWritable();
    t.pregapStart = m.IsCd() ? t.start - 150 : t.start;
    t.writtenEnd = t.pregapStart;
    t.end = t.start;
    if (length > 0) {
      t.reserved = true;
      t.runOut = m.IsCd() ? 2 : 0;
      t.end = t.start + length + t.runOut;
    }
    m.tracks.push_back(t);
    if (m.state == DiscState::Blank) m.state = DiscState::Appendable;
    TrackRec& r = m.tracks.back();
    if (m.IsCd()) {
      static const uint8_t zero[2448] = {};
      uint8_t* recs = nullptr;
      for (int32_t done = 0; done < 150;) {
        const uint32_t n = static_cast<uint32_t>(std::min<int32_t>(64, 150 - done));
        recs = store.Gather(r.pregapStart + done, n);
        for (uint32_t i = 0; i < n; ++i) {
          const int32_t s = r.pregapStart + done + static_cast<int32_t>(i);
          EncodeCd(GapFormat(r.mode), zero, s, SubFor(m, r, s, true), recs + static_cast<size_t>(i) * 2448);
        }
        store.Gathered();
        done += static_cast<int32_t>(n);
      }
    }
    r.writtenEnd = r.start;
    // Where the following track goes: after a reservation, or after what the open track has.
    m.nextArea = r.reserved ? r.end : r.start + (m.IsCd() ? 2 : 0);
    return r;
  }

  // Closes an open packet track (a reserved one is filled up with zero blocks first).
  void ClosePacketTrack(TrackRec& t) {
    MediumModel& m = *medium;
    if (t.reserved) {
      const int32_t dataEnd = t.end - t.runOut;
      if (t.writtenEnd < dataEnd) {
        const Fault* hit = nullptr;
        const uint32_t want = static_cast<uint32_t>(dataEnd - t.writtenEnd);
        const uint32_t good = PutPackets(t, t.writtenEnd, nullptr, want, &hit);
        t.writtenEnd += static_cast<int32_t>(good);
        if (hit) {
          SaveMedium();
          Throw(WithInfo(FaultSense(*hit, sense::WriteError), t.writtenEnd), "closing the track");
        }
      }
      t.reserved = false;
    } else {
      if (m.IsCd()) t.runOut = 2;
      t.end = t.writtenEnd + t.runOut;
    }
    // The run-out of the closed track takes the place of a link still owed.
    t.packetOpen = false;
    t.linkPending = 0;
    t.open = false;
    if (&t == &m.tracks.back()) m.nextArea = t.end;
  }

  // Runs `steps` of the end of a write without saving the medium after each: the caller saves it
  // once they are done (EndWriteLocked, after the flush). Each save is a safe save with its own
  // flushes, which on a disk cost more than the last megabytes of the track. When a step fails,
  // what the steps before it changed is saved before the failure goes on, as it was saved before.
  template <class F>
  void DeferringSaves(F&& steps) {
    const bool outer = savesDeferred;
    savesDeferred = true;
    try {
      steps();
    } catch (...) {
      savesDeferred = outer;
      if (!outer && std::exchange(savePending, false)) SaveMedium();
      throw;
    }
    savesDeferred = outer;
  }

  // Ends the write; `cancel` leaves an unfinished track as it is.
  void EndWriteLocked(bool cancel) {
    if (!w.active) return;
    std::exception_ptr failed;
    DeferringSaves([&] {
      if (w.phase == Phase::DataDone || (cancel && w.phase != Phase::Idle && w.phase != Phase::SessionStarted &&
                                         w.params.method == WriteMethod::TrackAtOnce)) {
        FinalizeTrack();
      }
      if (!cancel && w.params.method != WriteMethod::TrackAtOnce && w.phase == Phase::SessionStarted &&
          w.cueSent && w.nextCue == w.cue.tracks.size() && WM().SessionOpen()) {
        // A session-at-once recorder writes the lead-out after the last track by itself.
        CloseSessionLocked(!w.cue.openNextSession);
      }
    });
    if (!w.test) {
      if (w.cur >= 0 && w.phase != Phase::Idle && w.phase != Phase::SessionStarted) {
        // Interrupted inside a track: its end stays what was written.
        MediumModel& m = *medium;
        m.nextArea = std::max(m.nextArea, m.tracks[static_cast<size_t>(w.cur)].writtenEnd);
      }
      // The write ends whatever the flush says; its failure is the command's.
      try {
        store.Flush();
      } catch (...) {
        failed = std::current_exception();
      }
      savePending = false;   // this save covers the deferred ones
      SaveMedium();
    }
    w = WriteState();
    if (failed) std::rethrow_exception(failed);
  }
};

Drive::Drive(std::unique_ptr<Impl> impl) : FImpl(std::move(impl)) {}
Drive::~Drive() = default;

namespace {
// Runs a drive command under its lock, after noticing outside changes, keeping its sense.
template <class F>
auto Run(Drive::Impl& d, F&& f) -> decltype(f()) {
  std::lock_guard<std::mutex> g(d.lock);
  try {
    d.Sync();
    d.CheckPlugged();
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      d.lastSense = sense::NoSense;
    } else {
      auto r = f();
      d.lastSense = sense::NoSense;
      return r;
    }
  } catch (const DriveError& e) {
    d.lastSense = e.sense();
    throw;
  }
}
}  // namespace

DeviceInformation Drive::Info() const {
  std::lock_guard<std::mutex> g(FImpl->lock);
  DeviceInformation i;
  i.letter = FImpl->letter;
  i.type = FImpl->type;
  i.vendor = FImpl->vendor;
  i.product = FImpl->product;
  i.revision = FImpl->revision;
  if (FImpl->slots > 0) {
    i.changer = FImpl->letter;
    i.changerElement = 0x0200;
  }
  return i;
}

namespace {
Capabilities CapabilitiesOf(DriveType type) {
  Capabilities c;
  c.bufferSize = 2 * 1024 * 1024;
  c.cdReadSpeeds = {4, 8, 16, 24, 32, 40, 48};
  c.dvdReadSpeeds = {2, 4, 8, 12, 16};
  if (type == DriveType::Recorder) {
    c.writesCdR = c.writesCdRw = c.writesDvdMinus = c.writesDvdPlus = c.writesDvdRam = true;
    c.testWrite = true;
    c.cdWriteSpeeds = {1, 2, 4, 8, 16, 24, 32, 40, 48};
    c.dvdWriteSpeeds = {1, 2, 4, 8, 16};
    auto mask = [](std::initializer_list<int> l) {
      uint32_t m = 0;
      for (int i : l) m |= 1u << i;
      return m;
    };
    WriteMethodInfo tao{true, true, true, false,
                        mask({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 21}), true};
    WriteMethodInfo sao{true, true, true, true,
                        mask({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 21, 22, 24}),
                        true};
    WriteMethodInfo raw{true, true, true, true, mask({16, 17, 18, 19, 20, 21, 22, 23, 24, 25}), true};
    c.writeMethods[0] = tao;
    c.writeMethods[1] = sao;
    c.writeMethods[2] = sao;
    c.writeMethods[3] = raw;
  }
  return c;
}

// The formats a write method takes, asked for by every write command: from tables made once
// (the capabilities hold vectors, made anew by every call of CapabilitiesOf).
uint32_t WriteFormats(DriveType type, WriteMethod method) {
  static const Capabilities reader = CapabilitiesOf(DriveType::Reader);
  static const Capabilities recorder = CapabilitiesOf(DriveType::Recorder);
  return (type == DriveType::Recorder ? recorder : reader).writeMethods[static_cast<size_t>(method)].formatMask;
}
}  // namespace

Capabilities Drive::GetCapabilities() const {
  std::lock_guard<std::mutex> g(FImpl->lock);
  try {
    FImpl->Sync();
  } catch (const std::exception&) {
  }
  Capabilities c = CapabilitiesOf(FImpl->type);
  for (int i = 0; i < 3; ++i) {
    c.subchannelOffset[i] = FImpl->subOffsets[i];
    c.subchannelOffset96[i] = FImpl->subOffsets[i + 3];
  }
  return c;
}

void Drive::SetSubchannelOffsets(const std::array<int8_t, 3>& pq, const std::array<int8_t, 3>& pw) {
  Impl& d = *FImpl;
  std::lock_guard<std::mutex> g(d.lock);
  d.Sync();
  for (int i = 0; i < 3; ++i) {
    if (pq[i] < -99 || pq[i] > 99 || pw[i] < -99 || pw[i] > 99) throw ConfigError("bad subchannel offset");
    d.subOffsets[i] = pq[i];
    d.subOffsets[i + 3] = pw[i];
  }
  d.SaveConfig();
}

void Drive::SetOpenWriting(bool on) {
  Impl& d = *FImpl;
  std::lock_guard<std::mutex> g(d.lock);
  d.Sync();
  d.openWriting = on;
  d.SaveConfig();
}

bool Drive::OpenWriting() const {
  Impl& d = *FImpl;
  std::lock_guard<std::mutex> g(d.lock);
  d.Sync();
  return d.openWriting;
}

Sense Drive::LastSense() const {
  std::lock_guard<std::mutex> g(FImpl->lock);
  return FImpl->lastSense;
}

bool Drive::IsReady(Sense* why) const {
  std::lock_guard<std::mutex> g(FImpl->lock);
  try {
    FImpl->Sync();
    FImpl->CheckReady();
    if (why) *why = sense::NoSense;
    return true;
  } catch (const DriveError& e) {
    if (why) *why = e.sense();
    return false;
  } catch (const ConfigError&) {
    if (why) *why = sense::NotReadyCauseNotReportable;
    return false;
  }
}

bool Drive::TrayOpen() const {
  std::lock_guard<std::mutex> g(FImpl->lock);
  FImpl->Sync();
  return FImpl->trayOpen;
}

uint64_t Drive::MediaChangeCount() const {
  std::lock_guard<std::mutex> g(FImpl->lock);
  try {
    FImpl->Sync();
  } catch (const std::exception&) {
  }
  return FImpl->changeCount;
}

bool Drive::Unplugged() const {
  std::lock_guard<std::mutex> g(FImpl->lock);
  try {
    FImpl->Sync();
  } catch (const std::exception&) {
    // a damaged configuration is still a drive's
  }
  return FImpl->unplugged;
}

bool Drive::Writing() const {
  std::lock_guard<std::mutex> g(FImpl->lock);
  return FImpl->w.active;
}

void Drive::Eject() {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.CheckTrayNotHeldElsewhere();
    if (d.w.active) Throw(sense::NotReadyLongWrite);
    if (d.preventCount > 0) Throw(sense::MediumRemovalPrevented);
    if (d.trayOpen) return;
    d.trayOpen = true;
    ++d.changeCount;
    d.SaveConfig();
    // A background format stops when its disc leaves; the disc tells it was stopped.
    if (d.medium && d.medium->backgroundFormat == 2) {
      d.medium->backgroundFormat = 1;
      d.SaveMedium();
    }
  });
}

// One byte appended per press: the count is the file's size, read by any process.
void Drive::PressEjectButton() {
  const std::string path = FImpl->folder + "/eject-button";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char press = 'p';
  [[maybe_unused]] const ssize_t n = ::write(fd, &press, 1);
  ::close(fd);
}

uint64_t Drive::EjectButtonPresses() const {
  struct stat st{};
  if (::stat((FImpl->folder + "/eject-button").c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

void Drive::TakeShutdownRequest() {
  {
    std::lock_guard<std::mutex> g(FImpl->lock);
    if (!FImpl->LookPlugged()) return;
  }
  const std::string path = FImpl->folder + "/shutdown-requests";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const char request = 's';
    [[maybe_unused]] const ssize_t n = ::write(fd, &request, 1);
    ::close(fd);
  }
  if (Info().type == DriveType::Recorder && IsReady()) SynchronizeCache();
}

uint64_t Drive::ShutdownRequests() const {
  struct stat st{};
  if (::stat((FImpl->folder + "/shutdown-requests").c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

void Drive::LoadTray() {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.CheckTrayNotHeldElsewhere();
    if (!d.trayOpen) return;
    d.trayOpen = false;
    ++d.changeCount;
    d.SaveConfig();
  });
}

void Drive::RemoveMedium() {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.CheckTrayNotHeldElsewhere();
    if (d.w.active) Throw(sense::NotReadyLongWrite);
    if (d.preventCount > 0) Throw(sense::MediumRemovalPrevented);
    d.store.Close();
    d.medium.reset();
    RemoveTree(d.MediumDir());
    d.mediumStamp = StampOf(d.MediumConf());
    d.trayOpen = true;
    ++d.changeCount;
    d.SaveConfig();
  });
}

void Drive::InsertBlank(MediumKind kind, int32_t capacity) {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.CheckTrayNotHeldElsewhere();
    if (!IsWritable(kind)) throw ConfigError("a " + MediumKindName(kind) + " disc cannot be inserted blank");
    if (d.medium) throw ConfigError("drive " + d.letter + " already holds a disc");
    detail::MediumModel blank = detail::MakeBlank(kind);
    if (capacity < 0 || capacity > blank.identity.lastLeadOutStart)
      throw ConfigError("a " + MediumKindName(kind) + " disc holds at most " +
                        std::to_string(blank.identity.lastLeadOutStart) + " sectors");
    if (capacity > 0) blank.identity.lastLeadOutStart = capacity;
    RemoveTree(d.MediumDir());
    orv::paths::EnsureDir(d.MediumDir());
    d.medium = std::move(blank);
    d.store.Open(d.MediumDir() + "/sectors.img", d.medium->IsCd());
    d.SaveMedium();
    d.trayOpen = false;
    ++d.changeCount;
    d.SaveConfig();
  });
}

// What tray.lock holds while a program locks the door of a drive it leaves to the user (empty
// while a job holds the tray with the whole drive).
constexpr char kDoorNote[] = "door\n";
// ... and while that program asks its user at a press of the eject button.
constexpr char kDoorAsksNote[] = "door asks\n";

namespace {
std::mutex gDoorRetryHookLock;
std::function<void()> gDoorRetryHook;

void DoorRetryHook() {
  std::lock_guard<std::mutex> g(gDoorRetryHookLock);
  if (gDoorRetryHook) gDoorRetryHook();
}
}  // namespace

void Drive::SetDoorRetryHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> g(gDoorRetryHookLock);
  gDoorRetryHook = std::move(hook);
}

void Drive::PreventRemoval(bool prevent) {
  Impl& d = *FImpl;
  std::lock_guard<std::mutex> g(d.lock);
  if (prevent) {
    // The locked door holds for other programs too: the tray's flock while removal is prevented
    // (unless a reservation of this process holds the tray already, or another one does).
    if (d.preventCount++ == 0 && d.trayFd < 0 && d.doorFd < 0 && d.LookPlugged()) {
      const int fd = ::open(d.TrayLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      // Another program's look at the tray (an eject asking who holds the door) takes the lock
      // shared for a moment: tried again for a while, so that such a look does not leave the door
      // unheld for good. A reservation elsewhere holds it for as long as it lasts.
      bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      for (int tries = 0; fd >= 0 && !locked && errno == EWOULDBLOCK && tries < 100; ++tries) {
        DoorRetryHook();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      }
      if (fd >= 0 && !locked) {
        ::close(fd);
      } else if (fd >= 0) {
        d.doorFd = fd;
        // Noted in the lock file, for the user's eject to say who holds the door.
        if (::ftruncate(fd, 0) == 0) [[maybe_unused]] const ssize_t n = ::pwrite(fd, kDoorNote, sizeof kDoorNote - 1, 0);
      }
    }
  } else if (d.preventCount > 0 && --d.preventCount == 0 && d.doorFd >= 0) {
    [[maybe_unused]] const int t = ::ftruncate(d.doorFd, 0);
    ::close(d.doorFd);
    d.doorFd = -1;
  }
}

void Drive::NoteDoorAsksUser(bool asks) {
  Impl& d = *FImpl;
  std::lock_guard<std::mutex> g(d.lock);
  if (d.doorFd < 0) return;
  const char* note = asks ? kDoorAsksNote : kDoorNote;
  const size_t length = asks ? sizeof kDoorAsksNote - 1 : sizeof kDoorNote - 1;
  if (::ftruncate(d.doorFd, 0) == 0) [[maybe_unused]] const ssize_t n = ::pwrite(d.doorFd, note, length, 0);
}

Drive::DoorHolder Drive::DoorLockedElsewhere() const {
  Impl& d = *FImpl;
  std::lock_guard<std::mutex> g(d.lock);
  if (d.reserveFd >= 0 || d.doorFd >= 0 || !d.LookPlugged()) return DoorHolder::None;
  const int fd = ::open(d.TrayLockPath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return DoorHolder::None;
  char note[sizeof kDoorAsksNote] = {};
  const ssize_t n = ::pread(fd, note, sizeof note - 1, 0);
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
  ::close(fd);
  if (!held || n <= 0) return DoorHolder::None;
  const std::string said(note, static_cast<size_t>(n));
  if (said == kDoorAsksNote) return DoorHolder::AsksItsUser;
  return said == kDoorNote ? DoorHolder::Program : DoorHolder::None;
}

MediumIdentity Drive::Identity() const {
  Impl& d = *FImpl;
  return Run(d, [&] {
    d.CheckReady();
    return d.medium->identity;
  });
}

DiscInformation Drive::GetDiscInformation() const {
  Impl& d = *FImpl;
  return Run(d, [&] {
    d.CheckReady();
    return d.Describe();
  });
}

bool Drive::HoldsDisc() const {
  std::lock_guard<std::mutex> g(FImpl->lock);
  FImpl->Sync();
  return FImpl->medium.has_value();
}

std::optional<DiscInformation> Drive::DiscInOpenTray() const {
  std::lock_guard<std::mutex> g(FImpl->lock);
  FImpl->Sync();
  if (!FImpl->trayOpen || !FImpl->medium) return std::nullopt;
  return FImpl->Describe();
}

namespace {
TrackInformation ToInfo(const MediumModel& m, const TrackRec& t) {
  TrackInformation i;
  i.number = t.number;
  i.session = t.session;
  i.mode = t.mode;
  i.control = t.control;
  i.state = !t.open ? TrackState::Complete : (t.reserved ? TrackState::Reserved : TrackState::Open);
  // A track whose writing stopped in its pre-gap never reached its index 1: it starts where the
  // writing stopped, and its pre-gap (and indexes) are what was written, not what was planned.
  const bool reachedIndex1 = t.start <= t.end;
  i.start = std::min(t.start, t.end);
  i.length = t.end - i.start;
  i.pregap = i.start > t.pregapStart ? i.start - t.pregapStart : -1;
  i.postgap = t.postgap > 0 ? t.postgap : -1;
  i.runOut = t.runOut;
  if (t.open) {
    i.nextWritable = t.writtenEnd + t.linkPending;
    i.pendingLink = t.linkPending;
    const int32_t limit = t.reserved ? t.end - t.runOut : m.identity.lastLeadOutStart;
    i.freeSectors = std::max<int32_t>(0, limit - i.nextWritable);
  }
  if (m.formatted) i.fixedPacketSize = m.IsCd() ? 32 : 16;
  i.packetWritten = m.formatted || !t.links.empty() || t.linkPending > 0;
  i.isrc = t.isrc;
  i.indexes.push_back({1, i.start});
  int n = 2;
  if (reachedIndex1)
    for (int32_t x : t.indexes) i.indexes.push_back({n++, x});
  i.writtenRaw = t.raw;
  return i;
}
}  // namespace

TrackInformation Drive::GetTrackInformation(int track) const {
  Impl& d = *FImpl;
  return Run(d, [&] {
    d.CheckReady();
    const MediumModel& m = *d.medium;
    for (const auto& t : m.tracks)
      if (t.number == track) return ToInfo(m, t);
    if (track == static_cast<int>(m.tracks.size()) + 1 && m.state != DiscState::Complete) {
      TrackInformation i;
      i.number = track;
      i.session = static_cast<int>(m.sessions.size()) + (m.SessionOpen() ? 0 : 1);
      i.state = TrackState::Invisible;
      i.start = m.NextWritable();
      i.length = m.FreeSectors();
      i.nextWritable = m.NextWritable();
      i.freeSectors = m.FreeSectors();
      i.mode = m.IsCd() ? TrackMode::Mode1 : TrackMode::Mode1;
      return i;
    }
    Throw(sense::InvalidFieldInCdb, "no track " + std::to_string(track));
  });
}

std::vector<TrackInformation> Drive::Tracks() const {
  Impl& d = *FImpl;
  return Run(d, [&] {
    d.CheckReady();
    std::vector<TrackInformation> out;
    for (const auto& t : d.medium->tracks) out.push_back(ToInfo(*d.medium, t));
    return out;
  });
}

std::vector<SessionInformation> Drive::Sessions() const {
  Impl& d = *FImpl;
  return Run(d, [&] {
    d.CheckReady();
    const MediumModel& m = *d.medium;
    std::vector<SessionInformation> out;
    for (const auto& s : m.sessions) {
      SessionInformation i;
      i.number = s.number;
      i.closed = s.closed;
      i.discType = s.discType;
      i.leadOutStart = s.leadOutStart;
      for (const auto& t : m.tracks) {
        if (t.session != s.number) continue;
        if (i.firstTrack == 0) {
          i.firstTrack = t.number;
          i.firstTrackStart = t.start;
        }
        i.lastTrack = t.number;
        if (!s.closed) i.leadOutStart = t.end;
      }
      out.push_back(i);
    }
    return out;
  });
}

Toc Drive::ReadToc() const {
  Impl& d = *FImpl;
  return Run(d, [&] {
    d.CheckReady();
    const MediumModel& m = *d.medium;
    Toc toc;
    for (const auto& s : m.sessions) {
      if (!s.closed && d.type != DriveType::Recorder) continue;
      int32_t leadOut = s.leadOutStart;
      bool any = false;
      uint8_t lastControl = 0;
      for (const auto& t : m.tracks) {
        if (t.session != s.number) continue;
        if (toc.firstTrack == 0) toc.firstTrack = t.number;
        toc.lastTrack = t.number;
        toc.entries.push_back({s.number, t.number, 1, t.control, t.start});
        if (!s.closed) leadOut = t.end;
        lastControl = t.control;
        any = true;
      }
      if (any) toc.entries.push_back({s.number, 0xAA, 1, static_cast<uint8_t>(lastControl & control::Data), leadOut});
    }
    if (toc.entries.empty()) Throw(sense::InvalidFieldInCdb, "the disc has no table of contents");
    return toc;
  });
}

std::vector<uint8_t> Drive::ReadCdText() const {
  Impl& d = *FImpl;
  return Run(d, [&] {
    d.CheckReady();
    return d.medium->cdText;
  });
}

void Drive::ReadSectors(int32_t lba, uint32_t count, SectorFormat format, void* buffer,
                        size_t bufferSize) const {
  ReadSectors(lba, count, format, buffer, bufferSize, nullptr);
}

void Drive::ReadSectors(int32_t lba, uint32_t count, SectorFormat format, void* buffer, size_t bufferSize,
                        uint64_t* changeCount) const {
  Impl& d = *FImpl;
  Run(d, [&] {
    if (changeCount) *changeCount = d.changeCount;
    d.CheckReady();
    uint32_t size = SectorFormatSize(format);
    if (size == 0) Throw(sense::InvalidFieldInCdb, "unknown sector format");
    if (count > 65536 || static_cast<size_t>(count) * size > bufferSize)
      Throw(sense::InvalidFieldInCdb, "buffer too small");
    if (count == 0) return;
    d.ReadRecords(lba, count, format, static_cast<uint8_t*>(buffer));
    d.NoteRemovedByRead(lba, count);
  });
}

bool Drive::MapSectors(int32_t lba, uint32_t count, int* fd, int64_t* offset, uint64_t* changeCount) const {
  Impl& d = *FImpl;
  return Run(d, [&] {
    if (changeCount) *changeCount = d.changeCount;
    d.CheckReady();
    if (count > 65536) Throw(sense::InvalidFieldInCdb, "buffer too small");
    if (count == 0) return false;
    d.CheckReadable(lba, count, SectorFormat::Mode1);
    // A DVD stores the 2048 user bytes as they are read; a CD its raw sectors.
    const bool mapped = !d.medium->IsCd() && d.store.Map(lba, count, fd, offset);
    if (mapped) d.NoteRemovedByRead(lba, count);
    return mapped;
  });
}

void Drive::ReadSubchannel(int32_t lba, uint32_t count, void* buffer, size_t bufferSize) const {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.CheckReady();
    if (!d.medium->IsCd()) Throw(sense::InvalidFieldInCdb, "a DVD has no subchannel");
    if (count > 65536 || static_cast<size_t>(count) * 96 > bufferSize)
      Throw(sense::InvalidFieldInCdb, "buffer too small");
    std::vector<uint8_t> raw(static_cast<size_t>(count) * 2448);
    if (count == 0) return;
    d.ReadRecords(lba, count, SectorFormat::AudioPWRaw, raw.data());
    for (uint32_t i = 0; i < count; ++i)
      std::memcpy(static_cast<uint8_t*>(buffer) + i * 96, raw.data() + i * 2448 + 2352, 96);
  });
}

void Drive::SetReadSpeed(int factor) {
  const Capabilities caps = GetCapabilities();
  int fastest = 0;
  for (const std::vector<int>* speeds : {&caps.cdReadSpeeds, &caps.dvdReadSpeeds})
    for (int s : *speeds) fastest = std::max(fastest, s);
  if (fastest == 0) fastest = 48;
  if (factor > fastest)
    Throw(sense::InvalidFieldInCdb, "read speed " + std::to_string(factor) + "x is above the drive's fastest, " +
                                 std::to_string(fastest) + "x");
  std::lock_guard<std::mutex> g(FImpl->lock);
  FImpl->readSpeed = factor <= 0 ? -1 : factor;
}

int Drive::ReadSpeed() const {
  std::lock_guard<std::mutex> g(FImpl->lock);
  return FImpl->readSpeed;
}

// --- Recording -------------------------------------------------------------------------------

int Drive::BeginWrite(const WriteParameters& p) {
  Impl& d = *FImpl;
  return Run(d, [&] {
    d.RequireRecorder();
    d.CheckNotReservedElsewhere();
    d.CheckReady();
    if (d.w.active) Throw(sense::NotReadyLongWrite, "a write is in progress");
    const MediumModel& m = *d.medium;
    if (!IsWritable(m.kind)) Throw(sense::CannotWriteIncompatibleFormat, "the disc is not recordable");
    if (m.formatted) Throw(sense::CannotWriteIncompatibleFormat, "the disc is formatted for random writing");
    if (m.state == DiscState::Complete) Throw(sense::InvalidAddressForWrite, "the disc is closed");
    if (!m.IsCd() && p.method == WriteMethod::Raw)
      Throw(sense::CannotWriteIncompatibleFormat, "raw writing needs a CD");
    if (p.method == WriteMethod::DiscAtOnce && m.state != DiscState::Blank)
      Throw(sense::InvalidAddressForWrite, "disc-at-once needs a blank disc");
    if (p.method != WriteMethod::TrackAtOnce && m.SessionOpen())
      Throw(sense::InvalidAddressForWrite, "the last session is open: only track-at-once can continue it");
    std::vector<int> speeds = m.IsCd() ? std::vector<int>{1, 2, 4, 8, 16, 24, 32, 40, 48}
                                       : std::vector<int>{1, 2, 4, 8, 16};
    int speed = speeds.back();
    if (p.speed > 0) {
      speed = speeds.front();
      for (int s : speeds)
        if (s <= p.speed) speed = s;
    }
    // An incomplete track left by an interrupted write is closed as it stands before anything
    // else is written (its unwritten end stays unreadable).
    for (auto& t : d.medium->tracks)
      if (t.open && t.reserved) d.ClosePacketTrack(t);
    if (!m.tracks.empty() && m.tracks.back().open) {
      MediumModel& mm = *d.medium;
      TrackRec& t = mm.tracks.back();
      t.open = false;
      t.packetOpen = false;
      t.linkPending = 0;
      if (mm.IsCd() && t.mode != TrackMode::Audio) {
        t.runOut = 2;
        t.end = std::max(t.end, t.writtenEnd) + 2;
      }
      mm.nextArea = std::max(mm.nextArea, t.end);
      d.SaveMedium();
    }
    d.w = WriteState();
    d.w.active = true;
    d.w.test = p.testWrite;
    d.w.params = p;
    d.w.speed = speed;
    if (p.testWrite) d.w.shadow = m;
    d.shortfall = 0;
    return speed;
  });
}

void Drive::SendCueSheet(const CueSheet& cue) {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.RequireWriting();
    d.CheckReady();
    bool tao = d.w.params.method == WriteMethod::TrackAtOnce;
    if (d.w.phase == Phase::DataDone && tao) d.FinalizeTrack();
    if (d.w.phase != Phase::Idle && !(tao && d.w.phase == Phase::SessionStarted))
      Throw(sense::CommandSequenceError, "a session is being written");
    const MediumModel& m = d.WM();
    auto bad = [](const std::string& why) { Throw(sense::InvalidFieldInParameterList, "cue sheet: " + why); };
    if (cue.tracks.empty() || cue.tracks.size() > 99) bad("track count");
    int next = static_cast<int>(m.tracks.size()) + 1;
    if (cue.tracks.front().number != next) bad("first track must be " + std::to_string(next));
    auto digit = [](unsigned char ch) { return std::isdigit(ch) != 0; };  // bytes >= 0x80 too
    if (!cue.mcn.empty() && (cue.mcn.size() != 13 || !std::all_of(cue.mcn.begin(), cue.mcn.end(), digit)))
      bad("catalog number");
    if (cue.cdTextPacks.size() % 18 != 0 || cue.cdTextPacks.size() > 18 * 2048) bad("CD-Text packs");
    uint32_t formats = WriteFormats(d.type, d.w.params.method);
    const int32_t nwa = m.NextWritable();
    int64_t end = nwa;
    for (size_t i = 0; i < cue.tracks.size(); ++i) {
      const CueTrack& t = cue.tracks[i];
      std::string which = "track " + std::to_string(t.number) + ": ";
      if (t.number != next + static_cast<int>(i) || t.number > 99) bad(which + "number");
      auto fi = static_cast<unsigned>(t.format);
      if (fi >= kSectorFormatCount || !(formats & (1u << fi))) bad(which + "sector format");
      if (!m.IsCd() && t.format != SectorFormat::Mode1 && t.format != SectorFormat::XaForm1)
        bad(which + "a DVD takes 2048-byte sectors");
      if (!m.IsCd() && (t.pregap != 0 || t.postgap != 0)) bad(which + "a DVD has no gaps");
      if (t.length <= 0 || t.pregap < 0 || t.postgap < 0 || t.pregap > 1000000 || t.postgap > 1000000)
        bad(which + "length or gaps");
      if (t.control > 15) bad(which + "control");
      bool audio = TrackModeOfFormat(t.format) == TrackMode::Audio;
      if (m.IsCd() && audio == ((t.control & control::Data) != 0)) bad(which + "data bit of the control");
      if (!t.isrc.empty() && (t.isrc.size() != 12 || !std::all_of(t.isrc.begin(), t.isrc.end(), ::isalnum)))
        bad(which + "ISRC");
      int32_t prev = 0;
      for (int32_t x : t.indexes) {
        if (x <= prev || x >= t.length) bad(which + "index marks");
        prev = x;
      }
      if (!tao) {
        if (i == 0) {
          if (t.start != nwa && !(m.IsCd() && t.start == nwa - 150)) bad(which + "start is not the next writable address");
        } else {
          const CueTrack& p = cue.tracks[i - 1];
          if (t.start != p.start + p.pregap + p.length + p.postgap) bad(which + "start");
        }
        end = static_cast<int64_t>(t.start) + t.pregap + t.length + t.postgap;
      } else {
        end += static_cast<int64_t>(t.pregap) + t.length + t.postgap + (m.IsCd() && i > 0 ? 152 : 0);
      }
    }
    // A simulation takes a session longer than the medium, as recorders do for an overburn
    // test: the write then fails where the medium ends.
    if (end > m.identity.lastLeadOutStart && !d.w.test)
      Throw(sense::EndOfUserAreaEncountered, "the tracks do not fit on the disc");
    d.w.cue = cue;
    d.w.cueSent = true;
    d.w.nextCue = 0;
  });
}

void Drive::StartSession(int32_t start) {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.RequireWriting();
    d.CheckReady();
    if (!d.w.cueSent) Throw(sense::CommandSequenceError, "no cue sheet");
    MediumModel& m = d.WM();
    const int32_t nwa = m.NextWritable();
    bool tao = d.w.params.method == WriteMethod::TrackAtOnce;
    if (d.w.phase == Phase::SessionStarted && tao) return;  // continuing the session
    if (d.w.phase != Phase::Idle) Throw(sense::CommandSequenceError, "a session is being written");
    if (tao) {
      if (start != nwa && !(m.IsCd() && start == nwa - 150)) Throw(WithInfo(sense::InvalidAddressForWrite, start));
      d.w.addr = nwa;
    } else {
      if (start != d.w.cue.tracks.front().start) Throw(WithInfo(sense::InvalidAddressForWrite, start));
      d.w.addr = start;
      d.w.autoPregap = m.IsCd() && start == nwa;
    }
    if (!m.SessionOpen()) {
      SessionRec s;
      s.number = static_cast<int>(m.sessions.size()) + 1;
      s.discType = d.w.cue.discType;
      m.sessions.push_back(s);
    }
    d.w.phase = Phase::SessionStarted;
  });
}

void Drive::WriteGeneratedPregap() {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.EnterTrack("pre-gap out of order");
    const CueTrack& ct = d.w.cue.tracks[static_cast<size_t>(d.w.curCue)];
    if (ct.pregap > 0) {
      TrackRec& t = d.WM().tracks[static_cast<size_t>(d.w.cur)];
      d.PutSectors(GapFormat(t.mode), nullptr, static_cast<uint32_t>(ct.pregap), true);
    }
  });
}

void Drive::BeginPregapData() {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.EnterTrack("pre-gap out of order");
    d.w.phase = Phase::PregapData;
  });
}

void Drive::EndPregapData() {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.RequirePhase(Phase::PregapData, "no pre-gap data");
    d.w.phase = Phase::TrackBegun;
  });
}

void Drive::BeginTrackData() {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.EnterTrack("track start out of order");
    TrackRec& t = d.WM().tracks[static_cast<size_t>(d.w.cur)];
    const CueTrack& ct = d.w.cue.tracks[static_cast<size_t>(d.w.curCue)];
    t.start = d.w.addr;
    t.indexes.clear();
    for (int32_t x : ct.indexes) t.indexes.push_back(t.start + x);
    d.w.phase = Phase::TrackData;
  });
}

void Drive::WriteSectors(int32_t lba, SectorFormat format, const void* data, uint32_t count) {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.RequireWriting();
    d.CheckReady();
    if (d.w.phase != Phase::PregapData && d.w.phase != Phase::TrackData && d.w.phase != Phase::PostgapData)
      Throw(sense::CommandSequenceError, "no track is being written");
    if (lba != d.w.addr) Throw(WithInfo(sense::InvalidAddressForWrite, lba));
    auto fi = static_cast<unsigned>(format);
    uint32_t formats = WriteFormats(d.type, d.w.params.method);
    if (fi >= kSectorFormatCount || !(formats & (1u << fi))) Throw(sense::InvalidFieldInCdb, "sector format");
    MediumModel& m = d.WM();
    TrackRec& t = m.tracks[static_cast<size_t>(d.w.cur)];
    if (m.IsCd() ? !FormatFitsTrack(format, t.mode)
                 : (format != SectorFormat::Mode1 && format != SectorFormat::XaForm1))
      Throw(WithInfo(sense::IllegalModeForThisTrack, lba));
    if (count == 0) return;
    if (count > 65536) Throw(sense::InvalidFieldInCdb, "too many sectors");
    d.PutSectors(format, static_cast<const uint8_t*>(data), count, d.w.phase == Phase::PregapData);
  });
}

void Drive::FinishTrack() {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.RequirePhase(Phase::TrackData, "no track data");
    d.w.phase = Phase::DataDone;
  });
}

void Drive::WriteGeneratedPostgap() {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.RequireWriting();
    d.CheckReady();
    if (d.w.phase != Phase::DataDone) Throw(sense::CommandSequenceError, "post-gap out of order");
    const CueTrack& ct = d.w.cue.tracks[static_cast<size_t>(d.w.curCue)];
    if (ct.postgap > 0) {
      TrackRec& t = d.WM().tracks[static_cast<size_t>(d.w.cur)];
      d.PutSectors(GapFormat(t.mode), nullptr, static_cast<uint32_t>(ct.postgap), false);
      d.WM().tracks[static_cast<size_t>(d.w.cur)].postgap += ct.postgap;
    }
  });
}

void Drive::BeginPostgapData() {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.RequirePhase(Phase::DataDone, "post-gap out of order");
    d.w.phase = Phase::PostgapData;
    d.w.postgapFrom = d.w.addr;
  });
}

void Drive::EndPostgapData() {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.RequirePhase(Phase::PostgapData, "no post-gap data");
    d.WM().tracks[static_cast<size_t>(d.w.cur)].postgap += d.w.addr - d.w.postgapFrom;
    d.w.phase = Phase::DataDone;
  });
}

void Drive::CloseSession(bool closeDisc) {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.CheckReady();
    d.CloseSessionLocked(closeDisc);
  });
}

void Drive::CancelWrite() {
  Impl& d = *FImpl;
  Run(d, [&] { d.EndWriteLocked(true); });
}

void Drive::EndWrite() {
  Impl& d = *FImpl;
  Run(d, [&] { d.EndWriteLocked(false); });
}

void Drive::CloseSessionAndEndWrite(bool closeDisc) {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.CheckReady();
    d.DeferringSaves([&] { d.CloseSessionLocked(closeDisc); });
    d.EndWriteLocked(false);
  });
}

int32_t Drive::NextWritableAddress() const {
  Impl& d = *FImpl;
  std::lock_guard<std::mutex> g(d.lock);
  if (d.w.active && d.w.phase != Phase::Idle) return d.w.addr;
  if (!d.medium || d.medium->state == DiscState::Complete) return -1;
  return (d.w.active ? d.WM() : *d.medium).NextWritable();
}

uint32_t Drive::LastWriteShortfall() const {
  std::lock_guard<std::mutex> g(FImpl->lock);
  return FImpl->shortfall;
}

void Drive::Erase(bool /*fast*/) {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.CheckFreeToChangeMedium();
    if (!IsErasable(d.medium->kind)) Throw(sense::CannotFormatIncompatibleMedium, "the disc cannot be erased");
    // Fast blanking forgets the TOC and PMA; complete blanking overwrites every sector. Either
    // way nothing stays readable, so the sectors are dropped in both cases.
    MediumIdentity id = d.medium->identity;
    *d.medium = detail::MakeBlank(d.medium->kind);
    d.medium->identity = id;
    d.store.Truncate();
    d.SaveMedium();
  });
}

void Drive::FormatOverwritable() {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.CheckFreeToChangeMedium();
    if (!IsErasable(d.medium->kind)) Throw(sense::CannotFormatIncompatibleMedium, "the disc cannot be formatted");
    MediumIdentity id = d.medium->identity;
    MediumModel m = detail::MakeBlank(d.medium->kind);
    m.identity = id;
    m.formatted = true;
    m.state = DiscState::Complete;
    TrackRec t;
    t.number = 1;
    t.session = 1;
    t.pregapStart = 0;
    t.start = 0;
    if (m.IsCd()) {
      // Fixed packets of 32 user sectors, each with 7 link blocks, addressed logically.
      t.mode = TrackMode::Mode2Form1;
      t.control = control::Data | control::CopyPermitted;
      t.end = (id.lastLeadOutStart / 39) * 32;
    } else {
      t.mode = TrackMode::Mode1;
      t.control = control::Data;
      t.end = id.lastLeadOutStart;
    }
    t.writtenEnd = t.end;
    m.tracks.push_back(t);
    SessionRec s;
    s.number = 1;
    s.closed = true;
    s.discType = m.IsCd() ? 0x20 : 0;
    s.leadOutStart = t.end;
    m.sessions.push_back(s);
    m.nextArea = t.end;
    // A DVD+RW drive returns from the format at once and goes on formatting in the background.
    if (m.kind == MediumKind::DvdPlusRw) m.backgroundFormat = 2;
    d.store.Truncate();
    *d.medium = m;
    d.SaveMedium();
  });
}

void Drive::StopBackgroundFormat() {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.CheckReady();
    if (d.medium->backgroundFormat != 2) return;
    d.medium->backgroundFormat = 1;
    d.SaveMedium();
  });
}

void Drive::RestartBackgroundFormat() {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.CheckFreeToChangeMedium();
    MediumModel& m = *d.medium;
    if (m.kind != MediumKind::DvdPlusRw || !m.formatted || m.backgroundFormat == 0)
      Throw(sense::CannotFormatIncompatibleMedium, "no background format of this disc was stopped");
    if (m.backgroundFormat == 2) return;
    m.backgroundFormat = 2;
    d.SaveMedium();
  });
}

void Drive::FinalizeOverwritable() {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.CheckFreeToChangeMedium();
    MediumModel& m = *d.medium;
    if (m.kind != MediumKind::DvdMinusRw || !m.formatted)
      Throw(sense::CannotWriteIncompatibleFormat, "only a DVD-RW formatted for random writing is finalized this way");
    m.finalized = true;
    d.SaveMedium();
  });
}

void Drive::WriteRandom(int32_t lba, const void* data, uint32_t count) {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.CheckFreeToChangeMedium();
    MediumModel& m = *d.medium;
    if (!m.formatted) Throw(sense::CannotWriteIncompatibleFormat, "the disc is not formatted");
    const TrackRec& t = m.tracks.front();
    if (count > 65536 || lba < t.start || static_cast<int64_t>(lba) + count > t.end)
      Throw(WithInfo(sense::LbaOutOfRange, lba));
    uint32_t good = count;
    const Fault* hit = d.FaultIn(FaultKind::WriteError, lba, count);
    Sense hitSense = hit ? Impl::FaultSense(*hit, sense::WriteError) : Sense{};
    if (!hit) {
      // A drive losing its medium (power, cable) at a sector: what lies before it is stored.
      const Fault* r = d.FaultIn(FaultKind::Removed, lba, count);
      if (r && r->sector) {
        hit = r;
        hitSense = Impl::FaultSense(*r, sense::MediumNotPresent);
      }
    }
    if (hit) good = static_cast<uint32_t>(Impl::FaultSector(*hit, lba) - lba);
    if (!hit && d.FaultIn(FaultKind::Hold, lba, count)) d.HoldWrite(lba, count);
    const uint32_t beforeCut = d.BeforeCut(lba, good);
    const bool cut = beforeCut < good;
    if (cut) good = beforeCut;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    if (m.IsCd()) {
      std::vector<uint8_t> rec(2448);
      for (uint32_t i = 0; i < good; ++i) {
        int32_t s = lba + static_cast<int32_t>(i);
        EncodeCd(SectorFormat::XaForm1, in + static_cast<size_t>(i) * 2048, s, d.SubFor(m, t, s, false), rec.data());
        d.store.Write(s, 1, rec.data());
      }
    } else if (good > 0) {
      d.store.Write(lba, good, in);
    }
    if (cut) d.PowerCut(lba, count, lba + static_cast<int32_t>(good));
    if (hit) {
      d.shortfall = count - good;
      if (hit->kind == FaultKind::Removed) d.removedByFault = true;
      Throw(WithInfo(hitSense, lba + static_cast<int32_t>(good)));
    }
  });
}

int Drive::ReserveTrack(int32_t length) {
  Impl& d = *FImpl;
  return Run(d, [&] {
    d.RequireIncremental();
    MediumModel& m = *d.medium;
    if (length < 1) Throw(sense::InvalidFieldInCdb, "a track needs at least one sector");
    if (!m.tracks.empty() && m.tracks.back().open && !m.tracks.back().reserved)
      Throw(sense::NoMoreTrackReservationsAllowed, "the last track is still being written");
    if (m.tracks.size() >= 99) Throw(sense::NoMoreTrackReservationsAllowed, "the disc has 99 tracks");
    if (static_cast<int64_t>(m.NextWritable()) + length + 2 > m.identity.lastLeadOutStart)
      Throw(sense::EndOfUserAreaEncountered, "the track does not fit on the disc");
    const int number = d.OpenPacketTrack(length).number;
    d.SaveMedium();
    return number;
  });
}

void Drive::WritePackets(int32_t lba, const void* data, uint32_t count) {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.RequireIncremental();
    MediumModel& m = *d.medium;
    if (count == 0) return;
    if (count > 65536) Throw(sense::InvalidFieldInCdb, "too many blocks in one write");
    TrackRec* t = nullptr;
    for (auto& x : m.tracks)
      if (x.open && x.writtenEnd + x.linkPending == lba) t = &x;
    const bool lastIncomplete = !m.tracks.empty() && m.tracks.back().open && !m.tracks.back().reserved;
    if (!t && !lastIncomplete && lba == m.NextWritable()) {
      if (m.tracks.size() >= 99) Throw(WithInfo(sense::InvalidAddressForWrite, lba), "the disc has 99 tracks");
      t = &d.OpenPacketTrack(0);
    }
    if (!t) Throw(WithInfo(sense::InvalidAddressForWrite, lba), "not a next writable address");
    const int64_t limit = t->reserved ? t->end - t->runOut : m.identity.lastLeadOutStart - (m.IsCd() ? 2 : 0);
    if (static_cast<int64_t>(lba) + count > limit) {
      d.SaveMedium();
      Throw(WithInfo(t->reserved ? sense::InvalidAddressForWrite : sense::EndOfUserAreaEncountered,
                     static_cast<int32_t>(limit)), "the write runs past the end of the track");
    }
    if (t->linkPending) {
      // A new packet after a flushed one: the link blocks before it are recorded with it.
      t->links.emplace_back(t->writtenEnd, t->linkPending);
      t->writtenEnd = lba;
      t->linkPending = 0;
    }
    const Fault* hit = nullptr;
    const uint32_t good = d.PutPackets(*t, lba, static_cast<const uint8_t*>(data), count, &hit);
    const int32_t refused = lba + static_cast<int32_t>(good);
    t->writtenEnd = refused;
    if (good > 0) t->packetOpen = true;
    if (hit && hit->kind == FaultKind::WriteError) {
      // The recorder moves past a block the medium refused: it stays in the track, unreadable,
      // and the track's next writable address is the block after it.
      t->links.emplace_back(refused, 1);
      t->writtenEnd = refused + 1;
      t->packetOpen = true;
    }
    if (!t->reserved) {
      t->end = t->writtenEnd;
      m.nextArea = t->end + (m.IsCd() ? 2 : 0);
    }
    d.SaveMedium();
    if (hit && hit->kind == FaultKind::Cut) d.PowerCut(lba, count, refused);
    if (hit) {
      d.shortfall = count - good;
      if (hit->kind == FaultKind::Removed) d.removedByFault = true;
      Throw(WithInfo(Impl::FaultSense(*hit, sense::WriteError), refused));
    }
  });
}

// Link blocks that end a variable packet at `end`. CD: 2 run-out, 1 link and 4 run-in blocks.
// DVD-R: the partly written ECC block (16 sectors) is padded and one more is lost to the link
// (32 KiB linking); DVD+R links without loss, after the padded ECC block.
namespace {
int32_t PacketLinkBlocks(MediumKind kind, int32_t end) {
  if (!IsDvd(kind)) return 7;
  const int32_t pad = (16 - end % 16) % 16;
  return kind == MediumKind::DvdPlusR ? pad : pad + 16;
}
}  // namespace

void Drive::SynchronizeCache() {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.RequireRecorder();
    d.CheckReady();
    // A recording of its own (BeginWrite .. EndWrite) is flushed by its end.
    if (d.w.active) return;
    MediumModel& m = *d.medium;
    if (!IsWritable(m.kind)) return;
    // What the drive took is on the medium when the flush answers: in the sector file on the
    // disk, not only in the host's cache of it.
    d.store.Flush();
    // Formatted and closed media have no packets to end.
    if (m.formatted || m.state == DiscState::Complete) return;
    bool changed = false;
    for (auto& t : m.tracks) {
      if (!t.open || !t.packetOpen) continue;
      const int32_t limit = t.reserved ? t.end - t.runOut : m.identity.lastLeadOutStart - (m.IsCd() ? 2 : 0);
      t.linkPending = std::max<int32_t>(0, std::min(PacketLinkBlocks(m.kind, t.writtenEnd), limit - t.writtenEnd));
      t.packetOpen = false;
      changed = true;
    }
    if (changed) d.SaveMedium();
  });
}

bool Drive::PacketCrossing() const {
  Impl& d = *FImpl;
  std::lock_guard<std::mutex> g(d.lock);
  d.Sync();
  return d.packetCrossing;
}

void Drive::SetPacketCrossing(bool on) {
  Impl& d = *FImpl;
  std::lock_guard<std::mutex> g(d.lock);
  d.Sync();
  d.packetCrossing = on;
  d.SaveConfig();
}

void Drive::CloseTrack(int track) {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.RequireIncremental();
    MediumModel& m = *d.medium;
    for (auto& t : m.tracks)
      if (t.number == track && t.open) {
        d.ClosePacketTrack(t);
        d.SaveMedium();
        return;
      }
    Throw(sense::InvalidFieldInCdb, "no open track " + std::to_string(track));
  });
}

void Drive::CloseOpenSession(bool closeDisc) {
  Impl& d = *FImpl;
  Run(d, [&] {
    d.RequireIncremental();
    MediumModel& m = *d.medium;
    if (!m.SessionOpen()) Throw(sense::CommandSequenceError, "no session is open");
    for (auto& t : m.tracks)
      if (t.open) d.ClosePacketTrack(t);
    d.SaveMedium();
    d.w = WriteState();
    d.w.active = true;
    d.w.params.method = WriteMethod::TrackAtOnce;
    try {
      d.CloseSessionLocked(closeDisc);
    } catch (...) {
      d.w = WriteState();
      throw;
    }
    d.w = WriteState();
    d.store.Flush();
  });
}

void Drive::AddFault(const Fault& f) {
  Impl& d = *FImpl;
  std::lock_guard<std::mutex> g(d.lock);
  d.Sync();
  if (d.faults.size() >= 64) throw ConfigError("too many faults on drive " + d.letter);
  d.faults.push_back(f);
  d.SaveConfig();
}

void Drive::ClearFaults() {
  Impl& d = *FImpl;
  std::lock_guard<std::mutex> g(d.lock);
  d.Sync();
  d.faults.clear();
  d.SaveConfig();
}

void Drive::SetFaults(const std::vector<Fault>& faults) {
  Impl& d = *FImpl;
  std::lock_guard<std::mutex> g(d.lock);
  d.Sync();
  if (faults.size() > 64) throw ConfigError("too many faults on drive " + d.letter);
  d.faults = faults;
  d.SaveConfig();
}

std::vector<Fault> Drive::Faults() const {
  Impl& d = *FImpl;
  std::lock_guard<std::mutex> g(d.lock);
  d.Sync();
  return d.faults;
}

std::string Drive::Folder() const { return FImpl->folder; }

void Drive::Reserve(Tray tray) {
  Impl& d = *FImpl;
  std::lock_guard<std::mutex> g(d.lock);
  if (d.reserveFd >= 0) throw DriveInUse(d.letter, true);
  if (!d.LookPlugged()) d.CheckPlugged();
  // An exclusive flock on `path`, or -1 when another holder has it.
  auto lock = [&](const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) throw ConfigError("cannot open " + path + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      ::close(fd);
      if (e == EWOULDBLOCK) return -1;
      throw ConfigError("cannot lock " + path + ": " + std::strerror(e));
    }
    return fd;
  };
  const int fd = lock(d.folder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) throw DriveInUse(d.letter);
  if (tray == Tray::Held) {
    int trayFd = -1;
    try {
      trayFd = lock(d.TrayLockPath(), O_RDWR | O_CREAT);
    } catch (...) {
      ::close(fd);
      throw;
    }
    if (trayFd < 0) {
      ::close(fd);
      throw DriveInUse(d.letter);
    }
    [[maybe_unused]] const int t = ::ftruncate(trayFd, 0);   // no door note of an earlier holder
    d.trayFd = trayFd;
  }
  d.reserveFd = fd;
}

void Drive::Release() {
  Impl& d = *FImpl;
  std::lock_guard<std::mutex> g(d.lock);
  if (d.reserveFd < 0) return;
  // Closing the only descriptors drops the flocks.
  if (d.trayFd >= 0) ::close(d.trayFd);
  d.trayFd = -1;
  ::close(d.reserveFd);
  d.reserveFd = -1;
}

bool Drive::Reserved() const {
  std::lock_guard<std::mutex> g(FImpl->lock);
  return FImpl->reserveFd >= 0;
}

void DriveAccess::InstallMedium(Drive& drive, const detail::MediumModel& model,
                                const std::function<void(detail::SectorStore&)>& fill, bool replace) {
  Drive::Impl& d = *drive.FImpl;
  Run(d, [&] {
    d.CheckTrayNotHeldElsewhere();
    if (d.w.active) Throw(sense::NotReadyLongWrite);
    if (d.medium && !replace) throw ConfigError("drive " + d.letter + " already holds a disc");
    if (d.medium && d.preventCount > 0) Throw(sense::MediumRemovalPrevented);
    std::string tmp = d.folder + "/medium.new";
    RemoveTree(tmp);
    orv::paths::EnsureDir(tmp);
    try {
      {
        SectorStore s;
        s.Open(tmp + "/sectors.img", !IsDvd(model.kind));
        fill(s);
        s.Flush();
      }
      detail::WriteFileAtomic(tmp + "/medium.conf", detail::Serialize(model));
    } catch (...) {
      RemoveTree(tmp);
      throw;
    }
    d.store.Close();
    d.medium.reset();
    RemoveTree(d.MediumDir());
    if (::rename(tmp.c_str(), d.MediumDir().c_str()) != 0)
      throw ConfigError("cannot move " + tmp + ": " + std::strerror(errno));
    d.LoadMediumFiles();
    d.trayOpen = false;
    ++d.changeCount;
    d.SaveConfig();
  });
}

// ---------------------------------------------------------------------------------------------
// Changer

struct Changer::Impl {
  mutable std::mutex lock;
  std::string letter;
  std::string folder;
  int slots = 0;
  std::shared_ptr<Drive> drive;

  std::string SlotDir(int i) const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "/slot-%03d", i + 1);
    return folder + buf;
  }
  // The import/export slot (one per changer).
  std::string PortDir() const { return folder + "/port-001"; }
  static bool Full(const std::string& dir) { return detail::FileExists(dir + "/medium/medium.conf"); }
  static MediumKind KindIn(const std::string& dir) {
    try {
      std::string t = detail::ReadWholeFile(dir + "/medium/medium.conf");
      return detail::Parse(t, dir).kind;
    } catch (const ConfigError&) {
      return MediumKind::None;
    }
  }
  bool SlotFull(int i) const { return Full(SlotDir(i)); }
  MediumKind SlotKind(int i) const { return KindIn(SlotDir(i)); }
  // Puts a new blank disc into the element folder `dir` (which must be empty).
  void InsertBlankInto(const std::string& dir, MediumKind kind, const std::string& what) {
    if (!IsWritable(kind)) throw ConfigError("a " + MediumKindName(kind) + " disc cannot be inserted blank");
    if (Full(dir)) throw ConfigError(what + " of Changer " + letter + " is full");
    const std::string medium = dir + "/medium";
    RemoveTree(medium);
    orv::paths::EnsureDir(medium);
    MediumModel m = detail::MakeBlank(kind);
    { SectorStore st; st.Open(medium + "/sectors.img", m.IsCd()); }
    detail::WriteFileAtomic(medium + "/medium.conf", detail::Serialize(m));
  }
};

Changer::Changer(std::unique_ptr<Impl> impl) : FImpl(std::move(impl)) {}
Changer::~Changer() = default;

std::string Changer::Name() const { return "Changer " + FImpl->letter; }
std::string Changer::Letter() const { return FImpl->letter; }
int Changer::SlotCount() const { return FImpl->slots; }

std::vector<Magazine> Changer::Magazines() const {
  std::vector<Magazine> out;
  for (int i = 0; i < FImpl->slots; i += 25)
    out.push_back({static_cast<uint16_t>(0x0100 + i), std::min(25, FImpl->slots - i)});
  return out;
}

std::vector<std::shared_ptr<Drive>> Changer::Drives() const { return {FImpl->drive}; }

ElementInfo Changer::Element(uint16_t address) const {
  Impl& c = *FImpl;
  std::lock_guard<std::mutex> g(c.lock);
  ElementInfo e;
  e.address = address;
  if (address == 0) {
    e.type = ElementType::Transport;
    e.name = "Picker";
    return e;
  }
  if (address >= 0x0100 && address < 0x0100 + c.slots) {
    int i = address - 0x0100;
    e.type = ElementType::Storage;
    e.full = c.SlotFull(i);
    e.kind = e.full ? c.SlotKind(i) : MediumKind::None;
    e.name = "Slot " + std::to_string(i + 1);
    return e;
  }
  if (address == 0x0300) {
    e.type = ElementType::ImportExport;
    e.full = c.Full(c.PortDir());
    e.kind = e.full ? c.KindIn(c.PortDir()) : MediumKind::None;
    e.name = "Import/Export Slot 1";
    return e;
  }
  if (address == 0x0200) {
    e.type = ElementType::DataTransfer;
    e.name = "Drive " + c.letter;
    std::string conf = c.drive->Folder() + "/medium/medium.conf";
    e.full = detail::FileExists(conf);
    if (e.full) {
      try {
        e.kind = detail::Parse(detail::ReadWholeFile(conf), conf).kind;
      } catch (const ConfigError&) {
      }
    }
    return e;
  }
  throw ConfigError("no element " + std::to_string(address) + " in " + Name());
}

std::vector<ElementInfo> Changer::Elements() const {
  std::vector<ElementInfo> out;
  out.push_back(Element(0));
  for (int i = 0; i < FImpl->slots; ++i) out.push_back(Element(static_cast<uint16_t>(0x0100 + i)));
  out.push_back(Element(0x0200));
  out.push_back(Element(0x0300));
  return out;
}

bool Changer::CanMoveMedium(uint16_t from, uint16_t to) const {
  try {
    ElementInfo a = Element(from), b = Element(to);
    return from != to && a.type != ElementType::Transport && b.type != ElementType::Transport && a.full &&
           !b.full;
  } catch (const ConfigError&) {
    return false;
  }
}

void Changer::MoveMedium(uint16_t from, uint16_t to) {
  Impl& c = *FImpl;
  std::lock_guard<std::mutex> g(c.lock);
  Drive::Impl& d = *c.drive->FImpl;
  std::lock_guard<std::mutex> gd(d.lock);
  try {
    d.Sync();
    auto dirOf = [&](uint16_t a) -> std::string {
      if (a >= 0x0100 && a < 0x0100 + c.slots) return c.SlotDir(a - 0x0100) + "/medium";
      if (a == 0x0200) return d.MediumDir();
      if (a == 0x0300) return c.PortDir() + "/medium";
      Throw(Sense{5, 0x21, 0x01}, "element " + std::to_string(a));
    };
    std::string src = dirOf(from), dst = dirOf(to);
    if (from == to) Throw(Sense{5, 0x3B, 0x0D});
    if (!detail::FileExists(src + "/medium.conf")) Throw(Sense{5, 0x3B, 0x0E}, "the source element is empty");
    if (detail::FileExists(dst + "/medium.conf")) Throw(Sense{5, 0x3B, 0x0D}, "the destination element is full");
    bool touchesDrive = from == 0x0200 || to == 0x0200;
    if (touchesDrive) d.CheckTrayNotHeldElsewhere();
    if (touchesDrive && d.w.active) Throw(sense::NotReadyLongWrite);
    if (from == 0x0200 && d.preventCount > 0) Throw(sense::MediumRemovalPrevented);
    std::string parent = dst.substr(0, dst.rfind('/'));
    orv::paths::EnsureDir(parent);
    RemoveTree(dst);
    if (touchesDrive) d.store.Close();
    if (::rename(src.c_str(), dst.c_str()) != 0)
      throw ConfigError("cannot move " + src + ": " + std::strerror(errno));
    if (touchesDrive) {
      d.LoadMediumFiles();
      d.trayOpen = false;
      ++d.changeCount;
      d.SaveConfig();
    }
    d.lastSense = sense::NoSense;
  } catch (const DriveError& e) {
    d.lastSense = e.sense();
    throw;
  }
}

void Changer::InsertBlankInSlot(int slot, MediumKind kind) {
  Impl& c = *FImpl;
  std::lock_guard<std::mutex> g(c.lock);
  if (slot < 0 || slot >= c.slots) throw ConfigError(Name() + " has no slot " + std::to_string(slot + 1));
  c.InsertBlankInto(c.SlotDir(slot), kind, "slot " + std::to_string(slot + 1));
}

void Changer::InsertBlankInPort(MediumKind kind) {
  Impl& c = *FImpl;
  std::lock_guard<std::mutex> g(c.lock);
  c.InsertBlankInto(c.PortDir(), kind, "the import/export slot");
}

// ---------------------------------------------------------------------------------------------
// Drive set

struct DriveSet::Impl {
  mutable std::mutex lock;
  std::string folder;
  std::map<std::string, std::shared_ptr<Drive>> drives;
  std::map<std::string, std::shared_ptr<Changer>> changers;

  std::shared_ptr<Drive> MakeDrive(const std::string& letter) {
    auto di = std::make_unique<Drive::Impl>();
    di->letter = letter;
    di->folder = folder + "/" + letter;
    di->folderFd = ::open(di->folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    di->LoadConfig();
    di->LoadMediumFiles();
    return std::shared_ptr<Drive>(new Drive(std::move(di)));
  }

  void Scan() {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) throw ConfigError("cannot read " + folder + ": " + std::strerror(errno));
    std::vector<std::string> found;
    while (dirent* e = ::readdir(dir)) {
      std::string n = e->d_name;
      if (ValidLetter(n) && detail::FileExists(folder + "/" + n + "/drive.conf")) found.push_back(n);
    }
    ::closedir(dir);
    // A drive removed since is forgotten, and one of its letter added again is another drive.
    // (The look needs no drive's lock, which a long command may hold: the folder and its held
    // descriptor never change. The drive notices by itself at its next command.)
    for (auto it = drives.begin(); it != drives.end();) {
      if (!it->second->FImpl->FolderReplaced()) {
        ++it;
        continue;
      }
      changers.erase(it->first);
      it = drives.erase(it);
    }
    for (const auto& n : found) {
      if (drives.count(n)) continue;
      auto d = MakeDrive(n);
      drives[n] = d;
      if (d->FImpl->slots > 0) {
        auto ci = std::make_unique<Changer::Impl>();
        ci->letter = n;
        ci->folder = folder + "/" + n;
        ci->slots = d->FImpl->slots;
        ci->drive = d;
        changers[n] = std::shared_ptr<Changer>(new Changer(std::move(ci)));
      }
    }
  }

  std::shared_ptr<Drive> Create(const std::string& letterIn, DriveType type, int slots) {
    std::string letter = NormLetter(letterIn);
    if (!ValidLetter(letter)) throw ConfigError("'" + letterIn + "' is not a drive letter (A-Z)");
    Scan();
    if (drives.count(letter)) throw ConfigError("drive " + letter + " exists already");
    std::string dir = folder + "/" + letter;
    orv::paths::EnsureDir(dir);
    Drive::Impl tmp;
    tmp.folder = dir;
    tmp.letter = letter;
    tmp.type = type;
    tmp.slots = slots;
    tmp.product = slots > 0 ? "Virtual Changer" : (type == DriveType::Recorder ? "Virtual DVD-RW" : "Virtual DVD-ROM");
    tmp.SaveConfig();
    Scan();
    return drives.at(letter);
  }
};

DriveSet::DriveSet() : FImpl(std::make_unique<Impl>()) {}
DriveSet::~DriveSet() = default;

std::shared_ptr<DriveSet> DriveSet::Open(const std::string& folderIn) {
  std::string folder = folderIn.empty() ? orv::paths::VDriveDir() : folderIn;
  try {
    orv::paths::EnsureDir(folder);
  } catch (const std::exception& e) {
    throw ConfigError(e.what());
  }
  // One set per folder and process, so that every user in the process shares the drives' locks.
  static std::mutex openLock;
  static std::map<std::string, std::weak_ptr<DriveSet>> open;
  char* real = ::realpath(folder.c_str(), nullptr);
  std::string key = real ? real : folder;
  std::free(real);
  std::lock_guard<std::mutex> og(openLock);
  if (auto existing = open[key].lock()) {
    existing->Reload();
    return existing;
  }
  std::shared_ptr<DriveSet> s(new DriveSet());
  open[key] = s;
  s->FImpl->folder = folder;
  std::lock_guard<std::mutex> g(s->FImpl->lock);
  s->FImpl->Scan();
  if (s->FImpl->drives.empty()) {
    s->FImpl->Create("E", DriveType::Recorder, 0);
    s->FImpl->Create("F", DriveType::Reader, 0);
  }
  return s;
}

std::string DriveSet::Folder() const { return FImpl->folder; }

std::vector<std::shared_ptr<Drive>> DriveSet::Drives() const {
  std::lock_guard<std::mutex> g(FImpl->lock);
  std::vector<std::shared_ptr<Drive>> out;
  for (const auto& [l, d] : FImpl->drives) out.push_back(d);
  return out;
}

std::shared_ptr<Drive> DriveSet::FindDrive(const std::string& letter) const {
  std::lock_guard<std::mutex> g(FImpl->lock);
  auto it = FImpl->drives.find(NormLetter(letter));
  return it == FImpl->drives.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Changer>> DriveSet::Changers() const {
  std::lock_guard<std::mutex> g(FImpl->lock);
  std::vector<std::shared_ptr<Changer>> out;
  for (const auto& [l, c] : FImpl->changers) out.push_back(c);
  return out;
}

std::shared_ptr<Changer> DriveSet::FindChanger(const std::string& letter) const {
  std::lock_guard<std::mutex> g(FImpl->lock);
  auto it = FImpl->changers.find(NormLetter(letter));
  return it == FImpl->changers.end() ? nullptr : it->second;
}

std::shared_ptr<Drive> DriveSet::AddDrive(const std::string& letter, DriveType type) {
  std::lock_guard<std::mutex> g(FImpl->lock);
  return FImpl->Create(letter, type, 0);
}

std::shared_ptr<Changer> DriveSet::AddChanger(const std::string& letter, int slots) {
  if (slots < 1 || slots > 500) throw ConfigError("a changer has 1 to 500 slots");
  std::lock_guard<std::mutex> g(FImpl->lock);
  FImpl->Create(letter, DriveType::Recorder, slots);
  return FImpl->changers.at(NormLetter(letter));
}

void DriveSet::Reload() {
  std::lock_guard<std::mutex> g(FImpl->lock);
  FImpl->Scan();
}

}  // namespace orv::vdrive
