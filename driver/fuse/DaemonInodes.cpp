// The daemon's inode table: the kernel's inodes of a mount, as a tree of the names they were given under.
#include "driver/fuse/Daemon.h"

#include <algorithm>
#include <cerrno>

namespace orv::driver::daemon {

fuse_ino_t InodeTable::NodeLocked(fuse_ino_t ino) const {
  auto it = inodes.find(ino);
  return it != inodes.end() && it->second.node ? it->second.node : ino;
}

std::string InodeTable::PathOf(fuse_ino_t ino) {
  std::lock_guard<std::mutex> g(inodeMutex);
  // The names from the inode up to the root, then joined from the root down: the walk costs the
  // inode's depth, whatever renames happened above it.
  std::vector<const std::string*> parts;
  for (ino = NodeLocked(ino); ino != FUSE_ROOT_ID;) {
    auto it = inodes.find(ino);
    if (it == inodes.end() || !it->second.parent) return std::string();
    parts.push_back(&it->second.name);
    ino = it->second.parent;
  }
  if (parts.empty()) return "/";
  std::string path;
  for (auto p = parts.rbegin(); p != parts.rend(); ++p) path += "/" + **p;
  return path;
}

int InodeTable::PathError(fuse_ino_t ino) { return Unbound(ino) ? ENOENT : ESTALE; }

bool InodeTable::IsAlias(fuse_ino_t ino) {
  std::lock_guard<std::mutex> g(inodeMutex);
  auto it = inodes.find(ino);
  return it != inodes.end() && it->second.node;
}

uint64_t InodeTable::StatInode(fuse_ino_t ino) {
  std::lock_guard<std::mutex> g(inodeMutex);
  return NumberOfLocked(NodeLocked(ino));
}

uint64_t InodeTable::NumberOfLocked(fuse_ino_t node) const {
  if (node == FUSE_ROOT_ID) return FUSE_ROOT_ID;
  auto it = inodes.find(node);
  return it != inodes.end() && it->second.number ? it->second.number : node;
}

namespace {
// A 64-bit mix (splitmix64's finaliser).
uint64_t Mix(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
}  // namespace

// Drawn from the folder's number and the name's bytes, below 2^63 (some programs keep inode
// numbers signed) and above the root's 1. Two names of one mount meet on a number about once in
// 2^63 / (names²); where the number is held by a live inode of another name, the next draw is
// taken, as Enter takes it.
uint64_t InodeTable::NumberLocked(fuse_ino_t parent, const std::string& name) const {
  if (auto k = names.find(NameKey{parent, name}); k != names.end()) return NumberOfLocked(k->second);
  uint64_t h = 14695981039346656037ull;
  for (const unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  h = Mix(h ^ Mix(NumberOfLocked(parent)));
  for (;; h = Mix(h + 1)) {
    const uint64_t number = h >> 1;
    if (number > FUSE_ROOT_ID && !numbers.count(number)) return number;
  }
}

void InodeTable::ListedNumbers(fuse_ino_t folder, const std::vector<DirEntry>& entries,
                               std::vector<uint64_t>* out) {
  std::lock_guard<std::mutex> g(inodeMutex);
  folder = NodeLocked(folder);
  auto it = inodes.find(folder);
  // ".." of the mount's root, or of a folder that lost its name: the folder's own number.
  const uint64_t self = NumberOfLocked(folder);
  const uint64_t up = it != inodes.end() && it->second.parent ? NumberOfLocked(it->second.parent) : self;
  out->clear();
  out->reserve(entries.size());
  for (const DirEntry& e : entries)
    out->push_back(e.name == "." ? self : e.name == ".." ? up : NumberLocked(folder, e.name));
}

fuse_ino_t InodeTable::Enter(fuse_ino_t parent, const std::string& name, const std::string& stored) {
  std::lock_guard<std::mutex> g(inodeMutex);
  if (stored == "/") return FUSE_ROOT_ID;
  const bool spelledParent = NodeLocked(parent) != parent;
  const std::string storedName = stored.substr(stored.rfind('/') + 1);
  const fuse_ino_t node = RememberLocked(NodeLocked(parent), storedName);
  if (!spelledParent && storedName == name) return node;
  if (auto k = spellings.find(NameKey{parent, name}); k != spellings.end()) {
    Entry& a = inodes[k->second];
    if (a.node == node) {
      ForgetLocked(node, 1);   // the alias holds its lookup already
      ++a.lookups;
      return k->second;
    }
    // The spelling reaches another node now (deleted and made again): another inode, as the
    // kernel may not meet an inode whose kind changed.
    UnbindLocked(k->second);
  }
  const fuse_ino_t ino = nextInode++;
  inodes[ino] = Entry{parent, name, node, 1, 0, 0};
  Hold(parent);
  spellings[NameKey{parent, name}] = ino;
  return ino;
}

fuse_ino_t InodeTable::RememberLocked(fuse_ino_t parent, const std::string& name) {
  if (auto k = names.find(NameKey{parent, name}); k != names.end()) {
    ++inodes[k->second].lookups;
    return k->second;
  }
  const uint64_t number = NumberLocked(parent, name);
  const fuse_ino_t ino = nextInode++;
  inodes[ino] = Entry{parent, name, 0, 0, 0, number};
  names[NameKey{parent, name}] = ino;
  numbers[number] = ino;
  Hold(parent);
  ++inodes[ino].lookups;
  return ino;
}

bool InodeTable::GoneAttributes(fuse_ino_t ino, NodeInformation* ni) {
  std::lock_guard<std::mutex> g(inodeMutex);
  auto it = gone.find(NodeLocked(ino));
  if (it == gone.end()) return false;
  *ni = it->second;
  return true;
}

void InodeTable::KeepGoneLocked(fuse_ino_t ino, const NodeInformation& info) {
  if (inodes.count(ino)) gone[ino] = info;
}

void InodeTable::Moved(fuse_ino_t parent, const std::string& from, fuse_ino_t newparent, const std::string& to,
                       const std::string& replaced, const NodeInformation& replacedInfo) {
  std::lock_guard<std::mutex> g(inodeMutex);
  parent = NodeLocked(parent);
  newparent = NodeLocked(newparent);
  // The replaced node's inode loses its name first: the moved one takes it.
  for (const std::string* lost : {&replaced, &to})
    if (auto r = names.find(NameKey{newparent, *lost}); r != names.end() && !(newparent == parent && *lost == from)) {
      const fuse_ino_t ino = r->second;
      UnbindLocked(ino);
      KeepGoneLocked(ino, replacedInfo);
    }
  auto it = names.find(NameKey{parent, from});
  if (it == names.end()) return;   // the kernel never had it: nothing follows
  const fuse_ino_t ino = it->second;
  names.erase(it);
  Entry& e = inodes[ino];
  if (newparent != e.parent) {
    Hold(newparent);
    Unhold(e.parent);
  }
  e.parent = newparent;
  e.name = to;
  names[NameKey{newparent, to}] = ino;
}

void InodeTable::Unlinked(fuse_ino_t parent, const std::string& name, const NodeInformation& info) {
  std::lock_guard<std::mutex> g(inodeMutex);
  if (auto it = names.find(NameKey{NodeLocked(parent), name}); it != names.end()) {
    const fuse_ino_t ino = it->second;
    UnbindLocked(ino);
    KeepGoneLocked(ino, info);
  }
}

void InodeTable::UnbindLocked(fuse_ino_t ino) {
  auto it = inodes.find(ino);
  if (it == inodes.end() || !it->second.parent) return;
  Entry& e = it->second;
  auto& keys = KeysOf(e);
  if (auto k = keys.find(NameKey{e.parent, e.name}); k != keys.end() && k->second == ino) keys.erase(k);
  const fuse_ino_t up = e.parent;
  e.parent = 0;
  Unhold(up);
  DropIfUnusedLocked(ino);
}

void InodeTable::Unhold(fuse_ino_t folder) {
  auto it = inodes.find(folder);
  if (it == inodes.end()) return;
  if (it->second.below) --it->second.below;
  DropIfUnusedLocked(folder);
}

void InodeTable::DropIfUnusedLocked(fuse_ino_t ino) {
  auto it = inodes.find(ino);
  if (it == inodes.end() || it->second.lookups || it->second.below) return;
  Entry e = std::move(it->second);
  inodes.erase(it);
  gone.erase(ino);
  if (auto n = numbers.find(e.number); e.number && n != numbers.end() && n->second == ino) numbers.erase(n);
  if (e.parent) {
    auto& keys = KeysOf(e);
    if (auto k = keys.find(NameKey{e.parent, e.name}); k != keys.end() && k->second == ino) keys.erase(k);
    Unhold(e.parent);
  }
  if (e.node) ForgetLocked(e.node, 1);   // an alias's lookup of its node
}

bool InodeTable::Unbound(fuse_ino_t ino) {
  std::lock_guard<std::mutex> g(inodeMutex);
  for (ino = NodeLocked(ino); ino != FUSE_ROOT_ID;) {
    auto it = inodes.find(ino);
    if (it == inodes.end()) return false;   // not known at all: stale, not unbound
    if (!it->second.parent) return true;
    ino = it->second.parent;
  }
  return false;
}

void InodeTable::Forget(fuse_ino_t ino, uint64_t n) {
  std::lock_guard<std::mutex> g(inodeMutex);
  ForgetLocked(ino, n);
}

void InodeTable::ForgetLocked(fuse_ino_t ino, uint64_t n) {
  auto it = inodes.find(ino);
  if (it == inodes.end()) return;
  it->second.lookups -= std::min(n, it->second.lookups);
  DropIfUnusedLocked(ino);
}

void InodeTable::Known(std::vector<fuse_ino_t>* known, std::vector<std::pair<fuse_ino_t, std::string>>* entries) {
  std::lock_guard<std::mutex> g(inodeMutex);
  for (const auto& [ino, entry] : inodes) {
    if (!entry.lookups) continue;   // a folder the table keeps for the names below it only
    known->push_back(ino);
    if (entry.parent) entries->emplace_back(entry.parent, entry.name);
  }
}

size_t InodeTable::Size() {
  std::lock_guard<std::mutex> g(inodeMutex);
  return inodes.size();
}

void InodeTable::Opened(fuse_ino_t ino, Volume::Handle* h) {
  std::lock_guard<std::mutex> g(inodeMutex);
  openFiles.emplace(NodeLocked(ino), h);
}

std::vector<std::string> InodeTable::OpenPaths() {
  std::vector<fuse_ino_t> nodes;
  {
    std::lock_guard<std::mutex> g(inodeMutex);
    for (const auto& [node, h] : openFiles)
      if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) nodes.push_back(node);
  }
  std::vector<std::string> paths;
  for (const fuse_ino_t node : nodes) {
    const std::string path = PathOf(node);
    paths.push_back(path.empty() ? "(a file no longer named)" : path);
  }
  return paths;
}

void InodeTable::Released(fuse_ino_t ino, Volume::Handle* h) {
  std::lock_guard<std::mutex> g(inodeMutex);
  for (const fuse_ino_t key : {NodeLocked(ino), ino}) {
    auto range = openFiles.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second == h) {
        openFiles.erase(it);
        return;
      }
  }
}

}  // namespace orv::driver::daemon
