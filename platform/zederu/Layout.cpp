// Building a layout: the tree, its names and the placement of every sector, in passes:
// fixed positions first, then descriptors and directories, then the free files.
#include "platform/zederu/Layout.h"

#include "platform/zederu/JolietCut.h"
#include "platform/zederu/Utf8.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <functional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace zederu {
namespace {

constexpr uint32_t kSector = 2048;
constexpr uint64_t kIsoFileMax = 0xFFFFFFFFull;        // bytes of a file at ISO levels 1 and 2
constexpr uint64_t kUdfExtentMax = 0x3FFFF800ull;      // bytes in one UDF extent
constexpr uint32_t kUdfFeHeader = 176;
constexpr uint32_t kUdfMaxExtents = (kSector - kUdfFeHeader) / 16;
constexpr uint32_t kUdfVdsLength = 16;                 // sectors of each volume descriptor sequence
constexpr size_t kMaxLongNameUnits = 1024;             // longest long name accepted
constexpr size_t kMaxDepthChain = 1u << 20;

[[noreturn]] void Fail(int32_t code, std::string text = std::string()) {
  throw LayoutError{code, std::move(text)};
}

// 4294967295 -> "4,294,967,295".
std::string Grouped(uint64_t v) {
  std::string digits = std::to_string(v), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

const char* const kTooManySectors = "the layout needs more than 4,294,967,280 sectors";

uint32_t Sectors(uint64_t bytes, uint32_t unit) {
  uint64_t s = (bytes + unit - 1) / unit;
  if (s > 0xFFFFFFFFull) Fail(ZDR_TRACK_TOO_LARGE, kTooManySectors);
  return static_cast<uint32_t>(s);
}

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// Cuts a UTF-16 text to at most `limit` units without splitting a surrogate pair.
std::u16string CutW(const std::u16string& s, size_t limit) {
  if (s.size() <= limit) return s;
  size_t n = limit;
  if (n > 0 && IsHigh(s[n - 1])) --n;
  return s.substr(0, n);
}

// Splits "name.ext" at the last dot (a leading dot is part of the name).
template <class S>
void SplitExt(const S& s, S& base, S& ext) {
  auto dot = s.find_last_of(static_cast<typename S::value_type>('.'));
  if (dot == S::npos || dot == 0) {
    base = s;
    ext.clear();
  } else {
    base = s.substr(0, dot);
    ext = s.substr(dot);  // with the dot
  }
}

// Shortens a long name to `limit` units keeping its extension when it is short.
std::u16string ShortenW(const std::u16string& s, size_t limit) {
  if (s.size() <= limit) return s;
  std::u16string base, ext;
  SplitExt(s, base, ext);
  if (ext.size() > 16 || ext.size() >= limit) return CutW(s, limit);
  return CutW(base, limit - ext.size()) + ext;
}

char DChar(char16_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') return static_cast<char>(c);
  return '_';
}

std::string DChars(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (IsHigh(c)) continue;  // a surrogate pair becomes one '_' (its low half)
    out.push_back(DChar(c));
  }
  return out;
}

// An ISO 9660 identifier: name part at most `nameMax`, extension at most `extMax` (a folder has
// none), both of d-characters.
std::string IsoIdentifier(const std::u16string& source, bool dir, size_t nameMax, size_t extMax,
                          size_t totalMax) {
  std::u16string base, ext;
  if (dir) {
    base = source;
  } else {
    SplitExt(source, base, ext);
    if (!ext.empty()) ext = ext.substr(1);
  }
  std::string b = DChars(base), e = DChars(ext);
  if (e.size() > extMax) e.resize(extMax);
  if (b.size() > nameMax) b.resize(nameMax);
  if (b.size() + e.size() > totalMax) b.resize(totalMax > e.size() ? totalMax - e.size() : 0);
  if (b.empty() && e.empty()) b = "_";
  return e.empty() ? b : b + "." + e;
}

std::u16string Sanitize(const std::u16string& s, bool joliet) {
  std::u16string out = s;
  for (auto& c : out) {
    if (c < 0x20 || c == u'/' || (joliet && (c == u'*' || c == u':' || c == u';' || c == u'?' ||
                                               c == u'\\'))) {
      c = u'_';
    }
  }
  if (out.empty()) out = u"_";
  if (out == u".") out = u"_";
  if (out == u"..") out = u"__";
  return out;
}

// How far a file system's name is from the file's own: the characters that differ, or, where
// the lengths differ (cut, or characters dropped), more than any same-length name.
template <class S>
size_t ChangedCharacters(const S& own, const S& made) {
  if (own.size() != made.size()) return own.size() + made.size() + 1;
  size_t n = 0;
  for (size_t i = 0; i < own.size(); ++i) n += own[i] != made[i];
  return n;
}

// Makes every name of one directory unique: a duplicate gets `mark` and a number before its
// extension ("~N"; "_N" in ISO 9660, whose d-characters have no tilde), cut so that the whole
// stays within `limit` units. Each duplicate takes the lowest number whose name is free.
// Candidates of one cut prefix, extension and number width form a group; a group remembers up to
// which number its names are taken, and each colliding name where its search ended, so a folder
// of names that all collide costs linear time.
template <class S, class Cut>
bool MakeUnique(std::vector<S*>& names, size_t totalLimit, Cut cut, bool keepExt, char mark = '~',
                size_t nameLimit = 0, const std::vector<size_t>* changes = nullptr) {
  using C = typename S::value_type;
  std::unordered_set<S> used;
  used.reserve(names.size() * 2);
  std::vector<S*> dups;
  // A name closer to the file's own (fewer characters changed to make it) keeps it before one
  // made from another: "what?.txt" made "what_.txt" must not take the real "what_.txt"'s name.
  std::vector<size_t> order(names.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (changes)
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return (*changes)[a] < (*changes)[b]; });
  for (const size_t i : order)
    if (!used.insert(*names[i]).second) dups.push_back(names[i]);
  std::unordered_map<S, uint64_t> taken;   // group -> lowest number not known to be taken
  std::unordered_map<S, uint64_t> resume;  // colliding name -> number to try next
  for (auto* n : dups) {
    uint64_t& from = resume.try_emplace(*n, 1).first->second;
    S base, ext;
    if (keepExt) SplitExt(*n, base, ext); else base = *n;
    // Limit of the whole; with a name limit (ISO level 1) the name part has its own.
    size_t limit = nameLimit != 0 ? nameLimit + ext.size() : totalLimit;
    if (ext.size() + 3 >= limit) ext.clear();
    uint64_t k = from, rangeEnd = 10, digits = 1;
    while (rangeEnd <= k) rangeEnd *= 10, ++digits;
    for (;; rangeEnd *= 10, ++digits) {
      const size_t tailSize = 1 + digits + ext.size();
      if (tailSize >= limit) return false;
      const S prefix = cut(base, limit - tailSize);
      S group = prefix;
      group.push_back(C(0));
      group += ext;
      group.push_back(C('0' + digits));
      uint64_t& next = taken.try_emplace(std::move(group), k).first->second;
      k = std::max(k, next);
      for (; k < rangeEnd; ++k) {
        const std::string num = mark + std::to_string(k);
        S candidate = prefix;
        candidate.append(num.begin(), num.end());
        candidate += ext;
        next = k + 1;
        if (used.insert(candidate).second) {
          *n = std::move(candidate);
          break;
        }
      }
      if (k < rangeEnd) break;
    }
    from = k + 1;
  }
  return true;
}

