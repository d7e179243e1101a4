#include "platform/zederu/ImageBuilder.h"

#include "platform/fileio/InputFile.h"
#include "platform/fileio/ReadAhead.h"
#include "platform/zederu/BootPartition.h"
#include "platform/zederu/Utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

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

std::unique_ptr<Item> ScanFolder(const std::string& path,
                                 const std::function<void(const std::string&, const char*)>& leftOut) {
  auto root = std::make_unique<Item>();
  root->isDir = true;
  root->folders = std::make_unique<std::deque<std::string>>();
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
        scan(*sub, root->folders->emplace_back(std::move(full)));
      } else if (S_ISREG(st.st_mode)) {
        Item* f = into.AddFile(n, std::string(), static_cast<uint64_t>(st.st_size));
        f->folder = &dir;
        f->mtime = ft;
      } else {
        const char* kind = S_ISFIFO(st.st_mode) ? "a FIFO" : S_ISSOCK(st.st_mode) ? "a socket"
                           : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device" : "not a file";
        if (!leftOut) throw Error(full + " is " + kind + ", which cannot go on a disc");
        leftOut(full, kind);
      }
    }
  };
  scan(*root, root->folders->emplace_back(path));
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
  std::string why;
  const int type = zederu::BootPartitionType(mbr, got > 0 ? static_cast<size_t>(got) : 0, why);
  if (type < 0) throw Error("boot image " + path + " " + why);
  return static_cast<uint32_t>(type);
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
  size_t files = 0;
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
      if (!c->isDir) {
        SendItem(*c);
        ++files;
      }
    }
  }
};

