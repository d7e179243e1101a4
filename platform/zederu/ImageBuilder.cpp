#include "platform/zederu/ImageBuilder.h"

#include "platform/zederu/Utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>

namespace zederu::image {

Item* Item::AddDir(const std::string& n) {
  auto it = std::make_unique<Item>();
  it->isDir = true;
  it->name = n;
  it->mtime = FileTimeNow();
  children.push_back(std::move(it));
  return children.back().get();
}

Item* Item::AddFile(const std::string& n, const std::string& src, uint64_t sz) {
  auto it = std::make_unique<Item>();
  it->name = n;
  it->source = src;
  it->size = sz;
  it->mtime = FileTimeNow();
  children.push_back(std::move(it));
  return children.back().get();
}

int64_t FileTimeNow() { return (static_cast<int64_t>(time(nullptr)) + 11644473600LL) * 10000000LL; }

std::unique_ptr<Item> ScanFolder(const std::string& path) {
  auto root = std::make_unique<Item>();
  root->isDir = true;
  std::function<void(Item&, const std::string&)> scan = [&](Item& into, const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) throw Error("cannot read folder " + dir + ": " + strerror(errno));
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      std::string full = dir + "/" + n;
      struct stat st {};
      if (stat(full.c_str(), &st) != 0) throw Error("cannot read " + full + ": " + strerror(errno));
      int64_t ft = (static_cast<int64_t>(st.st_mtime) + 11644473600LL) * 10000000LL;
      if (S_ISDIR(st.st_mode)) {
        Item* sub = into.AddDir(n);
        sub->mtime = ft;
        scan(*sub, full);
      } else if (S_ISREG(st.st_mode)) {
        Item* f = into.AddFile(n, full, static_cast<uint64_t>(st.st_size));
        f->mtime = ft;
      }
    }
  };
  scan(*root, path);
  return root;
}

namespace {

// The library's own text of a failed call (it names the file or folder and the limit).
void Check(uint32_t handle, int32_t rc, const char* what) {
  if (rc == 0) return;
  char text[1024] = {};
  if (udfGetLastError(handle, text, sizeof text) != 0 || text[0] == 0) {
    std::snprintf(text, sizeof text, "%s failed", what);
  }
  throw Error(std::string(text) + " (layout error " + std::to_string(rc) + ")");
}

// The partition type of a hard-disk boot image: its master boot record's one used partition.
uint32_t BootPartitionType(const std::string& path) {
  uint8_t mbr[512] = {};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("cannot read boot image " + path + ": " + strerror(errno));
  ssize_t got = pread(fd, mbr, sizeof mbr, 0);
  close(fd);
  if (got != static_cast<ssize_t>(sizeof mbr) || mbr[510] != 0x55 || mbr[511] != 0xAA) {
    throw Error("boot image " + path + " has no master boot record: hard-disk emulation needs one");
  }
  uint32_t type = 0;
  int used = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t t = mbr[0x1BE + 16 * i + 4];
    if (t == 0) continue;
    if (used++ == 0) type = t;
  }
  if (used != 1) {
    throw Error("boot image " + path + " has " + std::to_string(used) +
                " partitions: hard-disk emulation needs exactly one");
  }
  return type;
}

void CopyText8(char* dst, size_t width, const std::string& s) {
  std::memset(dst, 0, width);
  std::memcpy(dst, s.data(), std::min(width, s.size()));
}

void CopyText16(char16_t* dst, size_t width, const std::string& s) {
  std::u16string w = Utf16FromUtf8(s);
  std::memset(dst, 0, width * sizeof(char16_t));
  for (size_t i = 0; i < w.size() && i + 1 < width; ++i) dst[i] = w[i];
}

struct Sender {
  uint32_t handle;
  std::vector<std::u16string> keep;
  void SendItem(const Item& it) {
    TUdfEntry e{};
    e.Object = const_cast<Item*>(&it);
    e.IsDirectory = it.isDir ? 1 : 0;
    e.IsFile = it.isDir ? 0 : 1;
    e.Flags = it.flags;
    e.CreationTime = e.LastWriteTime = e.LastAccessTime = it.mtime;
    e.Attributes = it.isDir ? 0x10 : 0x01;
    e.ShortName = it.shortName.c_str();
    std::u16string w = Utf16FromUtf8(it.name);
    e.LongNameBytes = static_cast<uint16_t>(std::min<size_t>(w.size(), 0x7FFF) * 2);
    e.LongName = w.data();
    e.Size = it.size;
    e.Priority = it.priority;
    e.Position = it.position;
    e.PositionRef = it.positionRef;
    Check(handle, udfSendFileDir(handle, &e), "udfSendFileDir");
  }
  void Folder(const Item& f, void* layoutParent) {
    Check(handle, udfSetParentDirectory(handle, layoutParent), "udfSetParentDirectory");
    for (const auto& c : f.children) {
      if (!c->isDir) continue;
      SendItem(*c);
      Folder(*c, c.get());
      Check(handle, udfSetParentDirectory(handle, layoutParent), "udfSetParentDirectory");
    }
    for (const auto& c : f.children) {
      if (!c->isDir) SendItem(*c);
    }
  }
};