// Compares two texts as if the shorter were padded with blanks.
int PaddedCompare(std::string_view x, std::string_view y) {
  const size_t n = std::max(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = i < x.size() ? static_cast<unsigned char>(x[i]) : ' ';
    unsigned char b = i < y.size() ? static_cast<unsigned char>(y[i]) : ' ';
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

// ECMA-119 9.3: records ordered by name, then extension, each padded with blanks.
bool IsoLess(const std::string& a, const std::string& b) {
  auto split = [](std::string_view s, std::string_view& n, std::string_view& e) {
    auto dot = s.find('.');
    if (dot == std::string_view::npos) { n = s; e = {}; } else { n = s.substr(0, dot); e = s.substr(dot + 1); }
  };
  std::string_view an, ae, bn, be;
  split(a, an, ae);
  split(b, bn, be);
  int c = PaddedCompare(an, bn);
  if (c != 0) return c < 0;
  return PaddedCompare(ae, be) < 0;
}

}  // namespace

Layout::Layout(const TUdfParams& params) : FParams(params) {
  FSectorSize = params.SectorSize;
  if (FSectorSize != 2048 && FSectorSize != 2336) {
    Fail(ZDR_BAD_ARGUMENT, "sector size " + std::to_string(FSectorSize) +
                               ": the layout writes sectors of 2048 or 2336 bytes");
  }
  uint32_t fs = params.FileSystems;
  FIsoLevel = static_cast<int>(fs & ZDR_FS_ISO_LEVEL_MASK);
  FJoliet = FIsoLevel != 0 && (fs & ZDR_FS_JOLIET) != 0;
  switch (fs & ZDR_FS_UDF_MASK) {
    case 0: FUdfRev = 0; break;
    case ZDR_FS_UDF102: FUdfRev = 0x0102; break;
    case ZDR_FS_UDF150: FUdfRev = 0x0150; break;
    case ZDR_FS_UDF200: FUdfRev = 0x0200; break;
    case ZDR_FS_UDF201: FUdfRev = 0x0201; break;
    default: Fail(ZDR_BAD_FILESYSTEM, "unknown UDF revision in the file-system selection");
  }
  if (FIsoLevel == 0 && FUdfRev == 0) {
    Fail(ZDR_BAD_FILESYSTEM, "no file system selected: the track needs ISO 9660 or UDF");
  }
  FXA = (params.ModeFlags & ZDR_MODE_XA) != 0;
  FVersions = (params.ModeFlags & ZDR_MODE_VERSIONS) != 0;
  if (params.BootSectors != 0) {
    if (FIsoLevel == 0) {  // El Torito lives in the ISO 9660 descriptors
      Fail(ZDR_BAD_FILESYSTEM, "a boot image needs ISO 9660: UDF alone has no El Torito record");
    }
    if (params.BootObject == nullptr) Fail(ZDR_BOOT_IMAGE, "boot image without a file object");
    if (params.BootEmulation != 0 && params.BootEmulation != 2 && params.BootEmulation != 4) {
      Fail(ZDR_BOOT_IMAGE, "boot emulation " + std::to_string(params.BootEmulation) +
                               " is unknown (0 none, 2 floppy disk, 4 hard disk)");
    }
    if (params.BootSystemType > 0xFF) {
      Fail(ZDR_BOOT_IMAGE, "boot system type " + std::to_string(params.BootSystemType) +
                               ": a partition type is one byte");
    }
    if (params.BootEmulation == 2 && params.BootSectors != 600 && params.BootSectors != 720 &&
        params.BootSectors != 1440) {
      Fail(ZDR_BOOT_IMAGE, "a boot image of " + Grouped(params.BootSectors) +
                               " sectors cannot be a floppy disk: floppy emulation takes 1.2 MB "
                               "(600 sectors), 1.44 MB (720) or 2.88 MB (1,440)");
    }
  }
  FNow = (static_cast<int64_t>(time(nullptr)) + 11644473600LL) * 10000000LL;
  Node* root = &FNodes.emplace_back();
  root->isDir = true;
  root->dir = std::make_unique<DirInfo>();
  // The root is never sent: it carries the volume's modification date, as the root record of the
  // volume descriptor does.
  root->mtime = root->atime = params.ModificationDate;
  FRoot = root;
}

Layout::~Layout() = default;

void Layout::StartAll() {
  if (FState != 0) Fail(ZDR_BAD_SEQUENCE, "udfStartAllFileDir called twice");
  FState = 1;
  FParent = FRoot;
}

void Layout::SetParent(void* folder) {
  if (FState != 1) Fail(ZDR_BAD_SEQUENCE, "udfSetParentDirectory outside udfStartAllFileDir ... udfEndAllFileDir");
  if (folder == nullptr) {
    FParent = FRoot;
    return;
  }
  auto it = FFolders.find(folder);
  if (it == FFolders.end()) Fail(ZDR_UNKNOWN_FOLDER, "udfSetParentDirectory: the folder was never sent");
  FParent = it->second;
}

void Layout::AskName(Node& n, uint32_t kind, uint32_t limit, std::u16string& wide,
                     std::string& narrow) {
  if (FParams.NameRoutine == nullptr) return;
  TUdfNameRequest r{};
  r.Kind = kind;
  r.UserValue = FParams.UserValue;
  r.Object = n.object;
  r.Extra = limit;
  FParams.NameRoutine(&r);
  if (r.Cancel != 0) Fail(ZDR_CANCELLED, "the name of " + Quoted(PathOf(n)) + " was asked for and cancelled");
  size_t bytes = std::min<size_t>(r.NameBytes, sizeof r.Name);
  if (kind == 0) {
    wide.clear();
    for (size_t i = 0; i + 1 < bytes; i += 2) {
      wide.push_back(static_cast<char16_t>(r.Name[i] | (r.Name[i + 1] << 8)));
    }
    if (!wide.empty() && IsHigh(wide.back())) wide.pop_back();
  } else {
    narrow.assign(reinterpret_cast<const char*>(r.Name), strnlen(reinterpret_cast<const char*>(r.Name), bytes));
  }
}

void Layout::Send(const TUdfEntry& e) {
  if (FState != 1) Fail(ZDR_BAD_SEQUENCE, "udfSendFileDir outside udfStartAllFileDir ... udfEndAllFileDir");
  bool dir = e.IsDirectory == 1 && e.IsFile == 0;
  bool file = e.IsDirectory == 0 && e.IsFile == 1;
  if ((e.LongNameBytes % 2) != 0 || e.LongNameBytes / 2 > kMaxLongNameUnits) {
    Fail(ZDR_BAD_ENTRY, "entry with a long name of " + std::to_string(e.LongNameBytes) +
                            " bytes: names are UTF-16 of at most " + Grouped(kMaxLongNameUnits) +
                            " units");
  }
  if (e.LongNameBytes != 0 && e.LongName == nullptr) Fail(ZDR_BAD_ENTRY, "entry without its long name");
  std::string shortName = e.ShortName != nullptr ? std::string(e.ShortName, strnlen(e.ShortName, 255))
                                                 : std::string();
  std::u16string longName(e.LongName ? e.LongName : u"", e.LongNameBytes / 2);
  if (longName.empty()) longName = Utf16FromUtf8(shortName);
  // The entry as the messages name it (made only on a failure).
  auto shown = [&] { return Quoted(PathOf(*FParent) + (FParent == FRoot ? "" : "/") + Utf8FromUtf16(longName)); };
  if (!dir && !file) Fail(ZDR_BAD_ENTRY, "entry " + shown() + " is neither a file nor a folder");
  if (e.Object == nullptr) Fail(ZDR_BAD_ENTRY, "entry " + shown() + " without an object");
  if (longName.empty()) Fail(ZDR_BAD_ENTRY, "entry without a name in folder " + Quoted(PathOf(*FParent)));
  if ((dir ? FFolders.count(e.Object) != 0 : FFiles.count(e.Object) != 0) ||
      (e.Object == FParams.BootObject && FParams.BootSectors != 0)) {
    Fail(ZDR_DUPLICATE_OBJECT, shown() + ": its object was sent before");
  }

  Node& n = FNodes.emplace_back();
  n.isDir = dir;
  if (dir) n.dir = std::make_unique<DirInfo>();
  n.parent = FParent;
  n.object = e.Object;
  n.sendIndex = static_cast<uint32_t>(FNodes.size() - 1);
  n.name = Utf8FromUtf16(longName);
  n.flags = dir ? 0 : e.Flags;
  n.mtime = e.LastWriteTime;
  n.atime = e.LastAccessTime;
  n.attributes = e.Attributes;
  if (file) {
    n.size = e.Size;
    n.priority = e.Priority;
    n.position = e.Position;
    n.positionRef = (e.Flags & ZDR_ENTRY_RELATIVE) ? e.PositionRef : nullptr;
    if (n.Form2() && FSectorSize != 2336) {
      Fail(ZDR_FORM2_ON_MODE1, "file " + shown() + " is a Form 2 file: it needs a Mode 2 track of 2336-byte sectors");
    }
    if (n.Imported() && (n.flags & ZDR_ENTRY_RELATIVE)) {
      Fail(ZDR_BAD_ENTRY, "file " + shown() + " is marked both imported and relative");
    }
    if (n.Imported() && n.size > 0xFFFFFFFFull) {
      Fail(ZDR_BAD_ENTRY, "imported file " + shown() + " is " + Grouped(n.size) +
                              " bytes: an earlier session's file has one extent of at most 4,294,967,295");
    }
    if (n.size > (1ull << 46)) {
      Fail(ZDR_FILE_TOO_LARGE, "file " + shown() + " is " + Grouped(n.size) +
                                   " bytes: the layout takes at most 70,368,744,177,664 (64 TiB)");
    }
  }
  try {
    MakeNames(n, longName, shortName);
  } catch (...) {
    FNodes.pop_back();
    throw;
  }
  FParent->D().children.push_back(&n);
  (dir ? FFolders : FFiles)[e.Object] = &n;
}

std::string Layout::PathOf(const Node& n) const {
  if (&n == FBoot) return "the boot image";
  if (&n == FRoot) return "/";
  constexpr size_t kShownLevels = 32;  // a deeper path is shown by its last folders
  std::vector<const Node*> chain;
  bool cut = false;
  for (const Node* p = &n; p != nullptr && p != FRoot; p = p->parent) {
    if (chain.size() == kShownLevels) { cut = true; break; }
    chain.push_back(p);
  }
  std::string out = cut ? "..." : "";
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) out += "/" + (*it)->name;
  return out;
}

