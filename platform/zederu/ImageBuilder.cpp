#include "platform/zederu/ImageBuilder.h"

#include "platform/fileio/InputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

std::u16string Utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t len = 1;
    if (c >= 0xF0 && i + 3 < s.size()) { cp = ((c & 7u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu); len = 4; }
    else if (c >= 0xE0 && i + 2 < s.size()) { cp = ((c & 0xFu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu); len = 3; }
    else if (c >= 0xC0 && i + 1 < s.size()) { cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu); len = 2; }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += len;
  }
  return out;
}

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

void Check(int32_t rc, const char* what) {
  if (rc != 0) throw Error(std::string(what) + " failed with layout error " + std::to_string(rc));
}

void CopyText8(char* dst, size_t width, const std::string& s) {
  std::memset(dst, 0, width);
  std::memcpy(dst, s.data(), std::min(width, s.size()));
}

void CopyText16(char16_t* dst, size_t width, const std::string& s) {
  std::u16string w = Utf16(s);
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
    std::u16string w = Utf16(it.name);
    e.LongNameBytes = static_cast<uint16_t>(std::min<size_t>(w.size(), 0x7FFF) * 2);
    e.LongName = w.data();
    e.Size = it.size;
    e.Priority = it.priority;
    e.Position = it.position;
    e.PositionRef = it.positionRef;
    Check(udfSendFileDir(handle, &e), "udfSendFileDir");
  }
  void Folder(const Item& f, void* layoutParent) {
    Check(udfSetParentDirectory(handle, layoutParent), "udfSetParentDirectory");
    for (const auto& c : f.children) {
      if (!c->isDir) continue;
      SendItem(*c);
      Folder(*c, c.get());
      Check(udfSetParentDirectory(handle, layoutParent), "udfSetParentDirectory");
    }
    for (const auto& c : f.children) {
      if (!c->isDir) SendItem(*c);
    }
  }
};

struct Output {
  int fd = -1;
  uint64_t offset = 0;
  void Write(const uint8_t* p, size_t n) {
    // Runs of zero sectors become holes.
    bool zero = std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
    if (!zero) {
      size_t done = 0;
      while (done < n) {
        ssize_t w = pwrite(fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (w <= 0) throw Error(std::string("cannot write the image: ") + strerror(errno));
        done += static_cast<size_t>(w);
      }
    }
    offset += n;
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
    const int64_t bootSize = orv::fileio::RegularFileSize(o.bootFile);
    if (bootSize < 0) throw Error("cannot read boot image " + o.bootFile);
    boot.source = o.bootFile;
    boot.size = static_cast<uint64_t>(bootSize);
    p.BootSectors = static_cast<uint32_t>(std::max<uint64_t>(1, boot.size / 2048));
    p.BootEmulation = o.bootEmulation;
    p.BootObject = &boot;
  }
  uint32_t h = udfInit(&p);
  if (h == 0) throw Error("udfInit refused the parameters");
  struct Closer {
    uint32_t h;
    ~Closer() { udfDeInit(h); }
  } closer{h};
  Check(udfStartAllFileDir(h), "udfStartAllFileDir");
  Sender s{h, {}};
  s.Folder(root, nullptr);
  Check(udfEndAllFileDir(h), "udfEndAllFileDir");
  Result r;
  Check(udfGetInfos(h, &r.infos), "udfGetInfos");
  std::vector<TUdfFilePosition> positions;
  TUdfFilePosition pos{};
  int32_t rc = udfGetFirstFilePosition(h, &pos);
  while (rc == 0) {
    positions.push_back(pos);
    r.positions.push_back({static_cast<const Item*>(pos.Object), pos.FirstSector});
    rc = udfGetNextFilePosition(h, &pos);
  }
  if (rc != ZDR_NO_MORE_FILES) Check(rc, "udfGetNextFilePosition");

  Output w;
  std::string tmp = out + ".part";
  w.fd = open(tmp.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  if (w.fd < 0) throw Error("cannot create " + out + ": " + strerror(errno));
  const uint32_t ss = o.sectorSize;
  const uint32_t chunk = 64;
  std::vector<uint8_t> buf(static_cast<size_t>(chunk) * ss);
  try {
    uint32_t sector = 0;
    while (sector < r.infos.StartSectors) {
      uint32_t n = std::min(chunk, r.infos.StartSectors - sector);
      Check(udfGetStartSectors(h, sector, n, buf.data()), "udfGetStartSectors");
      w.Write(buf.data(), static_cast<size_t>(n) * ss);
      sector += n;
    }
    const uint32_t trailing = r.infos.TotalSectors - r.infos.EndSectors;
    auto gap = [&](uint32_t upto, void* obj) {
      while (sector < upto) {
        uint32_t n = std::min(chunk, upto - sector);
        std::fill(buf.begin(), buf.begin() + static_cast<size_t>(n) * ss, 0);
        Check(udfConvertFileData(h, obj, sector, n, buf.data()), "udfConvertFileData");
        w.Write(buf.data(), static_cast<size_t>(n) * ss);
        sector += n;
      }
    };
    for (const auto& fp : positions) {
      const Item* it = static_cast<const Item*>(fp.Object);
      gap(fp.FirstSector, fp.Object);
      const uint32_t unit = (it->flags & ZDR_ENTRY_FORM2) ? 2324 : 2048;
      std::string openError;
      int fd = it->source.empty() ? -1 : orv::fileio::OpenRegularFile(it->source, O_RDONLY, &openError);
      if (!it->source.empty() && fd < 0) throw Error(openError);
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
        Check(udfConvertFileData(h, fp.Object, sector, n, buf.data()), "udfConvertFileData");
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
      Check(udfGetEndSectors(h, sector, n, buf.data()), "udfGetEndSectors");
      w.Write(buf.data(), static_cast<size_t>(n) * ss);
      sector += n;
    }
    if (ftruncate(w.fd, static_cast<off_t>(w.offset)) != 0) throw Error("cannot size the image");
    if (close(w.fd) != 0) throw Error("cannot write the image");
    w.fd = -1;
    if (rename(tmp.c_str(), out.c_str()) != 0) throw Error("cannot rename the image to " + out);
  } catch (...) {
    if (w.fd >= 0) close(w.fd);
    unlink(tmp.c_str());
    throw;
  }
  return r;
}

}  // namespace zederu::image
