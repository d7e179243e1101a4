// The daemon's inode table: the kernel's inodes of a mount, as a tree of the names they were given under.
#include "driver/Daemon.h"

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

fuse_ino_t InodeTable::StatInode(fuse_ino_t ino) {
  std::lock_guard<std::mutex> g(inodeMutex);
  return NodeLocked(ino);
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
  inodes[ino] = Entry{parent, name, node, 1, 0};
  Hold(parent);
  spellings[NameKey{parent, name}] = ino;
  return ino;
}

fuse_ino_t InodeTable::RememberLocked(fuse_ino_t parent, const std::string& name) {
  auto [it, made] = names.try_emplace(NameKey{parent, name}, 0);
  if (made) {
    it->second = nextInode++;
    inodes[it->second] = Entry{parent, name, 0, 0, 0};
    Hold(parent);
  }
  ++inodes[it->second].lookups;
  return it->second;
}

void InodeTable::Moved(fuse_ino_t parent, const std::string& from, fuse_ino_t newparent, const std::string& to,
                       const std::string& replaced) {
  std::lock_guard<std::mutex> g(inodeMutex);
  parent = NodeLocked(parent);
  newparent = NodeLocked(newparent);
  // The replaced node's inode loses its name first: the moved one takes it.
  for (const std::string* gone : {&replaced, &to})
    if (auto r = names.find(NameKey{newparent, *gone}); r != names.end() && !(newparent == parent && *gone == from))
      UnbindLocked(r->second);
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

void InodeTable::Unlinked(fuse_ino_t parent, const std::string& name) {
  std::lock_guard<std::mutex> g(inodeMutex);
  if (auto it = names.find(NameKey{NodeLocked(parent), name}); it != names.end()) UnbindLocked(it->second);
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