std::string Layout::RegionText(const Region& r) const {
  std::string at = " (sectors " + Grouped(r.start) + "-" + Grouped(uint64_t(r.start) + r.count - 1) + ")";
  if (r.kind == RegionKind::File && r.node != nullptr) return Quoted(PathOf(*r.node)) + at;
  return "the file system's own descriptors and directories" + at;
}

void Layout::MakeNames(Node& n, const std::u16string& longName, const std::string& shortName) {
  std::u16string askedW;
  std::string askedA;
  const uint32_t verLen = (FVersions && !n.isDir) ? 2 : 0;
  if (FJoliet) {
    uint32_t limit = 64 - verLen;
    std::u16string name = longName;
    if (name.size() > limit) {
      AskName(n, 0, limit, askedW, askedA);
      name = !askedW.empty() ? askedW : CutJolietName(name, limit);
      n.jolietCut = true;
    }
    n.jolietName = ShortenW(Sanitize(name, true), limit);
  }
  if (FIsoLevel == 1) {
    AskName(n, 1, n.isDir ? 8 : 12, askedW, askedA);
    std::u16string src = Utf16FromUtf8(!askedA.empty() ? askedA : shortName);
    if (src.empty()) src = longName;
    n.isoName = n.isDir ? IsoIdentifier(src, true, 8, 0, 8) : IsoIdentifier(src, false, 8, 3, 11);
  } else if (FIsoLevel != 0) {
    n.isoName = n.isDir ? IsoIdentifier(longName, true, 31, 0, 31)
                        : IsoIdentifier(longName, false, 30, 30, 30);
  }
  if (FUdfRev != 0) n.udfName = UdfName(Sanitize(longName, false));
}

void Layout::FailNames(const Node& dir, const char* fs) const {
  Fail(ZDR_INTERNAL, "folder " + Quoted(PathOf(dir)) + ": no unique " + fs + " name is left for its " +
                         Grouped(dir.D().children.size()) + " entries");
}