// Where the image goes: a regular file through "OUT.part" and a rename, or a device or other
// special file (a FIFO, /dev/null, a disk) directly, which must never be replaced by a file.
// Sectors are put together in a buffer (the caller fills them in place); a full buffer goes to a
// writer thread, which writes it while the caller fills the next ones (a few buffers, reused in
// turn). Into a file of our own, runs of zero sectors become holes. A failed write stops the
// writer; its error is raised on the caller's thread at the next full buffer or in Finish.
//
// Into a file of our own, of a size known beforehand, a few more threads bring the page cache of
// the queued buffers' data in (readahead of what is still a hole: zero pages, clean) before the
// writer copies into it. Copies into the page cache of one file are serialized by the file system;
// new pages, on a machine whose memory is mapped in lazily, cost several times the copy, and
// bringing them in does not take that lock, so it runs on several threads at once.
class Output {
 public:
  Output(const std::string& out, uint32_t sectorSize, uint32_t bufferSectors, uint64_t expectedBytes)
      : FTarget(out), FSectorSize(sectorSize) {
    // The buffers first: nothing is opened or created yet should they not be had.
    for (auto& b : FBuffers) b.data.resize(static_cast<size_t>(bufferSectors) * sectorSize);
    for (size_t i = 1; i < kBuffers; ++i) FFree.push_back(i);
    struct stat st {};
    if (lstat(out.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      char* real = realpath(out.c_str(), nullptr);
      if (real == nullptr) throw Error("cannot follow the link " + out + ": " + strerror(errno));
      FTarget = real;
      free(real);
    }
    bool exists = stat(FTarget.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) throw Error(out + " is a folder");
    if (exists && !S_ISREG(st.st_mode)) {
      FFd = open(FTarget.c_str(), O_WRONLY | O_CLOEXEC);
      if (FFd < 0) throw Error("cannot open " + out + ": " + strerror(errno));
    } else {
      FTemp = FTarget + ".part";
      FFd = open(FTemp.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0644);  // read too: readahead
      if (FFd < 0) throw Error("cannot create " + FTemp + ": " + strerror(errno));
    }
    // Readahead stops at the end of the file: the file gets its final size first (Finish sets it
    // again). Without it the writer's copies bring their pages in themselves.
    const bool prepare = !FTemp.empty() && expectedBytes > 0 &&
                         ftruncate(FFd, static_cast<off_t>(expectedBytes)) == 0;
    try {
      FWriter = std::thread([this] { Write(); });
      if (prepare) {
        for (unsigned i = 0; i < kPreparers; ++i) FPreparers.emplace_back([this] { Prepare(); });
      }
    } catch (...) {
      Stop();
      close(FFd);
      if (!FTemp.empty()) unlink(FTemp.c_str());
      throw;
    }
  }
  ~Output() {
    Stop();
    if (FFd >= 0) close(FFd);
    if (!FTemp.empty()) unlink(FTemp.c_str());
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Room for `sectors` sectors (at most a buffer's) at the end of the current buffer.
  uint8_t* Take(uint32_t sectors) {
    if (FFill + static_cast<size_t>(sectors) * FSectorSize > FBuffers[FCurrent].data.size()) Hand();
    return FBuffers[FCurrent].data.data() + FFill;
  }
  void Commit(uint32_t sectors) { FFill += static_cast<size_t>(sectors) * FSectorSize; }

  void Finish() {
    if (FFill > 0) Hand();
    {
      std::unique_lock lock(FMutex);
      FWritten.wait(lock, [&] { return FFailed || (FQueue.empty() && FFree.size() == kBuffers - 1); });
    }
    Stop();
    if (FError) std::rethrow_exception(FError);
    if (!FTemp.empty() && ftruncate(FFd, static_cast<off_t>(FOffset)) != 0) {
      throw Error("cannot size the image " + FTemp + ": " + strerror(errno));
    }
    int rc = close(FFd);
    FFd = -1;
    if (rc != 0) throw Error("cannot write the image to " + FTarget + ": " + strerror(errno));
    if (FTemp.empty()) return;
    if (rename(FTemp.c_str(), FTarget.c_str()) != 0) {
      throw Error("cannot rename the image to " + FTarget + ": " + strerror(errno));
    }
    FTemp.clear();
  }

 private:
  static constexpr size_t kBuffers = 8;
  static constexpr unsigned kPreparers = 3;
  // Every kProbeEvery-th buffer is left to the writer alone and its time measured: a mebibyte
  // copied into new pages of the page cache takes about 0.3 ms where they come cheap and 3 ms or
  // more where the machine maps them in first.
  static constexpr size_t kProbeEvery = 16;
  static constexpr std::chrono::duration<double, std::milli> kSlowPerMiB{1.5};
  struct Buffer {
    std::vector<uint8_t> data;
    // Under FMutex, while queued or being written:
    size_t bytes = 0;
    uint64_t offset = 0;     // in the image
    bool claimed = false;    // a preparer took it (or the writer reached it first)
    bool preparing = false;  // a preparer reads it: it is not reused before that ends
    bool probe = false;      // not prepared: the writer's time for it tells how dear pages are
  };

  // Queues the current buffer and takes a free one (waiting while the writer has them all).
  void Hand() {
    std::unique_lock lock(FMutex);
    if (!FFailed) {
      Buffer& b = FBuffers[FCurrent];
      b.bytes = FFill;
      b.offset = FOffset;
      b.claimed = false;
      b.probe = FHanded++ % kProbeEvery == 0;
      FQueue.push_back(FCurrent);
    }
    FToWrite.notify_all();
    FWritten.wait(lock, [&] { return FFailed || !FFree.empty(); });
    if (FFailed) std::rethrow_exception(FError);
    FOffset += FFill;
    FFill = 0;
    FCurrent = FFree.front();
    FFree.pop_front();
  }

  // Ends the threads; queued buffers not yet written are dropped (the caller failed).
  void Stop() {
    {
      std::lock_guard lock(FMutex);
      FStopping = true;
    }
    FToWrite.notify_all();
    FWritten.notify_all();
    if (FWriter.joinable()) FWriter.join();
    for (auto& t : FPreparers) t.join();
    FPreparers.clear();
  }

  void Write() {
    std::unique_lock lock(FMutex);
    for (;;) {
      FToWrite.wait(lock, [&] { return FStopping || !FQueue.empty(); });
      if (FStopping) return;
      const size_t id = FQueue.front();
      FQueue.pop_front();
      Buffer& b = FBuffers[id];
      const bool measure = b.probe && !b.claimed;
      b.claimed = true;  // too late to prepare
      lock.unlock();
      std::exception_ptr error;
      const auto start = std::chrono::steady_clock::now();
      try {
        Flush(b.data.data(), b.bytes, b.offset);
      } catch (...) {
        error = std::current_exception();
      }
      const auto took = std::chrono::steady_clock::now() - start;
      lock.lock();
      if (measure) {
        const bool slow = took > kSlowPerMiB * (static_cast<double>(b.bytes) / (1 << 20));
        if (slow && !FSlow) FToWrite.notify_all();
        FSlow = slow;
      }
      FWritten.wait(lock, [&] { return !b.preparing; });
      if (error) {
        FError = error;
        FFailed = true;
        FQueue.clear();
      } else {
        FFree.push_back(id);
      }
      FWritten.notify_all();
      if (FFailed) return;
    }
  }

  // Brings in the page cache of a queued buffer's data, ahead of the writer. Only while new
  // pages come dear (the writer's last probe buffer went slowly) and the writer falls behind
  // (more than one buffer queued): where they come cheap, the writer's own copy is faster than
  // bringing them in first (readahead makes small pages, which cost the writer more).
  void Prepare() {
    std::unique_lock lock(FMutex);
    for (;;) {
      size_t id = kBuffers;
      FToWrite.wait(lock, [&] {
        for (size_t i = 1; FSlow && i < FQueue.size(); ++i) {  // the first is the writer's next
          const Buffer& q = FBuffers[FQueue[i]];
          if (!q.claimed && !q.probe) {
            id = FQueue[i];
            break;
          }
        }
        return FStopping || FFailed || id != kBuffers;
      });
      if (FStopping || FFailed) return;
      Buffer& b = FBuffers[id];
      b.claimed = b.preparing = true;
      lock.unlock();
      const long page = sysconf(_SC_PAGESIZE);
      Runs(b.data.data(), b.bytes, [&](size_t at, size_t n) {
        const uint64_t from = (b.offset + at) / page * page;
        readahead(FFd, static_cast<off64_t>(from), static_cast<size_t>(b.offset + at + n - from));
      });
      lock.lock();
      b.preparing = false;
      FWritten.notify_all();
    }
  }

  bool Zero(const uint8_t* p) const {
    return p[0] == 0 && std::memcmp(p, p + 1, FSectorSize - 1) == 0;
  }
  // The runs of `fill` bytes at `p` to write, as (start, length): all of them into a device, the
  // runs of non-zero sectors into a file of our own.
  template <typename F>
  void Runs(const uint8_t* p, size_t fill, F&& run) const {
    for (size_t at = 0; at < fill;) {
      size_t end = at;
      if (FTemp.empty()) {
        end = fill;
      } else {
        while (at < fill && Zero(p + at)) at += FSectorSize;
        end = at;
        while (end < fill && !Zero(p + end)) end += FSectorSize;
      }
      if (end > at) run(at, end - at);
      at = end;
    }
  }
  void Flush(const uint8_t* p, size_t fill, uint64_t offset) {
    Runs(p, fill, [&](size_t at, size_t n) { Put(p + at, n, offset + at); });
  }
  void Put(const uint8_t* p, size_t n, uint64_t offset) {
    for (size_t done = 0; done < n;) {
      ssize_t w = FTemp.empty() ? write(FFd, p + done, n - done)
                                : pwrite(FFd, p + done, n - done, static_cast<off_t>(offset + done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        throw Error("cannot write the image to " + FTarget + ": " + (w < 0 ? strerror(errno) : "no space left"));
      }
      done += static_cast<size_t>(w);
    }
  }

  std::string FTarget;  // the file the image ends up in (a symbolic link's target)
  std::string FTemp;    // "target.part", empty when writing directly
  const uint32_t FSectorSize;
  std::array<Buffer, kBuffers> FBuffers;
  size_t FCurrent = 0;   // the buffer being filled
  size_t FFill = 0;      // bytes in it
  uint64_t FOffset = 0;  // image offset of its first byte
  int FFd = -1;
  // Shared with the threads, under FMutex.
  std::mutex FMutex;
  std::condition_variable FToWrite;  // a buffer was queued, the writer became slow, or stop
  std::condition_variable FWritten;  // a buffer was written or prepared, or stop
  std::deque<size_t> FQueue;  // full buffers in image order
  std::deque<size_t> FFree;   // buffers neither queued, written nor being filled
  bool FStopping = false;
  bool FFailed = false;
  bool FSlow = false;         // the last probe buffer went slowly
  size_t FHanded = 0;         // buffers queued so far
  std::exception_ptr FError;  // why the writer stopped
  std::thread FWriter;
  std::vector<std::thread> FPreparers;
};

// One file's data: read as asked; the holes of a sparse source are skipped without reading
// them. A source that cannot be read, or that is shorter than when it was listed, is an error.
class Source {
 public:
  explicit Source(const Item& it) : FItem(it), FPath(it.SourcePath()) {
    if (FPath.empty()) return;
    // Only a regular file is read: a FIFO or a device named as a source would block or never end.
    std::string openError;
    FFd = orv::fileio::OpenRegularFile(FPath, O_RDONLY, &openError);
    if (FFd < 0) throw Error(openError);
  }
  ~Source() {
    if (FFd >= 0) close(FFd);
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // `bytes` bytes from `at` into `out`; `probeHoles`: ask the file system where data lies.
  void Read(uint8_t* out, size_t bytes, uint64_t at, bool probeHoles) {
    if (FFd < 0) {
      std::memset(out, 0, bytes);
      return;
    }
    if (probeHoles && at >= FHole) Probe(at);
    if (FData >= at + bytes) {
      std::memset(out, 0, bytes);
      return;
    }
    for (size_t got = 0; got < bytes;) {
      ssize_t k = pread(FFd, out + got, bytes - got, static_cast<off_t>(at + got));
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) throw Error("cannot read " + FPath + ": " + strerror(errno));
      if (k == 0) {
        throw Error(FPath + " became shorter while the image was written (" +
                    std::to_string(at + got) + " of " + std::to_string(FItem.size) + " bytes)");
      }
      got += static_cast<size_t>(k);
    }
  }

 private:
  // Where the next data and the hole behind it lie, from `at` on.
  void Probe(uint64_t at) {
    FData = 0;
    FHole = UINT64_MAX;
    off_t d = lseek(FFd, static_cast<off_t>(at), SEEK_DATA);
    if (d < 0) {
      if (errno != ENXIO) return;  // no answer: read everything
      struct stat st {};
      if (fstat(FFd, &st) == 0 && static_cast<uint64_t>(st.st_size) < FItem.size) {
        throw Error(FPath + " became shorter while the image was written (" +
                    std::to_string(st.st_size) + " of " + std::to_string(FItem.size) + " bytes)");
      }
      FData = UINT64_MAX;  // a hole up to the end
      return;
    }
    FData = static_cast<uint64_t>(d);
    off_t hole = lseek(FFd, d, SEEK_HOLE);
    if (hole >= 0) FHole = static_cast<uint64_t>(hole);
  }

  const Item& FItem;
  const std::string FPath;
  int FFd = -1;
  uint64_t FData = 0;    // the next data from the last probe on
  uint64_t FHole = 0;    // the hole behind it: probe again from there (0: not probed yet)
};

// Small files are read ahead by a few threads, in the order their sectors come up
// (orv::fileio::ReadAhead): those with a source (those without one are zeros).
bool ReadAheadWanted(const Item& it) {
  return orv::fileio::ReadAhead::Wanted(static_cast<int64_t>(std::min<uint64_t>(it.size, INT64_MAX))) &&
         (it.folder != nullptr || !it.source.empty());
}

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
    if (o.bootEmulation == 4) p.BootSystemType = BootPartitionType(o.bootFile);
  }
  uint32_t h = udfInit(&p);
  if (h == 0) Check(0, ZDR_BAD_ARGUMENT, "udfInit");
  struct Closer {
    uint32_t h;
    ~Closer() { udfDeInit(h); }
  } closer{h};
  Check(h, udfStartAllFileDir(h), "udfStartAllFileDir");
  Sender s{h};
  s.Folder(root, nullptr);
  Check(h, udfEndAllFileDir(h), "udfEndAllFileDir");
  Result r;
  r.positions.reserve(s.files + 1);  // the boot image too
  Check(h, udfGetInfos(h, &r.infos), "udfGetInfos");
  TUdfFilePosition pos{};
  int32_t rc = udfGetFirstFilePosition(h, &pos);
  while (rc == 0) {
    r.positions.push_back({static_cast<const Item*>(pos.Object), pos.FirstSector});
    rc = udfGetNextFilePosition(h, &pos);
  }
  if (rc != ZDR_NO_MORE_FILES) Check(h, rc, "udfGetNextFilePosition");

  const uint32_t ss = o.sectorSize;
  const uint32_t chunk = 64;  // sectors asked of the library at a time
  Output w(out, ss, 8 * chunk, uint64_t(r.infos.TotalSectors) * ss);
  uint32_t sector = 0;
  // The library's own sectors up to `upto`; `fetch` is the entry point that hands them out.
  auto own = [&](uint32_t upto, const char* what, const std::function<int32_t(uint32_t, uint32_t, uint8_t*)>& fetch) {
    while (sector < upto) {
      uint32_t n = std::min(chunk, upto - sector);
      uint8_t* p = w.Take(n);
      Check(h, fetch(sector, n, p), what);
      w.Commit(n);
      sector += n;
    }
  };
  auto gap = [&](uint32_t upto, void* obj) {
    own(upto, "udfConvertFileData", [&](uint32_t first, uint32_t n, uint8_t* p) {
      std::memset(p, 0, static_cast<size_t>(n) * ss);
      return udfConvertFileData(h, obj, first, n, p);
    });
  };
  // Small files are read ahead while the library's first sectors are made, by four threads (three
  // left the caller waiting for them on trees of tiny files).
  std::vector<int64_t> aheadSizes(r.positions.size(), -1);
  bool anySmall = false;
  for (size_t k = 0; k < r.positions.size(); ++k) {
    if (!ReadAheadWanted(*r.positions[k].first)) continue;
    aheadSizes[k] = static_cast<int64_t>(r.positions[k].first->size);
    anySmall = true;
  }
  std::optional<orv::fileio::ReadAhead> ahead;
  if (anySmall) {
    ahead.emplace(std::move(aheadSizes), [&r](size_t index, uint8_t* out, size_t bytes) {
      Source src(*r.positions[index].first);
      src.Read(out, bytes, 0, false);
    }, 4);
  }
  own(r.infos.StartSectors, "udfGetStartSectors",
      [&](uint32_t first, uint32_t n, uint8_t* p) { return udfGetStartSectors(h, first, n, p); });
  // File data goes straight into its sectors: 2048-byte sectors hold it back to back; Mode 2
  // sectors take 2048 or 2324 bytes each behind their 8-byte sub-header. A large file is read
  // into place (through a staging buffer for Mode 2), a small one copied from where it was read
  // ahead.
  std::vector<uint8_t> staging(ss == 2048 ? 0 : static_cast<size_t>(chunk) * 2324);
  for (size_t k = 0; k < r.positions.size(); ++k) {
    const Item* it = r.positions[k].first;
    void* object = const_cast<Item*>(it);
    gap(r.positions[k].second, object);
    const uint32_t unit = (it->flags & ZDR_ENTRY_FORM2) ? 2324 : 2048;
    const uint32_t payload = ss == 2336 ? 8 : 0;
    // `want` bytes of data into the `n` sectors at `p`.
    auto place = [&](uint8_t* p, const uint8_t* data, size_t want, uint32_t n) {
      if (ss == unit) {
        if (data != p) std::memcpy(p, data, want);
        std::memset(p + want, 0, static_cast<size_t>(n) * ss - want);
        return;
      }
      for (uint32_t i = 0; i < n; ++i) {
        size_t from = static_cast<size_t>(i) * unit, len = std::min<size_t>(unit, want - from);
        uint8_t* dst = p + static_cast<size_t>(i) * ss + payload;
        std::memcpy(dst, data + from, len);
        std::memset(dst + len, 0, unit - len);  // the rest of a last sector's data
      }
    };
    if (ahead && ReadAheadWanted(*it)) {
      const uint8_t* data = ahead->Take(k);
      if (it->size == 0) continue;
      const uint32_t n = static_cast<uint32_t>((it->size + unit - 1) / unit);  // at most `chunk`
      uint8_t* p = w.Take(n);
      place(p, data, static_cast<size_t>(it->size), n);
      Check(h, udfConvertFileData(h, object, sector, n, p), "udfConvertFileData");
      w.Commit(n);
      sector += n;
      continue;
    }
    Source src(*it);
    const bool large = it->size > uint64_t(chunk) * unit;  // holes are looked for in large files
    for (uint64_t readAt = 0; readAt < it->size;) {
      uint64_t left = it->size - readAt;
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk, (left + unit - 1) / unit));
      size_t want = static_cast<size_t>(std::min<uint64_t>(left, uint64_t(n) * unit));
      uint8_t* p = w.Take(n);
      uint8_t* into = ss == unit ? p : staging.data();
      src.Read(into, want, readAt, large);
      place(p, into, want, n);
      Check(h, udfConvertFileData(h, object, sector, n, p), "udfConvertFileData");
      w.Commit(n);
      sector += n;
      readAt += want;
    }
  }
  gap(r.infos.TotalSectors - r.infos.EndSectors, nullptr);
  own(r.infos.TotalSectors, "udfGetEndSectors",
      [&](uint32_t first, uint32_t n, uint8_t* p) { return udfGetEndSectors(h, first, n, p); });
  w.Finish();
  return r;
}

}  // namespace zederu::image