// Where the image goes: a regular file through "OUT.part" and a rename, or a device or other
// special file (a FIFO, /dev/null, a disk) directly, which must never be replaced by a file.
struct Output {
  std::string target;  // the file the image ends up in (a symbolic link's target)
  std::string temp;    // "target.part", empty when writing directly
  int fd = -1;
  uint64_t offset = 0;

  explicit Output(const std::string& out) : target(out) {
    struct stat st {};
    if (lstat(out.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      char* real = realpath(out.c_str(), nullptr);
      if (real == nullptr) throw Error("cannot follow the link " + out + ": " + strerror(errno));
      target = real;
      free(real);
    }
    bool exists = stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) throw Error(out + " is a folder");
    if (exists && !S_ISREG(st.st_mode)) {
      fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) throw Error("cannot open " + out + ": " + strerror(errno));
      return;
    }
    temp = target + ".part";
    fd = open(temp.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) throw Error("cannot create " + temp + ": " + strerror(errno));
  }
  ~Output() {
    if (fd >= 0) close(fd);
    if (!temp.empty()) unlink(temp.c_str());
  }

  void Write(const uint8_t* p, size_t n) {
    // Into a file of our own, runs of zero sectors become holes.
    bool hole = !temp.empty() && std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
    size_t done = 0;
    while (!hole && done < n) {
      ssize_t w = temp.empty() ? write(fd, p + done, n - done)
                               : pwrite(fd, p + done, n - done, static_cast<off_t>(offset + done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) throw Error("cannot write the image to " + target + ": " + (w < 0 ? strerror(errno) : "no space"));
      done += static_cast<size_t>(w);
    }
    offset += n;
  }

  void Finish() {
    if (!temp.empty() && ftruncate(fd, static_cast<off_t>(offset)) != 0) {
      throw Error("cannot size the image " + temp + ": " + strerror(errno));
    }
    int rc = close(fd);
    fd = -1;
    if (rc != 0) throw Error("cannot write the image to " + target + ": " + strerror(errno));
    if (temp.empty()) return;
    if (rename(temp.c_str(), target.c_str()) != 0) {
      throw Error("cannot rename the image to " + target + ": " + strerror(errno));
    }
    temp.clear();
  }
};

}  // namespace