void Layout::UniqueCutJolietNames(Node& dir) {
  // Names within the limit keep theirs; a cut name that is taken moves to the next salted
  // checksum. Past the bound (a folder holding most of one prefix's 65,536 checksums) the
  // numbering below settles the rest.
  constexpr uint64_t kMaxSalt = 1u << 16;
  std::unordered_set<std::u16string> held;
  held.reserve(dir.D().children.size() * 2);
  for (const Node* c : dir.D().children)
    if (!c->jolietCut) held.insert(c->jolietName);
  for (Node* c : dir.D().children) {
    if (!c->jolietCut || held.insert(c->jolietName).second) continue;
    const size_t limit = 64 - ((FVersions && !c->isDir) ? 2 : 0);
    const std::u16string longName = Utf16FromUtf8(c->name);
    for (uint64_t salt = 1; salt <= kMaxSalt; ++salt) {
      std::u16string candidate = ShortenW(Sanitize(CutJolietName(longName, limit, salt), true), limit);
      if (held.insert(candidate).second) {
        c->jolietName = std::move(candidate);
        break;
      }
    }
  }
}

void Layout::FinishNames(Node& dir) {
  const uint32_t verLen = FVersions ? 2 : 0;
  if (FIsoLevel != 0) {
    std::vector<std::string*> names;
    std::vector<size_t> changes;
    for (auto* c : dir.D().children) {
      names.push_back(&c->isoName);
      std::string upper = c->name;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      changes.push_back(ChangedCharacters(upper, c->isoName));
    }
    // Level 1 keeps the 8.3 shape: the number goes into the name part.
    if (!MakeUnique(names, 31, [](const std::string& base, size_t room) { return base.substr(0, room); },
                    true, '_', FIsoLevel == 1 ? 8 : 0, &changes)) {
      FailNames(dir, "ISO 9660");
    }
    dir.D().isoOrder = dir.D().children;
    std::stable_sort(dir.D().isoOrder.begin(), dir.D().isoOrder.end(),
                     [](const Node* a, const Node* b) { return IsoLess(a->isoName, b->isoName); });
  }
  if (FJoliet) {
    UniqueCutJolietNames(dir);
    std::vector<std::u16string*> names;
    std::vector<size_t> changes;
    for (auto* c : dir.D().children) {
      names.push_back(&c->jolietName);
      changes.push_back(c->jolietCut ? SIZE_MAX : ChangedCharacters(Utf16FromUtf8(c->name), c->jolietName));
    }
    if (!MakeUnique(names, 64 - verLen, [](const std::u16string& b, size_t room) { return CutW(b, room); },
                    true, '~', 0, &changes)) {
      FailNames(dir, "Joliet");
    }
    dir.D().jolOrder = dir.D().children;
    std::stable_sort(dir.D().jolOrder.begin(), dir.D().jolOrder.end(),
                     [](const Node* a, const Node* b) { return Utf16Less(a->jolietName, b->jolietName); });
  }
  if (FUdfRev != 0) {
    std::vector<std::u16string*> names;
    std::vector<size_t> changes;
    for (auto* c : dir.D().children) {
      names.push_back(&c->udfName);
      changes.push_back(ChangedCharacters(Utf16FromUtf8(c->name), c->udfName));
    }
    if (!MakeUnique(names, 127, [](const std::u16string& b, size_t room) { return CutW(b, room); }, true, '~', 0,
                    &changes)) {
      FailNames(dir, "UDF");
    }
  }
}

// Path-table order: by level, then by the parent's number, then by name.
void Layout::Number() {
  auto walk = [&](std::vector<Node*>& list, bool joliet) {
    list.clear();
    list.push_back(FRoot);
    for (size_t i = 0; i < list.size(); ++i) {
      Node* d = list[i];
      (joliet ? d->D().jolNumber : d->D().isoNumber) = static_cast<uint32_t>(i + 1);
      for (Node* c : joliet ? d->D().jolOrder : d->D().isoOrder) {
        if (c->isDir) list.push_back(c);
      }
      if (list.size() > 0xFFFF) {  // path-table parent numbers are 16-bit
        Fail(ZDR_BAD_ENTRY, Grouped(FFolders.size() + 1) + " folders (the root included): the " +
                                (joliet ? "Joliet" : "ISO 9660") +
                                " path table numbers at most 65,535; UDF alone has no such limit");
      }
    }
  };
  if (FIsoLevel != 0) walk(FDirs, false);
  if (FJoliet) walk(FJolDirs, true);
  if (FIsoLevel == 0) {
    FDirs.clear();
    FDirs.push_back(FRoot);
    for (size_t i = 0; i < FDirs.size(); ++i) {
      for (Node* c : FDirs[i]->D().children) {
        if (c->isDir) FDirs.push_back(c);
      }
    }
  }
}

// ISO 9660 records at most eight directory levels (the root the first) and paths of at most 255
// characters: the identifiers of the folders below the root and of the file (its version
// included), and one separator for each of those folders. Joliet lifts the levels and allows 240
// characters. The trees keep such files (readers mostly reach them); they are counted here so that
// the caller can tell the user.
void Layout::CountPathLimits() {
  FPathLimits = TUdfPathLimits{};
  if (FIsoLevel == 0) return;
  constexpr uint32_t kIsoLevels = 8, kIsoPath = 255, kJolietPath = 240;
  struct Reach {
    uint32_t level = 1;     // the root is level 1
    uint64_t isoPath = 0;   // characters of the folders' part of a path, separators included
    uint64_t jolPath = 0;
  };
  // A folder is always sent before what it holds: its reach is known when its entries come.
  std::vector<Reach> reach(FNodes.size());
  const uint32_t version = FVersions ? 2 : 0;
  for (size_t i = 0; i < FNodes.size(); ++i) {
    Node& n = FNodes[i];
    if (&n == FRoot || n.parent == nullptr) continue;
    const Reach& up = reach[n.parent->sendIndex];
    if (n.isDir) {
      reach[i] = {up.level + 1, up.isoPath + n.isoName.size() + 1, up.jolPath + n.jolietName.size() + 1};
      continue;
    }
    const bool deep = up.level > kIsoLevels;
    const bool isoLong = up.isoPath + n.isoName.size() + version > kIsoPath;
    const bool jolLong = FJoliet && up.jolPath + n.jolietName.size() + version > kJolietPath;
    if (!deep && !isoLong && !jolLong) continue;
    if (FPathLimits.Files++ == 0) FPathLimits.First = n.object;
    FPathLimits.DeepFiles += deep;
    FPathLimits.LongIsoPaths += isoLong;
    FPathLimits.LongJolietPaths += jolLong;
  }
}

const TUdfPathLimits& Layout::PathLimits() const {
  if (FState != 2) Fail(ZDR_BAD_SEQUENCE, "the layout is not complete: udfEndAllFileDir has not succeeded");
  return FPathLimits;
}

