/*
 * Implements helpers a file system uses on names, share modes and byte-range locks. Names are
 * folded to upper case one UTF-16 unit at a time, split at backslashes, and matched against
 * wildcard expressions by a table walk. Share modes are kept as counters per file, which an open
 * is checked against, added to and later taken out of. Locks sit in one list under FMutex. System
 * locks are matched by owner and key and gate reads and writes, while the advisory calls go by
 * kind and owner and can split a lock when part of its range is released.
 */
#include "platform/nt/FsRtl.h"

#include <algorithm>

namespace orv::nt {

// Folds by fixed offsets per Unicode block, always one unit to one unit, so a folded name keeps
// its length. Characters outside the listed ranges, surrogates included, come back unchanged.
char16_t UpcaseUnicode(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  // 0xF7 is the division sign; subtracting 0x20 would turn it into the multiplication sign 0xD7.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A pairs: upper even, lower odd, except the run 0x139-0x148 and 0x179-0x17E.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
      return (c % 2 == 0) ? static_cast<char16_t>(c - 1) : c;
    // These have no upper-case partner beside them: the odd ones would otherwise fold to an
    // unrelated neighbour, 0x131 to 0x130 for instance.
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c % 2 == 1) ? static_cast<char16_t>(c - 1) : c;
  }
  // Final sigma 0x3C2 is left alone because 0x3A2, where the offset would take it, is unassigned.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 0x20);
  return c;
}

std::u16string UpcaseUnicode(std::u16string_view s) {
  std::u16string r(s);
  for (auto& c : r) c = UpcaseUnicode(c);
  return r;
}

void DissectName(std::u16string_view path, std::u16string_view* first, std::u16string_view* rest) {
  if (!path.empty() && path[0] == u'\\') path.remove_prefix(1);
  const size_t p = path.find(u'\\');
  if (p == std::u16string_view::npos) {
    *first = path;
    *rest = std::u16string_view();
  } else {
    *first = path.substr(0, p);
    *rest = path.substr(p + 1);
  }
}

namespace {
constexpr char16_t DOS_STAR = u'<';
constexpr char16_t DOS_QM = u'>';
constexpr char16_t DOS_DOT = u'"';

bool IsWild(char16_t c) { return c == u'*' || c == u'?' || c == DOS_STAR || c == DOS_QM || c == DOS_DOT; }

// Dynamic programming over (expression position, name position): reach[j] tells whether the
// first i expression characters can match the first j name characters.
bool Match(std::u16string_view e, std::u16string_view n) {
  // Positions run from 0 to N inclusive, N meaning the whole name is used up; hence the N + 1
  // entries. For A* on AB, reach goes from {1,0,0} to {0,1,0} after A and to {0,1,1} after the
  // star, so the name matches.
  const size_t N = n.size();
  std::vector<char> reach(N + 1, 0), next(N + 1, 0);
  reach[0] = 1;
  for (size_t i = 0; i < e.size(); ++i) {
    const char16_t c = e[i];
    std::fill(next.begin(), next.end(), 0);
    for (size_t j = 0; j <= N; ++j) {
      if (!reach[j]) continue;
      switch (c) {
        case u'*':
          for (size_t k = j; k <= N; ++k) next[k] = 1;
          break;
        case DOS_STAR: {
          // Any run of characters up to (not past) the last dot of the name.
          const size_t lastDot = n.rfind(u'.');
          // The empty run. In A.B.C the last dot is at 3, so a start at 0 reaches 0 to 3, while a
          // start past that dot reaches only itself. A name without a dot can be consumed to its
          // end.
          next[j] = 1;
          for (size_t k = j; k < N; ++k) {
            if (lastDot != std::u16string_view::npos && k >= lastDot) break;
            next[k + 1] = 1;
          }
          break;
        }
        case u'?':
          if (j < N) next[j + 1] = 1;
          break;
        // Thus A followed by two of these matches AB: the first takes B, the second stays at the
        // end.
        case DOS_QM:
          // One character, or nothing at a dot or at the end.
          if (j < N && n[j] != u'.') next[j + 1] = 1;
          else next[j] = 1;
          break;
        case DOS_DOT:
          // A dot, or nothing at the end of the name.
          if (j < N && n[j] == u'.') next[j + 1] = 1;
          if (j == N) next[j] = 1;
          break;
        default:
          if (j < N && n[j] == c) next[j + 1] = 1;
          break;
      }
    }
    std::swap(reach, next);
  }
  // The whole name must be consumed, not just a prefix; an empty expression therefore matches only
  // an empty name.
  return reach[N] != 0;
}
}  // namespace

bool DoesNameContainWildCards(std::u16string_view name) {
  return std::any_of(name.begin(), name.end(), IsWild);
}