Result Build(const Item& root, const Options& o, const std::string& out) {
  TUdfParams p{};
  p.FileSystems = o.fileSystems;
  p.MediumType = 255;
  p.StartAddress = o.startAddress;
  p.SectorSize = o.sectorSize;
  p.ModeFlags = o.modeFlags;
  p.TempPath = "/tmp/";
  CopyText16(p.VolumeLabelW, 64, o.label);
  CopyText8(p.VolumeLabel, 32, o.label);
  CopyText16(p.VolumeLabelJ, 16, o.label);
  CopyText8(p.Application, 128, "ZEDERU-MKIMAGE");
  CopyText16(p.ApplicationJ, 64, "zederu-mkimage");
  p.CreationDate = o.creationDate != 0 ? o.creationDate : FileTimeNow();
  p.ModificationDate = o.modificationDate != 0 ? o.modificationDate : p.CreationDate;
  p.ExpirationDate = o.expirationDate;
  p.EffectiveDate = o.effectiveDate;
  Item boot;
  if (!o.bootFile.empty()) {
    struct stat st {};
    if (stat(o.bootFile.c_str(), &st) != 0) throw Error("cannot read boot image " + o.bootFile);
    boot.source = o.bootFile;
    boot.size = static_cast<uint64_t>(st.st_size);
    p.BootSectors = static_cast<uint32_t>(std::max<uint64_t>(1, boot.size / 2048));
    p.BootEmulation = o.bootEmulation;
    p.BootObject = &boot;
    if (o.bootEmulation == 4) p.BootSystemType = BootPartitionType(o.bootFile);
  }
  uint32_t h = udfInit(&p);
  if (h == 0) Check(0, ZDR_BAD_ARGUMENT, "udfInit");
  struct Closer {
    uint32_t h;
    ~Closer() { udfDeInit(h); }
  } closer{h};
  Check(h, udfStartAllFileDir(h), "udfStartAllFileDir");
  Sender s{h, {}};
  s.Folder(root, nullptr);
  Check(h, udfEndAllFileDir(h), "udfEndAllFileDir");
  Result r;
  Check(h, udfGetInfos(h, &r.infos), "udfGetInfos");
  std::vector<TUdfFilePosition> positions;
  TUdfFilePosition pos{};
  int32_t rc = udfGetFirstFilePosition(h, &pos);
  while (rc == 0) {
    positions.push_back(pos);
    r.positions.push_back({static_cast<const Item*>(pos.Object), pos.FirstSector});
    rc = udfGetNextFilePosition(h, &pos);
  }
  if (rc != ZDR_NO_MORE_FILES) Check(h, rc, "udfGetNextFilePosition");

  Output w(out);
  const uint32_t ss = o.sectorSize;
  const uint32_t chunk = 64;
  std::vector<uint8_t> buf(static_cast<size_t>(chunk) * ss);
  {
    uint32_t sector = 0;
    while (sector < r.infos.StartSectors) {
      uint32_t n = std::min(chunk, r.infos.StartSectors - sector);
      Check(h, udfGetStartSectors(h, sector, n, buf.data()), "udfGetStartSectors");
      w.Write(buf.data(), static_cast<size_t>(n) * ss);
      sector += n;
    }
    const uint32_t trailing = r.infos.TotalSectors - r.infos.EndSectors;
    auto gap = [&](uint32_t upto, void* obj) {
      while (sector < upto) {
        uint32_t n = std::min(chunk, upto - sector);
        std::fill(buf.begin(), buf.begin() + static_cast<size_t>(n) * ss, 0);
        Check(h, udfConvertFileData(h, obj, sector, n, buf.data()), "udfConvertFileData");
        w.Write(buf.data(), static_cast<size_t>(n) * ss);
        sector += n;
      }
    };
    for (const auto& fp : positions) {
      const Item* it = static_cast<const Item*>(fp.Object);
      gap(fp.FirstSector, fp.Object);
      const uint32_t unit = (it->flags & ZDR_ENTRY_FORM2) ? 2324 : 2048;
      int fd = it->source.empty() ? -1 : open(it->source.c_str(), O_RDONLY | O_CLOEXEC);
      if (!it->source.empty() && fd < 0) throw Error("cannot open " + it->source + ": " + strerror(errno));
      uint64_t remaining = it->size, readAt = 0;
      while (remaining > 0) {
        uint64_t sectorsLeft = (remaining + unit - 1) / unit;
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk, sectorsLeft));
        std::fill(buf.begin(), buf.end(), 0);
        size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, uint64_t(n) * unit));
        std::vector<uint8_t> data(want, 0);
        size_t got = 0;
        // A hole of a sparse source reads as zeros without reading it.
        if (fd >= 0) {
          off_t next = lseek(fd, static_cast<off_t>(readAt), SEEK_DATA);
          if (next < 0 || static_cast<uint64_t>(next) >= readAt + want) got = want;
        }
        while (fd >= 0 && got < want) {
          ssize_t k = pread(fd, data.data() + got, want - got, static_cast<off_t>(readAt + got));
          if (k <= 0) break;  // a short file leaves zeros
          got += static_cast<size_t>(k);
        }
        for (uint32_t i = 0; i < n; ++i) {
          size_t from = static_cast<size_t>(i) * unit;
          if (from >= want) break;
          size_t len = std::min<size_t>(unit, want - from);
          std::memcpy(buf.data() + static_cast<size_t>(i) * ss + (ss == 2336 ? 8 : 0), data.data() + from, len);
        }
        Check(h, udfConvertFileData(h, fp.Object, sector, n, buf.data()), "udfConvertFileData");
        w.Write(buf.data(), static_cast<size_t>(n) * ss);
        sector += n;
        readAt += want;
        remaining -= want;
      }
      if (fd >= 0) close(fd);
    }
    gap(trailing, nullptr);
    while (sector < r.infos.TotalSectors) {
      uint32_t n = std::min(chunk, r.infos.TotalSectors - sector);
      Check(h, udfGetEndSectors(h, sector, n, buf.data()), "udfGetEndSectors");
      w.Write(buf.data(), static_cast<size_t>(n) * ss);
      sector += n;
    }
    w.Finish();
  }
  return r;
}

}  // namespace zederu::image