void Layout::Reserve(uint32_t start, uint32_t count, RegionKind kind, Node* node) {
  if (count == 0) return;
  if (static_cast<uint64_t>(start) + count > 0xFFFFFFF0ull) Fail(ZDR_TRACK_TOO_LARGE, kTooManySectors);
  const Region wanted{start, count, kind, node};
  auto conflict = [&](const Region& other) {
    Fail(ZDR_POSITION_CONFLICT, RegionText(wanted) + " overlaps " + RegionText(other));
  };
  auto next = std::lower_bound(FRegions.begin(), FRegions.end(), start,
                               [](const Region& r, uint32_t s) { return r.start < s; });
  if (next != FRegions.end() && next->start < start + count) conflict(*next);
  if (next != FRegions.begin()) {
    auto prev = std::prev(next);
    if (prev->start + prev->count > start) conflict(*prev);
  }
  FRegions.insert(next, wanted);  // mostly at the end: files and descriptors go in ascending order
}

void Layout::FailRange(const char* call, uint32_t first, uint32_t count, uint32_t from, uint32_t to) const {
  Fail(ZDR_BAD_SECTOR_RANGE, std::string(call) + ": " + Grouped(count) + " sectors from " + Grouped(first) +
                                 " lie outside sectors " + Grouped(from) + " to " +
                                 (to == 0 ? std::string("-") : Grouped(uint64_t(to) - 1)));
}

uint32_t Layout::FindFree(uint32_t from, uint64_t count) const {
  uint64_t at = from;
  auto it = std::upper_bound(FRegions.begin(), FRegions.end(), from,
                             [](uint32_t s, const Region& r) { return s < r.start; });
  if (it != FRegions.begin()) {
    auto prev = std::prev(it);
    at = std::max<uint64_t>(at, static_cast<uint64_t>(prev->start) + prev->count);
  }
  for (; it != FRegions.end(); ++it) {
    if (at + count <= it->start) break;
    at = std::max<uint64_t>(at, static_cast<uint64_t>(it->start) + it->count);
  }
  if (at + count > 0xFFFFFFF0ull) Fail(ZDR_TRACK_TOO_LARGE, kTooManySectors);
  return static_cast<uint32_t>(at);
}

uint32_t Layout::Allocate(uint32_t count, RegionKind kind, Node* node) {
  uint32_t at = FindFree(FCursor, count);
  Reserve(at, count, kind, node);
  FCursor = at + count;
  return at;
}

void Layout::PlaceFixed() {
  // The reference chain of a relative entry ends at its anchor: an entry that is not relative, or
  // a relative one without reference. Offsets add up along the chain.
  for (auto& [obj, n] : FFiles) {
    (void)obj;
    n->sectors = Sectors(n->size, n->Form2() ? 2324 : kSector);
    n->recordedBytes = n->Form2() ? static_cast<uint64_t>(n->sectors) * kSector : n->size;
  }
  for (auto& [obj, n] : FFiles) {
    (void)obj;
    if (n->Imported()) {
      if (n->position >= FParams.StartAddress && n->sectors != 0) {
        // A Form 2 link may name data of a later track of the disc (a Video CD's MPEG tracks):
        // checked against this track's own sectors once they are laid out. Any other imported
        // file lies in an earlier session, before this track.
        if (!n->Form2()) {
          Fail(ZDR_POSITION_CONFLICT, "imported file " + Quoted(PathOf(*n)) + " at sector " + Grouped(n->position) +
                                          " lies in this track, which starts at " + Grouped(FParams.StartAddress));
        }
        FLaterLinks.push_back(n);
      }
      n->placed = true;
      n->start = 0;
      continue;
    }
    if (n->flags & ZDR_ENTRY_RELATIVE) continue;
    if (n->position == 0) continue;
    if (n->position < FParams.StartAddress) {
      Fail(ZDR_POSITION_CONFLICT, "file " + Quoted(PathOf(*n)) + " is fixed at sector " + Grouped(n->position) +
                                      ", before the track's start at " + Grouped(FParams.StartAddress));
    }
    n->start = n->position - FParams.StartAddress;
    n->placed = true;
    if (n->sectors != 0) Reserve(n->start, n->sectors, RegionKind::File, n);
  }
}

// Sizes of one directory's extent in the ISO 9660 or Joliet tree.
uint32_t Layout::IsoDirBytes(const Node& dir, bool joliet) const {
  uint32_t pos = 0;
  const uint32_t xa = FXA ? 14 : 0;
  auto add = [&](uint32_t len) {
    if ((pos % kSector) + len > kSector) pos += kSector - pos % kSector;
    pos += len;
  };
  add(34 + xa);
  add(34 + xa);
  for (const Node* c : joliet ? dir.D().jolOrder : dir.D().isoOrder) {
    uint32_t idLen = joliet ? static_cast<uint32_t>(c->jolietName.size() * 2)
                            : static_cast<uint32_t>(c->isoName.size());
    if (FVersions && !c->isDir) idLen += joliet ? 4 : 2;
    uint32_t len = 33 + idLen + ((idLen % 2) == 0 ? 1 : 0) + xa;
    uint64_t extents = c->isDir ? 1 : std::max<uint64_t>(1, (c->recordedBytes + IsoExtentBytes() - 1) / IsoExtentBytes());
    for (uint64_t k = 0; k < extents; ++k) add(len);
  }
  return Sectors(pos, kSector) * kSector;
}

uint32_t Layout::UdfDirBytes(const Node& dir) const {
  uint64_t bytes = 40;  // parent entry
  for (const Node* c : dir.D().children) {
    bool narrow = std::all_of(c->udfName.begin(), c->udfName.end(), [](char16_t ch) { return ch <= 0xFF; });
    uint32_t lfi = 1 + static_cast<uint32_t>(c->udfName.size()) * (narrow ? 1 : 2);
    bytes += (38 + lfi + 3) / 4 * 4;
  }
  if (bytes > 0x3FFFF800ull) {
    Fail(ZDR_BAD_ENTRY, "folder " + Quoted(PathOf(dir)) + " holds " + Grouped(dir.D().children.size()) +
                            " entries: their UDF directory would take " + Grouped(bytes) +
                            " bytes, one extent holds at most 1,073,739,776");
  }
  return static_cast<uint32_t>(bytes);
}

