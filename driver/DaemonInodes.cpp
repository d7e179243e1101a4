// The daemon's inode table: the kernel's inodes of a mount and the stored paths they name.
#include "driver/Daemon.h"

namespace orv::driver::daemon {

std::string InodeTable::PathOf(fuse_ino_t ino) {
  std::lock_guard<std::mutex> g(inodeMutex);
  if (ino == FUSE_ROOT_ID) return "/";
  if (auto a = aliases.find(ino); a != aliases.end()) ino = a->second.node;
  auto it = inodes.find(ino);
  return it == inodes.end() ? std::string() : it->second.first;
}

bool InodeTable::IsAlias(fuse_ino_t ino) {
  std::lock_guard<std::mutex> g(inodeMutex);
  return aliases.count(ino) != 0;
}

fuse_ino_t InodeTable::StatInode(fuse_ino_t ino) {
  std::lock_guard<std::mutex> g(inodeMutex);
  auto a = aliases.find(ino);
  return a == aliases.end() ? ino : a->second.node;
}

fuse_ino_t InodeTable::Enter(fuse_ino_t parent, const std::string& name, const std::string& stored) {
  std::lock_guard<std::mutex> g(inodeMutex);
  auto up = aliases.find(parent);
  const std::string storedName = stored.substr(stored.rfind('/') + 1);
  if (up == aliases.end() && storedName == name) return RememberLocked(stored);
  std::string key;
  if (up != aliases.end()) {
    key = up->second.key;
  } else if (auto it = inodes.find(parent); it != inodes.end()) {
    key = it->second.first;
  }
  key += "/" + name;
  const fuse_ino_t node = RememberLocked(stored);
  if (auto k = byKey.find(key); k != byKey.end()) {
    Alias& a = aliases[k->second];
    if (a.node == node) {
      ForgetLocked(node, 1);   // the alias holds its lookup already
      ++a.lookups;
      return k->second;
    }
    // The spelling reaches another node now (deleted and made again): another inode, as the
    // kernel may not meet an inode whose kind changed.
  }
  const fuse_ino_t ino = nextInode++;
  aliases[ino] = Alias{key, node, 1};
  byKey[key] = ino;
  return ino;
}

fuse_ino_t InodeTable::RememberLocked(const std::string& path) {
  if (path == "/") return FUSE_ROOT_ID;
  auto it = byPath.find(path);
  fuse_ino_t ino;
  if (it != byPath.end()) {
    ino = it->second;
  } else {
    ino = nextInode++;
    byPath[path] = ino;
    inodes[ino] = {path, 0};
  }
  ++inodes[ino].second;
  return ino;
}

void InodeTable::Moved(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> g(inodeMutex);
  std::vector<std::pair<std::string, fuse_ino_t>> moved;
  for (auto it = byPath.begin(); it != byPath.end();) {
    const std::string& p = it->first;
    if (p == from || (p.size() > from.size() && p.compare(0, from.size(), from) == 0 && p[from.size()] == '/')) {
      moved.emplace_back(to + p.substr(from.size()), it->second);
      it = byPath.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [path, ino] : moved) {
    byPath.erase(path);   // a replaced target's inode keeps its old path only
    byPath[path] = ino;
    inodes[ino].first = path;
  }
}

void InodeTable::Unlinked(const std::string& path) {
  std::lock_guard<std::mutex> g(inodeMutex);
  byPath.erase(path);
}

bool InodeTable::Unbound(fuse_ino_t ino) {
  std::lock_guard<std::mutex> g(inodeMutex);
  if (auto a = aliases.find(ino); a != aliases.end()) ino = a->second.node;
  auto it = inodes.find(ino);
  if (it == inodes.end()) return false;
  auto p = byPath.find(it->second.first);
  return p == byPath.end() || p->second != ino;
}

void InodeTable::Forget(fuse_ino_t ino, uint64_t n) {
  std::lock_guard<std::mutex> g(inodeMutex);
  ForgetLocked(ino, n);
}

void InodeTable::ForgetLocked(fuse_ino_t ino, uint64_t n) {
  if (auto a = aliases.find(ino); a != aliases.end()) {
    if (a->second.lookups > n) {
      a->second.lookups -= n;
      return;
    }
    auto k = byKey.find(a->second.key);
    if (k != byKey.end() && k->second == ino) byKey.erase(k);
    const fuse_ino_t node = a->second.node;
    aliases.erase(a);
    ino = node;
    n = 1;
  }
  auto it = inodes.find(ino);
  if (it == inodes.end()) return;
  if (it->second.second <= n) {
    auto p = byPath.find(it->second.first);
    if (p != byPath.end() && p->second == ino) byPath.erase(p);
    inodes.erase(it);
  } else {
    it->second.second -= n;
  }
}

void InodeTable::Known(std::vector<fuse_ino_t>* known, std::vector<std::pair<fuse_ino_t, std::string>>* names) {
  std::lock_guard<std::mutex> g(inodeMutex);
  // The inode of a path's folder: a stored path's, or (for an alias) a spelling of the kernel's
  // first. False when the folder's entry went with its own.
  const auto parentOf = [&](const std::string& path, bool spelled, fuse_ino_t* parent) {
    const size_t slash = path.rfind('/');
    const std::string up = slash == 0 ? std::string("/") : path.substr(0, slash);
    *parent = FUSE_ROOT_ID;
    if (up == "/") return true;
    if (auto k = byKey.find(up); spelled && k != byKey.end()) return *parent = k->second, true;
    if (auto p = byPath.find(up); p != byPath.end()) return *parent = p->second, true;
    return false;
  };
  fuse_ino_t parent;
  for (const auto& [ino, entry] : inodes) {
    known->push_back(ino);
    if (parentOf(entry.first, false, &parent))
      names->emplace_back(parent, entry.first.substr(entry.first.rfind('/') + 1));
  }
  for (const auto& [ino, alias] : aliases) {
    known->push_back(ino);
    if (parentOf(alias.key, true, &parent)) names->emplace_back(parent, alias.key.substr(alias.key.rfind('/') + 1));
  }
}

void InodeTable::Opened(fuse_ino_t ino, Volume::Handle* h) {
  std::lock_guard<std::mutex> g(inodeMutex);
  openFiles.emplace(ino, h);
}

void InodeTable::Released(fuse_ino_t ino, Volume::Handle* h) {
  std::lock_guard<std::mutex> g(inodeMutex);
  auto range = openFiles.equal_range(ino);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == h) {
      openFiles.erase(it);
      return;
    }
}

}  // namespace orv::driver::daemon