// Only the name is folded here. With ignoreCase the caller must pass an expression already in
// upper case, since a lower-case a in it would never equal a folded A.
bool IsNameInExpression(std::u16string_view expression, std::u16string_view name, bool ignoreCase) {
  if (ignoreCase) {
    const std::u16string up = UpcaseUnicode(name);
    return Match(expression, up);
  }
  return Match(expression, name);
}

OpenShare OpenShare::From(uint32_t desiredAccess, uint32_t shareAccess) {
  OpenShare o;
  o.read = (desiredAccess & (FILE_READ_DATA | FILE_EXECUTE)) != 0;
  o.write = (desiredAccess & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
  o.del = (desiredAccess & DELETE) != 0;
  o.shareRead = (shareAccess & FILE_SHARE_READ) != 0;
  o.shareWrite = (shareAccess & FILE_SHARE_WRITE) != 0;
  o.shareDelete = (shareAccess & FILE_SHARE_DELETE) != 0;
  return o;
}

// Checks both directions: what the new open wants against what the present opens share, and what
// they hold against what it shares. Nothing is counted on a violation. No lock is taken here, so
// callers must serialize the check and the update for one file.
NTSTATUS CheckShareAccess(const OpenShare& o, ShareAccess& sa, bool update) {
  if (!o.TakesPart()) return STATUS_SUCCESS;
  // A shared count below openCount means some open refuses that access. After one reader that
  // shares only reading, openCount is 1 and sharedWrite 0, so a writer is refused.
  if ((o.read && sa.sharedRead < sa.openCount) || (o.write && sa.sharedWrite < sa.openCount) ||
      (o.del && sa.sharedDelete < sa.openCount) || (sa.readers && !o.shareRead) ||
      (sa.writers && !o.shareWrite) || (sa.deleters && !o.shareDelete))
    return STATUS_SHARING_VIOLATION;
  if (update) SetShareAccess(o, sa);
  return STATUS_SUCCESS;
}

void SetShareAccess(const OpenShare& o, ShareAccess& sa) {
  if (!o.TakesPart()) return;
  ++sa.openCount;
  sa.readers += o.read;
  sa.writers += o.write;
  sa.deleters += o.del;
  sa.sharedRead += o.shareRead;
  sa.sharedWrite += o.shareWrite;
  sa.sharedDelete += o.shareDelete;
}

// Needs the same OpenShare that was counted, or the counters drift from the opens they stand for.
// Each subtraction takes 0 or 1 and stops at zero, so no counter can wrap.
void RemoveShareAccess(const OpenShare& o, ShareAccess& sa) {
  if (!o.TakesPart() || sa.openCount == 0) return;
  --sa.openCount;
  sa.readers -= o.read && sa.readers;
  sa.writers -= o.write && sa.writers;
  sa.deleters -= o.del && sa.deleters;
  sa.sharedRead -= o.shareRead && sa.sharedRead;
  sa.sharedWrite -= o.shareWrite && sa.sharedWrite;
  sa.sharedDelete -= o.shareDelete && sa.sharedDelete;
}

// Ranges are half open: 100 with length 50 ends at 150 and does not touch one starting at 150. An
// end that wraps is held at UINT64_MAX, and an empty range overlaps nothing.
bool FileLock::Overlaps(const Lock& l, uint64_t offset, uint64_t length) {
  if (length == 0 || l.length == 0) return false;
  const uint64_t end = offset + length < offset ? UINT64_MAX : offset + length;
  const uint64_t lend = l.offset + l.length < l.offset ? UINT64_MAX : l.offset + l.length;
  return offset < lend && l.offset < end;
}

NTSTATUS FileLock::Add(const Lock& l) {
  std::lock_guard<std::mutex> g(FMutex);
  for (const auto& o : FLocks) {
    if (o.kind != l.kind || !Overlaps(o, l.offset, l.length)) continue;
    // Owner and key together identify a holder; the same owner with another key counts as a
    // stranger.
    const bool same = o.owner == l.owner && o.key == l.key;
    if (o.exclusive && !same) return STATUS_LOCK_NOT_GRANTED;
    // An exclusive request passes only over the holder's own exclusive locks; even its own shared
    // lock refuses it.
    if (l.exclusive && !(same && o.exclusive)) return STATUS_LOCK_NOT_GRANTED;
  }
  // Locks are stacked, not merged: a range granted twice has two entries and needs two calls of
  // Remove.
  FLocks.push_back(l);
  return STATUS_SUCCESS;
}

// Takes out one entry whose range, owner and key match exactly; part of a lock cannot be unlocked
// this way.
NTSTATUS FileLock::Remove(uint64_t offset, uint64_t length, uint64_t owner, uint32_t key) {
  std::lock_guard<std::mutex> g(FMutex);
  for (auto it = FLocks.begin(); it != FLocks.end(); ++it) {
    if (it->kind == System && it->offset == offset && it->length == length && it->owner == owner && it->key == key) {
      FLocks.erase(it);
      return STATUS_SUCCESS;
    }
  }
  return St(0xC000007E);   // STATUS_RANGE_NOT_LOCKED
}

void FileLock::RemoveAll(uint64_t owner) {
  std::lock_guard<std::mutex> g(FMutex);
  FLocks.erase(
      std::remove_if(FLocks.begin(), FLocks.end(), [&](const Lock& l) { return l.kind == System && l.owner == owner; }),
      FLocks.end());
}

void FileLock::RemoveAllByKey(uint64_t owner, uint32_t key) {
  std::lock_guard<std::mutex> g(FMutex);
  FLocks.erase(std::remove_if(FLocks.begin(), FLocks.end(),
                              [&](const Lock& l) { return l.kind == System && l.owner == owner && l.key == key; }),
               FLocks.end());
}

bool FileLock::CheckForRead(uint64_t offset, uint64_t length, uint64_t owner, uint32_t key) const {
  std::lock_guard<std::mutex> g(FMutex);
  for (const auto& l : FLocks)
    if (l.kind == System && l.exclusive && Overlaps(l, offset, length) && !(l.owner == owner && l.key == key))
      return false;
  return true;
}

// Stricter than CheckForRead: a shared lock stops writes by its own holder too, and an exclusive
// one lets only its holder through.
bool FileLock::CheckForWrite(uint64_t offset, uint64_t length, uint64_t owner, uint32_t key) const {
  std::lock_guard<std::mutex> g(FMutex);
  for (const auto& l : FLocks) {
    if (l.kind != System || !Overlaps(l, offset, length)) continue;
    if (!l.exclusive) return false;
    if (!(l.owner == owner && l.key == key)) return false;
  }
  return true;
}

// The caller holds FMutex. Unlike in Add, an owner never conflicts with itself, whatever the key,
// which lets SetAdvisory change a lock the owner already has.
bool FileLock::ConflictLocked(const Lock& l, Lock* conflict) const {
  for (const auto& o : FLocks) {
    if (o.kind != l.kind || o.owner == l.owner || !Overlaps(o, l.offset, l.length)) continue;
    if (!o.exclusive && !l.exclusive) continue;
    if (conflict) *conflict = o;
    return true;
  }
  return false;
}

bool FileLock::FindConflict(const Lock& l, Lock* conflict) const {
  std::lock_guard<std::mutex> g(FMutex);
  return ConflictLocked(l, conflict);
}

namespace {
// The end of a range, UINT64_MAX when it reaches past the last offset.
uint64_t EndOf(uint64_t offset, uint64_t length) { return offset + length < offset ? UINT64_MAX : offset + length; }
}  // namespace

void FileLock::ReleaseAdvisory(Kind kind, uint64_t owner, uint64_t offset, uint64_t length) {
  std::lock_guard<std::mutex> g(FMutex);
  ReleaseLocked(kind, owner, offset, length);
}

// The caller holds FMutex. The list is rebuilt aside and swapped in: releasing 40 to 60 from a
// lock of 0 to 100 leaves 0 to 40 and 60 to 100, both with the old lock's other fields. A length
// of 0 releases nothing.
void FileLock::ReleaseLocked(Kind kind, uint64_t owner, uint64_t offset, uint64_t length) {
  const uint64_t end = EndOf(offset, length);
  std::vector<Lock> kept;
  kept.reserve(FLocks.size() + 1);
  for (const auto& o : FLocks) {
    if (o.kind != kind || o.owner != owner || !Overlaps(o, offset, length)) {
      kept.push_back(o);
      continue;
    }
    const uint64_t oend = EndOf(o.offset, o.length);
    if (o.offset < offset) {   // the part before the range stays
      Lock before = o;
      before.length = offset - o.offset;
      kept.push_back(before);
    }
    if (oend > end) {   // and the part after it
      Lock after = o;
      after.offset = end;
      after.length = oend - end;
      kept.push_back(after);
    }
  }
  FLocks.swap(kept);
}

// Conflict check, release and insertion happen under one hold of the mutex, so no other owner can
// slip in between. A refusal comes before the release and leaves the owner's existing locks as
// they were.
NTSTATUS FileLock::SetAdvisory(const Lock& l) {
  std::lock_guard<std::mutex> g(FMutex);
  if (ConflictLocked(l, nullptr)) return STATUS_LOCK_NOT_GRANTED;
  // The owner's own locks of the range give way to the new one.
  ReleaseLocked(l.kind, l.owner, l.offset, l.length);
  FLocks.push_back(l);
  return STATUS_SUCCESS;
}

// Counts locks of all kinds, not just the System ones that the read and write checks look at.
bool FileLock::Any() const {
  std::lock_guard<std::mutex> g(FMutex);
  return !FLocks.empty();
}

}  // namespace orv::nt