void Layout::PlaceMetadata() {
  // Volume descriptors from sector 16: PVD, boot record, Joliet SVD, terminator, then the UDF
  // volume recognition sequence.
  uint32_t s = 16;
  Reserve(0, 16, RegionKind::Zero, nullptr);
  if (FIsoLevel != 0) {
    Reserve(s++, 1, RegionKind::IsoPvd, nullptr);
    if (FParams.BootSectors != 0) Reserve(s++, 1, RegionKind::BootRecord, nullptr);
    if (FJoliet) Reserve(s++, 1, RegionKind::JolietSvd, nullptr);
    Reserve(s++, 1, RegionKind::Terminator, nullptr);
  }
  if (FUdfRev != 0) {
    Reserve(s++, 1, RegionKind::Bea, nullptr);
    Reserve(s++, 1, RegionKind::Nsr, nullptr);
    Reserve(s++, 1, RegionKind::Tea, nullptr);
    Reserve(256, 1, RegionKind::UdfAvdp, nullptr);
  }
  FCursor = s;
  if (FParams.BootSectors != 0) FCatalog = Allocate(1, RegionKind::BootCatalog, nullptr);
  if (FIsoLevel != 0) {
    uint64_t bytes = 0;
    for (Node* d : FDirs) bytes += 8 + (d == FRoot ? 2 : (d->isoName.size() + 1) / 2 * 2);
    FIsoPathBytes = static_cast<uint32_t>(bytes);
    uint32_t n = Sectors(bytes, kSector);
    FPathL = Allocate(n, RegionKind::IsoPathL, nullptr);
    FPathM = Allocate(n, RegionKind::IsoPathM, nullptr);
  }
  if (FJoliet) {
    uint64_t bytes = 0;
    for (Node* d : FJolDirs) bytes += 8 + (d == FRoot ? 2 : d->jolietName.size() * 2);
    FJolPathBytes = static_cast<uint32_t>(bytes);
    uint32_t n = Sectors(bytes, kSector);
    FJPathL = Allocate(n, RegionKind::JolPathL, nullptr);
    FJPathM = Allocate(n, RegionKind::JolPathM, nullptr);
  }
  if (FUdfRev != 0) {
    FMainVds = Allocate(kUdfVdsLength, RegionKind::UdfMainVds, nullptr);
    FReserveVds = Allocate(kUdfVdsLength, RegionKind::UdfReserveVds, nullptr);
    FLvid = Allocate(2, RegionKind::UdfLvid, nullptr);
  }
  if (FIsoLevel != 0) {
    for (Node* d : FDirs) {
      d->D().isoDirBytes = IsoDirBytes(*d, false);
      d->D().isoDir = Allocate(d->D().isoDirBytes / kSector, RegionKind::IsoDir, d);
    }
  }
  if (FJoliet) {
    for (Node* d : FJolDirs) {
      d->D().jolDirBytes = IsoDirBytes(*d, true);
      d->D().jolDir = Allocate(d->D().jolDirBytes / kSector, RegionKind::JolDir, d);
    }
  }
  if (FUdfRev != 0) {
    // The partition starts behind the anchor at 256, as other writers do; it starts at the disc's
    // first sector instead when files at fixed places or from an earlier session lie below that.
    FPartStart = FParams.StartAddress + 257;
    for (auto& [o, n] : FFiles) {
      (void)o;
      if (n->sectors != 0 && n->placed && n->Absolute(FParams.StartAddress) < FPartStart) FPartStart = 0;
    }
    if (FPartStart != 0) FCursor = std::max<uint32_t>(FCursor, 257);
    FFsd = Allocate(2, RegionKind::UdfFsd, nullptr);
    // Directories first (each entry followed by its identifiers), then the files' entries.
    FRoot->uniqueId = 0;
    for (Node* d : FDirs) {
      if (d != FRoot) d->uniqueId = static_cast<uint32_t>(FNextUniqueId++);
      d->udfFe = Allocate(1, RegionKind::UdfFe, d);
      d->D().udfDirBytes = UdfDirBytes(*d);
      d->D().udfDir = Allocate(Sectors(d->D().udfDirBytes, kSector), RegionKind::UdfDirData, d);
    }
    for (Node* d : FDirs) {
      for (Node* c : d->D().children) {
        if (c->isDir) continue;
        uint64_t extents = (c->recordedBytes + kUdfExtentMax - 1) / kUdfExtentMax;
        if (extents > kUdfMaxExtents) FailUdfSize(*c);
        c->uniqueId = static_cast<uint32_t>(FNextUniqueId++);
        c->udfFe = Allocate(1, RegionKind::UdfFe, c);
      }
    }
  }
}

void Layout::PlaceFiles() {
  // Free files and groups of files placed relative to a free anchor, by priority (higher
  // first), then in the order they were sent.
  struct Member {
    Node* node;
    uint64_t offset;  // from the anchor
  };
  // A free file alone, or the anchor of a group whose members are groups[group]. One per file:
  // kept small.
  struct Item {
    Member self;
    uint32_t group = UINT32_MAX;
    Node* anchor() const { return self.node; }
  };
  std::vector<std::vector<Member>> groups;
  std::unordered_map<Node*, size_t> itemOf;  // anchors of groups
  std::vector<Item> items;
  auto membersOf = [&](const Item& item) {
    return item.group == UINT32_MAX ? std::span<const Member>(&item.self, 1) : std::span<const Member>(groups[item.group]);
  };
  auto spanOf = [&](const Item& item) {
    uint64_t span = 0;
    for (const auto& [m, off] : membersOf(item)) span = std::max<uint64_t>(span, off + m->sectors);
    return span;
  };

  auto anchorOf = [&](Node* n, uint64_t& offset) -> Node* {
    offset = 0;
    size_t steps = 0;
    while (n->flags & ZDR_ENTRY_RELATIVE) {
      offset += n->position;
      if (n->positionRef == nullptr) return n;
      auto it = FFiles.find(n->positionRef);
      if (it == FFiles.end() || it->second->Imported()) {
        Fail(ZDR_BAD_REFERENCE, "file " + Quoted(PathOf(*n)) +
                                    " is placed relative to an object that is no file of this track");
      }
      n = it->second;
      if (++steps > FFiles.size() || steps > kMaxDepthChain) {
        Fail(ZDR_BAD_REFERENCE, "the relative positions of " + Quoted(PathOf(*n)) + " refer in a circle");
      }
    }
    return n;
  };

  for (size_t i = 0; i < FNodes.size(); ++i) {
    Node& nd = FNodes[i];
    Node* n = &nd;
    if (n->isDir || !(n->flags & ZDR_ENTRY_RELATIVE)) continue;
    uint64_t offset = 0;
    Node* anchor = anchorOf(n, offset);
    if (anchor == n) {
      offset = 0;  // a relative entry without reference anchors its own group
    } else if (anchor->flags & ZDR_ENTRY_RELATIVE) {
      offset -= anchor->position;  // the anchor's own value is not an offset
    }
    if (anchor->placed && !(anchor->flags & ZDR_ENTRY_RELATIVE)) {
      uint64_t at = static_cast<uint64_t>(anchor->start) + offset;
      if (at + n->sectors > 0xFFFFFFF0ull) Fail(ZDR_TRACK_TOO_LARGE, kTooManySectors);
      n->start = static_cast<uint32_t>(at);
      n->placed = true;
      if (n->sectors != 0) Reserve(n->start, n->sectors, RegionKind::File, n);
      continue;
    }
    auto it = itemOf.find(anchor);
    if (it == itemOf.end()) {
      it = itemOf.emplace(anchor, items.size()).first;
      items.push_back(Item{{anchor, 0}, static_cast<uint32_t>(groups.size())});
      groups.push_back({{anchor, 0}});
    }
    if (anchor != n) groups[items[it->second].group].push_back({n, offset});
  }
  items.reserve(items.size() + FFiles.size());
  for (size_t i = 0; i < FNodes.size(); ++i) {
    Node& nd = FNodes[i];
    Node* n = &nd;
    if (n->isDir || n->placed || itemOf.count(n) != 0 || (n->flags & ZDR_ENTRY_RELATIVE)) continue;
    items.push_back(Item{{n, 0}, UINT32_MAX});
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.anchor()->priority != b.anchor()->priority) return a.anchor()->priority > b.anchor()->priority;
    return a.anchor()->sendIndex < b.anchor()->sendIndex;
  });

  // The boot image goes first.
  if (FParams.BootSectors != 0) {
    Node* boot = &FNodes.emplace_back();
    boot->object = FParams.BootObject;
    // One spare sector: the caller delivers the whole image file, which may end in a part sector.
    boot->sectors = FParams.BootSectors + 1;
    boot->size = static_cast<uint64_t>(FParams.BootSectors) * kSector;
    boot->recordedBytes = boot->size;
    FBoot = boot;
    boot->start = Allocate(boot->sectors, RegionKind::File, boot);
    boot->placed = true;
  }
  for (auto& item : items) {
    const uint64_t span = spanOf(item);
    if (span == 0) {
      for (const auto& [m, off] : membersOf(item)) {
        m->start = FCursor;
        m->placed = true;
      }
      continue;
    }
    if (span > 0xFFFFFFF0ull) Fail(ZDR_TRACK_TOO_LARGE, kTooManySectors);
    // A group needs every member's sectors free; look for a start where they all are.
    const auto members = membersOf(item);
    uint32_t at = FindFree(FCursor, members.size() == 1 ? span : 1);
    for (;;) {
      bool ok = true;
      for (const auto& [m, off] : members) {
        if (m->sectors == 0) continue;
        uint64_t s = static_cast<uint64_t>(at) + off;
        if (s + m->sectors > 0xFFFFFFF0ull) Fail(ZDR_TRACK_TOO_LARGE, kTooManySectors);
        uint32_t f = FindFree(static_cast<uint32_t>(s), m->sectors);
        if (f != s) {
          ok = false;
          at = static_cast<uint32_t>(std::max<uint64_t>(at + 1, f >= off ? f - off : at + 1));
          break;
        }
      }
      if (ok) break;
    }
    for (const auto& [m, off] : members) {
      m->start = static_cast<uint32_t>(at + off);
      m->placed = true;
      if (m->sectors != 0) Reserve(m->start, m->sectors, RegionKind::File, m);
    }
    FCursor = at + static_cast<uint32_t>(span);
  }
}

void Layout::FailUdfSize(const Node& n) const {
  Fail(ZDR_FILE_TOO_LARGE, "file " + Quoted(PathOf(n)) + " is " + Grouped(n.size) + " bytes: a UDF file entry holds at most " +
                               Grouped(kUdfMaxExtents * kUdfExtentMax) + " (" + std::to_string(kUdfMaxExtents) +
                               " extents)");
}

void Layout::EndAll() {
  if (FState != 1) Fail(ZDR_BAD_SEQUENCE, "udfEndAllFileDir without udfStartAllFileDir, or called twice");
  // Every directory on its own (no recursion: the depth of the tree comes from the caller).
  for (size_t i = 0; i < FNodes.size(); ++i) {
    Node& nd = FNodes[i];
    if (nd.isDir) FinishNames(nd);
  }
  Number();
  CountPathLimits();
  // The integrity descriptor's counts: the root is a directory of the volume too (as mkudffs and
  // the kernel count it).
  for (size_t i = 0; i < FNodes.size(); ++i) {
    Node& nd = FNodes[i];
    if (nd.isDir) ++FDirCount; else ++FFileCount;
  }
  for (auto& [o, n] : FFiles) {
    (void)o;
    uint64_t len = n->Form2() ? (n->size + 2323) / 2324 * kSector : n->size;
    if (FIsoLevel != 0 && FIsoLevel < 3 && len > kIsoFileMax) {
      Fail(ZDR_FILE_TOO_LARGE, "file " + Quoted(PathOf(*n)) + " is " + Grouped(n->size) + " bytes: ISO 9660 level " +
                                   std::to_string(FIsoLevel) +
                                   " holds at most 4,294,967,295 bytes per file; level 3 takes larger files, and so"
                                   " does UDF without ISO 9660");
    }
    if (FUdfRev != 0 && (len + kUdfExtentMax - 1) / kUdfExtentMax > kUdfMaxExtents) FailUdfSize(*n);
  }
  // Every file and its UDF entry, and a few regions per folder and for the descriptors.
  FRegions.reserve(FFiles.size() * 2 + FFolders.size() * 4 + 64);
  FPositions.reserve(FFiles.size() + 1);
  PlaceFixed();
  PlaceMetadata();
  PlaceFiles();

  // The end: the last used sector, then the trailing area (the UDF anchor, or one zero sector).
  uint32_t end = 0;
  if (!FRegions.empty()) end = FRegions.back().start + FRegions.back().count;
  end = std::max<uint32_t>(end, FUdfRev != 0 ? 257 : 0);
  FEndSectors = 1;
  FTotal = end + FEndSectors;
  if (static_cast<uint64_t>(FParams.StartAddress) + FTotal > 0xFFFFFFF0ull) Fail(ZDR_TRACK_TOO_LARGE, kTooManySectors);
  for (Node* n : FLaterLinks) {
    if (n->position < static_cast<uint64_t>(FParams.StartAddress) + FTotal) {
      Fail(ZDR_POSITION_CONFLICT, "imported file " + Quoted(PathOf(*n)) + " at sector " + Grouped(n->position) +
                                      " lies in this track, which takes sectors " + Grouped(FParams.StartAddress) +
                                      " to " + Grouped(uint64_t(FParams.StartAddress) + FTotal - 1));
    }
  }
  // A track that goes on behind the layout (its post-gap) asks for the trailing area, the last
  // UDF anchor, at its own last sector: the ISO volume holds the whole bridged volume up to it.
  // Without UDF nothing lies there, and the volume ends with the layout.
  const uint64_t trailing = (FParams.FileSystems & ZDR_FS_UDF_MASK) ? FParams.TrailingSectors : 0;
  const uint64_t trackEnd = std::max<uint64_t>(uint64_t(FTotal) + trailing, FParams.FixedTrackSize);
  if (FParams.StartAddress + trackEnd > 0xFFFFFFF0ull) Fail(ZDR_TRACK_TOO_LARGE, kTooManySectors);
  FVolumeSpace = FParams.StartAddress + static_cast<uint32_t>(trackEnd);
  FPartitionLength = FParams.StartAddress + end - FPartStart;

  for (size_t i = 0; i < FNodes.size(); ++i) {
    Node& nd = FNodes[i];
    Node* n = &nd;
    if (n->isDir || n == FRoot || n->Imported() || n->sectors == 0) continue;
    FPositions.push_back(n);
  }
  std::sort(FPositions.begin(), FPositions.end(),
            [](const Node* a, const Node* b) { return a->start < b->start; });
  FStartSectors = FPositions.empty() ? FTotal - FEndSectors : FPositions.front()->start;
  FState = 2;
}

TUdfInfos Layout::Infos() const {
  if (FState != 2) Fail(ZDR_BAD_SEQUENCE, "the layout is not complete: udfEndAllFileDir has not succeeded");
  return TUdfInfos{FTotal, FStartSectors, FEndSectors};
}

bool Layout::Position(size_t index, TUdfFilePosition& out) const {
  if (FState != 2) Fail(ZDR_BAD_SEQUENCE, "the layout is not complete: udfEndAllFileDir has not succeeded");
  if (index >= FPositions.size()) return false;
  out.Object = FPositions[index]->object;
  out.FirstSector = FPositions[index]->start;
  return true;
}

const char* CodeText(int32_t code) {
  switch (code) {
    case ZDR_OK: return "";
    case ZDR_BAD_HANDLE: return "unknown layout handle";
    case ZDR_BAD_ARGUMENT: return "a null pointer or a value out of range was handed in";
    case ZDR_BAD_SEQUENCE: return "call out of the documented order";
    case ZDR_BAD_ENTRY: return "malformed entry record";
    case ZDR_UNKNOWN_FOLDER: return "the folder was never sent";
    case ZDR_DUPLICATE_OBJECT: return "an object was sent twice";
    case ZDR_POSITION_CONFLICT: return "fixed positions overlap";
    case ZDR_BAD_REFERENCE: return "a relative position names no file";
    case ZDR_FILE_TOO_LARGE: return "a file is too large for the chosen file system";
    case ZDR_TRACK_TOO_LARGE: return kTooManySectors;
    case ZDR_CANCELLED: return "cancelled";
    case ZDR_BAD_FILESYSTEM: return "the file-system selection cannot be built";
    case ZDR_BAD_SECTOR_RANGE: return "the sectors asked for lie outside the area";
    case ZDR_FORM2_ON_MODE1: return "a Form 2 file on a track of 2048-byte sectors";
    case ZDR_BOOT_IMAGE: return "the boot image is missing or unusable";
    case ZDR_INTERNAL: return "internal failure";
    default: return "unknown failure";
  }
}

const Region* Layout::Find(uint32_t sector) const {
  auto it = std::upper_bound(FRegions.begin(), FRegions.end(), sector,
                             [](uint32_t s, const Region& r) { return s < r.start; });
  if (it == FRegions.begin()) return nullptr;
  --it;
  if (sector - it->start < it->count) return &*it;
  return nullptr;
}

void Layout::RenderSector(uint32_t sector, uint8_t* out, bool keepFileData) {
  const Region* r = Find(sector);
  bool isFile = r != nullptr && r->kind == RegionKind::File;
  uint8_t submode = 0x08;
  bool form2 = false;
  uint8_t* user = FSectorSize == 2336 ? out + 8 : out;
  if (isFile) {
    const Node* n = r->node;
    form2 = n->Form2();
    if (form2) submode = 0x00;  // Form 2 content (video, audio) is the caller's to mark
    uint32_t index = sector - r->start;
    if (!keepFileData) std::memset(out, 0, FSectorSize);
    if (index + 1 == n->sectors) submode |= 0x81;  // end of record, end of file
  } else {
    if (FSectorSize == 2336) std::memset(out, 0, FSectorSize);
    RenderUser(sector, user, submode, form2);
  }
  if (FSectorSize == 2336) CompleteMode2(out, submode, form2);
}

void Layout::GetStartSectors(uint32_t first, uint32_t count, uint8_t* buffer) {
  if (FState != 2) Fail(ZDR_BAD_SEQUENCE, "the layout is not complete: udfEndAllFileDir has not succeeded");
  if (static_cast<uint64_t>(first) + count > FStartSectors) FailRange("udfGetStartSectors", first, count, 0, FStartSectors);
  for (uint32_t i = 0; i < count; ++i) RenderSector(first + i, buffer + static_cast<size_t>(i) * FSectorSize, false);
}

void Layout::GetEndSectors(uint32_t first, uint32_t count, uint8_t* buffer) {
  if (FState != 2) Fail(ZDR_BAD_SEQUENCE, "the layout is not complete: udfEndAllFileDir has not succeeded");
  // The trailing area is the track's last sector. A caller whose track is longer than the
  // layout (a fixed track size) asks for it at its own last sector; the anchor names that address.
  if (first < FTotal - FEndSectors || count > FEndSectors) {
    FailRange("udfGetEndSectors", first, count, FTotal - FEndSectors, FTotal);
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* out = buffer + static_cast<size_t>(i) * FSectorSize;
    std::memset(out, 0, FSectorSize);
    uint8_t* user = FSectorSize == 2336 ? out + 8 : out;
    if (FUdfRev != 0) RenderAvdp(user, FParams.StartAddress + first + i);
    if (FSectorSize == 2336) CompleteMode2(out, 0x89, false);
  }
}

void Layout::ConvertFileData(uint32_t first, uint32_t count, uint8_t* buffer) {
  if (FState != 2) Fail(ZDR_BAD_SEQUENCE, "the layout is not complete: udfEndAllFileDir has not succeeded");
  if (static_cast<uint64_t>(first) + count > 0xFFFFFFFFull) FailRange("udfConvertFileData", first, count, 0, 0xFFFFFFFFu);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t sector = first + i;
    uint8_t* out = buffer + static_cast<size_t>(i) * FSectorSize;
    const Region* r = Find(sector);
    if (r != nullptr && r->kind == RegionKind::File) {
      if (FSectorSize == 2336) RenderSector(sector, out, true);
    } else if (r != nullptr) {
      RenderSector(sector, out, false);  // descriptors placed between files
    } else if (FSectorSize == 2336) {
      std::memset(out, 0, FSectorSize);
      CompleteMode2(out, 0x00, true);    // gap: empty Form 2 sector
    }
  }
}

}  // namespace zederu
