// A seeded, model-based stress test of a started orvqm: random creates, writes, appends,
// truncates, fsyncs, renames (to another case of the same name too), deletes, folders and deep
// paths, over trees from flat to many folders to deep, on each medium kind (DVD-RAM, CD-RW, and
// a CD-R with its own mix: smaller files, a disc that fills), with faults injected at random (a
// full disc, runs of writes the drive refuses, faults left on over an unmount, the daemon
// killed, the power cut inside a write of a commit). After every remount the disc is compared
// with a reference tree kept here:
// - after an unmount that answered 0, every file whose writes and close answered 0 is whole, and
//   nothing else is there; on a rewritable medium every folder's parent identifier names the folder
//   it is reached from (one a cut commit left naming another entry was pointed at it since);
// - after a daemon killed (SIGKILL, between operations or at a write of a commit, that write perhaps
//   cut after some of its sectors with the drive stopped, on a write-once medium the commit's packet
//   with a file written into it cut after some of its sectors: the same in every run of the seed,
//   the drive reset before the next mount) or an unmount that failed (the daemon then says what is lost), what
//   the last commit that answered 0 held and was not changed since is whole, and so is a file
//   whose fsync answered 0 and that was not changed since; any other file is absent, or holds its
//   content at that commit or one it had since (block by block, as data written in place may reach
//   the medium before its entry), never another file's bytes; udfinfo reads a rewritable medium as
//   the kill left it, and a write-once volume whose last table is missing, or a rewritable one
//   whose bitmap the kill left behind its tree, is repaired with `qmcmd repair` first, as its
//   daemon asks (a write-once session is closed at the end, and udfinfo reads it then).
// CI runs fixed seeds; bench/orvqm-stress.sh runs new ones for as long as it is let
// (ORV_STRESS_SEED, ORV_STRESS_OPS, ORV_STRESS_MORE, ORV_STRESS_MEDIA, ORV_STRESS_TRACE;
// ORV_STRESS_STEP=N moves each kill of a commit to another of its writes).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "DriverTestUtil.h"
#include "FuseDaemon.h"
#include "ServedDrive.h"
#include "TestSupport.h"
#include "WriteTestUtil.h"
#include "platform/vdrive/VDrive.h"

namespace orv::driver::test {
namespace {

namespace fs = std::filesystem;

// The reference: files with their content and folders, as the daemon answered the calls that
// made them. Paths changed since the last commit the daemon answered are `touched`.
struct Reference {
  std::map<std::string, std::string> files;
  std::set<std::string> folders{""};
  std::set<std::string> touched;
  std::set<std::string> unknown;   // a write or close failed: whatever the disc holds there
};

// What a daemon that ends without writing everything back (killed, or its unmount failed) may
// leave: the last commit it answered, and whatever it wrote back since of itself. A file is
// followed by its identity (renames carry it), with every content it had since that commit.
class SinceCommit {
 public:
  // A commit answered 0 (or a remount read the disc): this is on the medium.
  void Committed(const Reference& ref) {
    FCommitted = ref.files;
    FCommittedFolders = ref.folders;
    FIdsAt.clear();
    FVersions.clear();
    FMoved.clear();
    FSynced.clear();
    FFoldersMade.clear();
    FFoldersRemoved.clear();
    std::set<unsigned> wild;
    for (auto it = FId.begin(); it != FId.end();) {
      const bool there = ref.files.count(it->first) || ref.unknown.count(it->first);
      if (!there) {
        it = FId.erase(it);
        continue;
      }
      FIdsAt[it->first] = {it->second};
      if (FWild.count(it->second)) wild.insert(it->second);
      ++it;
    }
    for (const auto& [p, bytes] : ref.files) {
      if (!FId.count(p)) FIdsAt[p] = {FId[p] = FNext++};
      FVersions[FId[p]] = {bytes};
    }
    FWild = std::move(wild);
  }
  // The file at p holds `bytes` now (made, written, truncated).
  void Holds(const std::string& p, const std::string& bytes) {
    FVersions[IdOf(p)].push_back(bytes);
    FSynced.erase(p);
  }
  // A write to p failed: it may hold anything.
  void Unknown(const std::string& p) {
    FWild.insert(IdOf(p));
    FSynced.erase(p);
  }
  void Renamed(const std::string& from, const std::string& to) {
    const unsigned id = IdOf(from);
    FId.erase(from);
    FId[to] = id;
    FIdsAt[to].insert(id);
    FMoved.insert(id);
    FSynced.erase(from);
    FSynced.erase(to);
  }
  void Deleted(const std::string& p) {
    FId.erase(p);
    FSynced.erase(p);
  }
  void FolderMade(const std::string& p) { FFoldersMade.insert(p); }
  void FolderRemoved(const std::string& p) { FFoldersRemoved.insert(p); }
  // fsync of the file answered 0: this content is on the medium.
  void Synced(const std::string& p, const std::string& bytes) { FSynced[p] = bytes; }

  // What is wrong with the disc found after the daemon ended without writing back (nothing: empty).
  std::vector<std::string> Check(const std::map<std::string, std::string>& files, const std::set<std::string>& folders,
                                 const Reference& ref) const {
    std::vector<std::string> bad;
    for (const auto& [p, bytes] : files) {
      const auto at = FIdsAt.find(p);
      if (at == FIdsAt.end()) {
        if (!ref.unknown.count(p)) bad.push_back(p + " appeared");
        continue;
      }
      if (std::any_of(at->second.begin(), at->second.end(), [&](unsigned id) { return FWild.count(id) != 0; }))
        continue;
      std::vector<const std::string*> versions;
      for (const unsigned id : at->second)
        if (auto v = FVersions.find(id); v != FVersions.end())
          for (const std::string& b : v->second) versions.push_back(&b);
      if (const size_t at = Uncomposed(bytes, versions); at != std::string::npos)
        bad.push_back(p + " holds what it never held (" + std::to_string(bytes.size()) + " bytes; " +
                      std::to_string(versions.size()) + " contents since the commit; " +
                      (at == bytes.size() ? std::string("no content of that size") : "the block at " + std::to_string(at) + " matches none") + ")");
    }
    for (const auto& [p, bytes] : FSynced) {
      const auto found = files.find(p);
      if (found == files.end() || found->second != bytes)
        bad.push_back(p + (found == files.end() ? " is gone" : " is not whole") + " after its fsync answered 0");
    }
    for (const auto& [p, bytes] : FCommitted) {
      // Committed, still there under that name: never renamed, replaced or deleted since.
      const auto id = FId.find(p);
      const auto at = FIdsAt.find(p);
      if (id == FId.end() || at == FIdsAt.end() || at->second.size() != 1 || FMoved.count(id->second) ||
          FWild.count(id->second))
        continue;
      const auto found = files.find(p);
      const auto v = FVersions.find(id->second);
      if (found == files.end()) bad.push_back(p + " is gone, committed and never deleted");
      else if (v != FVersions.end() && v->second.size() == 1 && found->second != bytes)
        bad.push_back(p + " is not whole, committed and unchanged since (" + std::to_string(found->second.size()) + " bytes of " +
                      std::to_string(bytes.size()) + ", first difference at " +
                      std::to_string(std::mismatch(bytes.begin(), bytes.end(), found->second.begin(), found->second.end()).first - bytes.begin()) + ")");
    }
    // (A folder removed and made again since may be gone: a commit of the daemon's own may have
    // taken the removal alone.)
    for (const std::string& f : FCommittedFolders)
      if (ref.folders.count(f) && !folders.count(f) && !FFoldersRemoved.count(f))
        bad.push_back(f + " (a folder) is gone");
    for (const std::string& f : folders)
      if (!FCommittedFolders.count(f) && !FFoldersMade.count(f)) bad.push_back(f + " (a folder) appeared");
    return bad;
  }

 private:
  unsigned IdOf(const std::string& p) {
    auto it = FId.find(p);
    if (it == FId.end()) {
      it = FId.emplace(p, FNext++).first;
      FIdsAt[p].insert(it->second);
    }
    return it->second;
  }
  // Whether `bytes` is one of the versions, or as long as one and made block by block of theirs
  // (each block at its own offset): npos when it is, else the offset of the first block that is
  // none of theirs (its size when no version is as long).
  static size_t Uncomposed(const std::string& bytes, const std::vector<const std::string*>& versions) {
    if (std::any_of(versions.begin(), versions.end(), [&](const std::string* v) { return *v == bytes; })) return std::string::npos;
    if (std::none_of(versions.begin(), versions.end(), [&](const std::string* v) { return v->size() == bytes.size(); }))
      return bytes.size();
    for (size_t at = 0; at < bytes.size(); at += 2048) {
      const size_t n = std::min<size_t>(2048, bytes.size() - at);
      const bool some = std::any_of(versions.begin(), versions.end(), [&](const std::string* v) {
        return v->size() >= at + n && v->compare(at, n, bytes, at, n) == 0;
      });
      if (!some) return at;
    }
    return std::string::npos;
  }

  std::map<std::string, std::string> FCommitted;
  std::set<std::string> FCommittedFolders;
  std::map<std::string, unsigned> FId;                      // path: the identity there now
  std::map<std::string, std::set<unsigned>> FIdsAt;         // path: every identity there since
  std::map<unsigned, std::vector<std::string>> FVersions;   // identity: its contents since
  std::set<unsigned> FWild;                                 // a write failed: any content
  std::set<unsigned> FMoved;                                // renamed since
  std::map<std::string, std::string> FSynced;
  std::set<std::string> FFoldersMade, FFoldersRemoved;
  unsigned FNext = 1;
};

std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

// A file's content, or a mark no written content has when it does not read.
std::string ReadOrMark(const std::string& path) {
  try {
    return orv::test::ReadFileBytes(path);
  } catch (const std::exception& e) {
    return std::string("\0unreadable: ", 13) + e.what();
  }
}

unsigned EnvNumber(const char* name, unsigned fallback) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

// SIGKILL to a daemon in the middle of a commit asked through its mount (a folder's fsync): a hold
// fault stops every write of the drive, which is let go one write at a time until write `target`
// (from 0), and the daemon is killed with that write not made. The medium is then as a power cut
// would leave it there, the same in every run. The drive's other faults stay on throughout.
// With `cut`, write `target` is cut short instead, as by a power cut inside it: it stores its
// first 1 + cut % (length - 1) sectors (a write of one sector: none), the drive stops, and the
// daemon is killed with it. With `intoPacket` too (a write-once medium, whose writes follow each
// other from where the first starts), the power goes that many sectors on from the first write
// instead: the writes before go on unheld, and the one reaching that sector is cut there (one
// starting there as above), whichever write it is. `before` runs ahead of the commit, its writes
// held and counted as the commit's.
struct CommitKill {
  unsigned writes = 0;   // writes made before the kill
  bool ended = false;    // the commit ended (answered) before its write `target`
  long cutAt = -1;       // the sector the power went at (-1: no cut)
  long cutWrite = 0, cutEnd = 0;   // the write it cut
  bool stopped = false;            // the cut was reached: the drive stopped
  std::string passed;              // the writes let go before it, "first-last" each
};
CommitKill KillAtCommitWrite(vdrive::Drive& drive, Daemon& daemon, const std::string& mnt, unsigned target,
                             std::optional<unsigned> cut = std::nullopt,
                             std::optional<unsigned> intoPacket = std::nullopt,
                             const std::function<void()>& before = {}) {
  const std::vector<vdrive::Fault> faults = drive.Faults();
  const auto holdingAllBut = [&](long from, long to) {   // every write held save those inside [from, to)
    std::vector<vdrive::Fault> all = faults;
    vdrive::Fault h;
    h.kind = vdrive::FaultKind::Hold;
    if (from > 0) {
      h.sector = 0;
      h.count = static_cast<int32_t>(from);
      all.push_back(h);
    }
    h.sector = static_cast<int32_t>(to);
    h.count = vdrive::kFaultLastSector - static_cast<int32_t>(to);
    all.push_back(h);
    drive.SetFaults(all);
  };
  holdingAllBut(0, 0);
  std::atomic<bool> ended{false};
  std::thread commit([&] {
    if (before) before();
    FsyncFolder(mnt);
    ended = true;
  });
  // The sector of the write held now (-1: none), and the write's first sector and end.
  const std::string held = drive.Folder() + "/held";
  long first = 0, end = 0;
  const auto heldAt = [&]() -> long {
    std::error_code ec;
    if (!fs::exists(held, ec)) return -1;
    long at = -1;
    try {
      if (std::sscanf(orv::test::ReadFileBytes(held).c_str(), "%ld %ld %ld", &at, &first, &end) != 3) return -1;
    } catch (const std::exception&) {
      return -1;   // gone as it was read: the write went on
    }
    return at;
  };
  CommitKill out;
  for (;; ++out.writes) {
    long at = -1;
    for (int i = 0; i < 60000 && !ended && (at = heldAt()) < 0; ++i) std::this_thread::sleep_for(std::chrono::microseconds(500));
    if (at >= 0 && cut && intoPacket) {
      // Every write of the packet before the sector goes on; the first one reaching it is held.
      const long mark = first + static_cast<long>(*intoPacket);
      if (end <= mark) {
        out.passed += " " + std::to_string(first) + "-" + std::to_string(mark - 1) + " (on to the cut)";
        const long was = at;
        holdingAllBut(first, mark);
        for (int i = 0; i < 60000 && !ended && ((at = heldAt()) < 0 || at == was); ++i)
          std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (ended || at < 0 || at == was) break;
      }
      out.cutAt = first < mark ? mark : end - first > 1 ? first + 1 + static_cast<long>(*cut % static_cast<unsigned>(end - first - 1)) : first;
    } else if (at >= 0 && out.writes == target && cut && end - first > 1) {
      out.cutAt = first + 1 + static_cast<long>(*cut % static_cast<unsigned>(end - first - 1));
    }
    if (out.cutAt >= 0) {
      // The power goes inside this write: the cut takes the place of the holds, and the daemon
      // is killed once the drive has stopped (or the commit ended: another fault ended the write
      // before the cut and no later one reached it).
      out.cutWrite = first;
      out.cutEnd = end;
      std::vector<vdrive::Fault> all = faults;
      vdrive::Fault c;
      c.kind = vdrive::FaultKind::Cut;
      c.sector = static_cast<int32_t>(out.cutAt);
      all.push_back(c);
      drive.SetFaults(all);
      const auto stopped = [&] {
        const auto now = drive.Faults();
        return std::any_of(now.begin(), now.end(), [](const vdrive::Fault& f) { return f.kind == vdrive::FaultKind::Cut && !f.sector; });
      };
      for (int i = 0; i < 60000 && !ended && !(out.stopped = stopped()); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      out.stopped = stopped();
      break;
    }
    if (at < 0 || out.writes == target) break;
    out.passed += " " + std::to_string(first) + "-" + std::to_string(end - 1);
    // This write goes on (the hold left off its range, which is not told: wider until it goes),
    // the next one is held.
    bool gone = false;
    for (long width = 16; !gone && width <= (1L << 22); width *= 8) {
      holdingAllBut(at, at + width);
      for (int i = 0; i < 400 && !gone; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        gone = ended || heldAt() != at;
      }
    }
  }
  out.ended = ended;
  ::kill(daemon.Pid(), SIGKILL);
  commit.join();
  return out;
}

// A file is written this much a write(): each is a content it may be left with.
constexpr size_t kWritePiece = size_t{1} << 17;

class Stress {
 public:
  // `level` 1 adds case-only renames, and an empty recorder beside asked about through the
  // control interface; 2 adds the daemon killed and file fsyncs; 3 power cuts inside a write of a
  // commit (seeds found at a lower level run as they were found). `step` moves each kill during a
  // commit to another of its writes.
  Stress(unsigned seed, const Medium& m, char letter, const std::string& dir, unsigned level, unsigned step = 0)
      : FRandom(seed), FMedium(m), FLetter(letter), FDir(dir), FMore(level >= 1), FKills(level >= 2),
        FCuts(level >= 3), FWriteOnce(!m.mkudffsType), FStep(step) {
    // A write-once disc fills as it is written (a delete frees nothing): a larger one, blank in
    // the drive an earlier seed used.
    if (FWriteOnce)
      if (auto d = vdrive::DriveSet::Open()->FindDrive(std::string(1, letter))) d->RemoveMedium();
    FServed = Serve(dir, m, letter, FWriteOnce ? 20000 : 6000);
    FSince.Committed(FRef);
    // The empty recorder is named to every daemon after the first: it is served as a drive
    // without a medium, and control requests about it must end no mount.
    if (FMore && !vdrive::DriveSet::Open()->FindDrive(std::string(1, kEmptyLetter)))
      vdrive::DriveSet::Open()->AddDrive(std::string(1, kEmptyLetter), vdrive::DriveType::Recorder);
  }

  void Run(unsigned ops) {
    for (unsigned op = 0; op < ops && !::testing::Test::HasFatalFailure(); ++op) {
      FOp = op;
      Step();
      if (op % 50 == 49) {
        ASSERT_NO_FATAL_FAILURE(Remount(Ending::Unmount));
      }
    }
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(Remount(Ending::Unmount));
    if (FWriteOnce) {
      // Its session closed, a write-once disc reads as a volume from block 16.
      const auto r = orv::test::RunCommand({Qmcmd(), "finalize", std::string(1, FLetter)}, 120);
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err << FServed.daemon->Output();
    }
    ASSERT_EQ(UnmountAll(), 0) << FServed.daemon->Output();
    FServed.daemon.reset();
    UdfinfoResult info = UdfinfoOf(Export(*FServed.drive, FMedium, FDir + "/stress.img"));
    EXPECT_EQ(info.exitCode, 0) << info.warnings;
  }

 private:
  unsigned Below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(FRandom); }
  std::string Bytes(size_t n) { return RandomBytes(n, static_cast<unsigned>(FRandom())); }
  std::string Path(const std::string& p) const { return FServed.mnt + p; }

  template <class Map>
  std::string Pick(const Map& m) {
    auto it = m.begin();
    std::advance(it, Below(static_cast<unsigned>(m.size())));
    if constexpr (std::is_same_v<Map, std::set<std::string>>) {
      return *it;
    } else {
      return it->first;
    }
  }
  // A name: short ones meet each other, a few are long.
  std::string Name(const char* head) {
    std::string n = head + std::to_string(Below(12));
    if (Below(8) == 0) n.resize(180 + Below(60), 'L');
    return n;
  }
  // Whether another file or folder of p's folder has p's name in another case (the daemon takes
  // them for one name; the reference would not know which). A file whose write failed counts: the
  // reference no longer knows its content, but its name is still on the volume, and an open of
  // another case of it with O_CREAT opens that file, which keeps its own spelling.
  bool CaseClash(const std::string& p) const {
    const auto clash = [&](const std::string& q) {
      return q != p && q.size() == p.size() && Parent(q) == Parent(p) && strcasecmp(q.c_str(), p.c_str()) == 0;
    };
    return std::any_of(FRef.files.begin(), FRef.files.end(), [&](const auto& f) { return clash(f.first); }) ||
           std::any_of(FRef.folders.begin(), FRef.folders.end(), clash) ||
           std::any_of(FRef.unknown.begin(), FRef.unknown.end(), clash);
  }
  // A new place for a file: a folder of the reference and a name that is no folder.
  std::optional<std::string> FilePlace() {
    const std::string p = Pick(FRef.folders) + "/" + Name("f");
    if (FRef.folders.count(p) || (FMore && CaseClash(p))) return std::nullopt;
    return p;
  }
  size_t Size() {
    switch (Below(4)) {
      case 0: return Below(3000);
      case 1: return 2048 * Below(4);
      case 2: return Below(FWriteOnce ? 50000 : 200000);
      default: return Below(FWriteOnce ? 300000 : 1200000);
    }
  }

  // What was done to a path since the mount, for the message of a failure.
  void Note(const std::string& path, const std::string& what) {
    FHistory[path] += "  " + what + "\n";
    Trace(path + ": " + what);
  }
  // ORV_STRESS_TRACE=1 prints every operation with its answer as it is done (to reduce a failing
  // seed to a plain command sequence).
  void Trace(const std::string& what) const {
    if (FTrace) fprintf(stderr, "op %u: %s\n", FOp, what.c_str());
  }

  void Forget(const std::string& path) {
    FRef.files.erase(path);
    FRef.unknown.insert(path);
    FSince.Unknown(path);
  }

  void Step() {
    const std::string mnt = FServed.mnt;
    switch (Below(FKills ? 16 : FMore ? 14 : 12)) {
      case 0:
      case 1: {   // a new file, or one written over
        const auto p = FilePlace();
        if (!p) return;
        const std::string bytes = Bytes(Size());
        FRef.touched.insert(*p);
        const int fd = ::open(Path(*p).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return;   // refused: nothing changed (an existing file keeps its content)
        bool ok = true;
        FRef.files[*p] = "";   // truncated by the open
        FSince.Holds(*p, "");
        for (size_t at = 0; ok && at < bytes.size();) {
          const ssize_t n = ::write(fd, bytes.data() + at, std::min(bytes.size() - at, kWritePiece));
          ok = n > 0;
          if (ok) at += static_cast<size_t>(n);
          // Each write that returned is a state the file held: a commit between two of them (one
          // that another file's close or flush asked for, or the timer's) may be the last one a
          // kill leaves.
          if (ok && at < bytes.size()) FSince.Holds(*p, bytes.substr(0, at));
        }
        ok = ::close(fd) == 0 && ok;
        Note(*p, "written with " + std::to_string(bytes.size()) + " bytes: " + (ok ? "ok" : "failed") + (FFault ? " (fault)" : ""));
        if (!ok) return Forget(*p);
        FRef.files[*p] = bytes;
        FRef.unknown.erase(*p);
        FSince.Holds(*p, bytes);
        return;
      }
      case 2: {   // appended to, or written inside
        if (FRef.files.empty()) return;
        const std::string p = Pick(FRef.files);
        std::string& content = FRef.files[p];
        const std::string bytes = Bytes(Below(100000));
        const uint64_t at = Below(2) ? content.size() : Below(static_cast<unsigned>(content.size() + 1));
        FRef.touched.insert(p);
        const int fd = ::open(Path(p).c_str(), O_WRONLY);
        if (fd < 0) return Forget(p);
        bool ok = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(bytes.size());
        ok = ::close(fd) == 0 && ok;
        Note(p, std::to_string(bytes.size()) + " bytes at " + std::to_string(at) + " of " + std::to_string(content.size()) +
                    ": " + (ok ? "ok" : "failed") + (FFault ? " (fault)" : ""));
        if (!ok) return Forget(p);
        if (content.size() < at + bytes.size()) content.resize(at + bytes.size());
        content.replace(at, bytes.size(), bytes);
        FSince.Holds(p, content);
        return;
      }
      case 3: {   // truncated, shorter or longer
        if (FRef.files.empty()) return;
        const std::string p = Pick(FRef.files);
        const size_t size = Below(static_cast<unsigned>(FRef.files[p].size() * 2 + 2));
        FRef.touched.insert(p);
        const bool ok = ::truncate(Path(p).c_str(), static_cast<off_t>(size)) == 0;
        Note(p, "truncated to " + std::to_string(size) + " from " + std::to_string(FRef.files[p].size()) + ": " + (ok ? "ok" : "failed"));
        if (ok) {
          // The daemon writes a growth's zeros 64 KiB at a time: a commit between two of them may
          // be the last one a kill leaves, as between two writes.
          for (size_t at = FRef.files[p].size() + (1 << 16); at < size; at += 1 << 16)
            FSince.Holds(p, std::string(FRef.files[p]).append(at - FRef.files[p].size(), '\0'));
          FRef.files[p].resize(size, '\0');
          FSince.Holds(p, FRef.files[p]);
        }
        // A growth the disc has no room for may stop part way (the daemon writes the zeros).
        else if (size > FRef.files[p].size()) Forget(p);
        return;
      }
      case 4: {   // a file renamed, perhaps over another
        if (FRef.files.empty()) return;
        const std::string from = Pick(FRef.files);
        const auto to = FilePlace();
        if (!to || *to == from) return;
        // Names that differ only in case are one file: the reference would not know which.
        const std::string a = from.substr(from.rfind('/')), b = to->substr(to->rfind('/'));
        if (Parent(from) == Parent(*to) && strcasecmp(a.c_str(), b.c_str()) == 0) return;
        FRef.touched.insert(from);
        FRef.touched.insert(*to);
        const bool ok = ::rename(Path(from).c_str(), Path(*to).c_str()) == 0;
        Note(from, "renamed to " + *to + ": " + (ok ? "ok" : "failed"));
        Note(*to, "renamed from " + from + ": " + (ok ? "ok" : "failed"));
        if (!ok) return;
        FHistory[*to] += FHistory[from];
        FRef.files[*to] = std::move(FRef.files[from]);
        FRef.files.erase(from);
        FRef.unknown.erase(*to);
        FSince.Renamed(from, *to);
        return;
      }
      case 5: {   // a file deleted
        if (FRef.files.empty()) return;
        const std::string p = Pick(FRef.files);
        FRef.touched.insert(p);
        const bool ok = ::unlink(Path(p).c_str()) == 0;
        Note(p, std::string("deleted: ") + (ok ? "ok" : "failed"));
        if (ok) {
          FRef.files.erase(p);
          FSince.Deleted(p);
        }
        return;
      }
      case 6:
      case 7: {   // a folder
        const std::string p = Pick(FRef.folders) + "/" + Name("d");
        if (FRef.files.count(p) || FRef.folders.count(p) || (FMore && CaseClash(p))) return;
        FRef.touched.insert(p);
        const bool ok = ::mkdir(Path(p).c_str(), 0755) == 0;
        Trace(p + ": folder made: " + (ok ? "ok" : "failed"));
        if (ok) {
          FRef.folders.insert(p);
          FSince.FolderMade(p);
        }
        return;
      }
      case 8: {   // an empty folder removed
        const std::string p = Pick(FRef.folders);
        if (p.empty()) return;
        for (const auto& [f, bytes] : FRef.files)
          if (f.rfind(p + "/", 0) == 0) return;
        for (const auto& f : FRef.folders)
          if (f.rfind(p + "/", 0) == 0) return;
        FRef.touched.insert(p);
        const bool ok = ::rmdir(Path(p).c_str()) == 0;
        Trace(p + ": folder removed: " + (ok ? "ok" : "failed"));
        if (ok) {
          FRef.folders.erase(p);
          FSince.FolderRemoved(p);
        }
        return;
      }
      case 9: {   // a deep path with a file at its end
        std::string p = "/deep";
        for (unsigned i = 0, n = 5 + Below(30); i < n; ++i) {
          if (FRef.files.count(p)) return;
          if (!FRef.folders.count(p)) {
            FRef.touched.insert(p);
            const bool ok = ::mkdir(Path(p).c_str(), 0755) == 0;
            Trace(p + ": folder made: " + (ok ? "ok" : "failed"));
            if (!ok) return;
            FRef.folders.insert(p);
            FSince.FolderMade(p);
          }
          p += "/" + std::to_string(i % 3);
        }
        if (FRef.folders.count(p)) return;
        const std::string bytes = Bytes(Below(5000));
        FRef.touched.insert(p);
        const int fd = ::open(Path(p).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return;
        FRef.files[p] = "";
        FSince.Holds(p, "");
        const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        const bool closed = ::close(fd) == 0;
        Note(p, "deep file of " + std::to_string(bytes.size()) + " bytes: " + (closed && ok ? "ok" : "failed"));
        if (!closed || !ok) return Forget(p);
        FRef.files[p] = bytes;
        FRef.unknown.erase(p);
        FSince.Holds(p, bytes);
        return;
      }
      case 12: {   // a file renamed to another case of its own name (the name takes the new case)
        if (FRef.files.empty()) return;
        const std::string from = Pick(FRef.files);
        std::string to = from;
        const size_t at = from.rfind('/') + 1;
        // The first letter of the name changes case (a name without one is left alone).
        const size_t letter = to.find_first_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", at);
        if (letter == std::string::npos) return;
        const unsigned char c = static_cast<unsigned char>(to[letter]);
        to[letter] = static_cast<char>(std::isupper(c) ? std::tolower(c) : std::toupper(c));
        // Another name differing only in case would make it a rename over that one: left out.
        if (CaseClash(from)) return;
        FRef.touched.insert(from);
        FRef.touched.insert(to);
        const bool ok = ::rename(Path(from).c_str(), Path(to).c_str()) == 0;
        Note(from, "renamed in case to " + to + ": " + (ok ? "ok" : "failed"));
        if (!ok) return;
        FHistory[to] += FHistory[from];
        FRef.files[to] = std::move(FRef.files[from]);
        FRef.files.erase(from);
        FRef.unknown.erase(to);
        FSince.Renamed(from, to);
        return;
      }
      case 13: {   // the control interface asked about every drive, the empty one beside included
        if (!FBeside) return;
        const auto r = orv::test::RunCommand({Qmcmd(), "drives"}, 60);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err << FServed.daemon->Output();
        EXPECT_NE(r.out.find(std::string(1, kEmptyLetter)), std::string::npos) << r.out;
        return;
      }
      case 10: {   // a commit asked through the mount
        const int e = FsyncFolder(mnt);
        Trace("fsync of the root: " + std::to_string(e));
        // A commit that failed tells that data written back since the last one may be lost (the
        // daemon names the files in its log; a write-back in the background, of a growth or of
        // data a close did not write, has no writer left to tell): what changed since is
        // whatever the disc holds.
        if (e != 0)
          for (const std::string& p : std::set<std::string>(FRef.touched))
            if (FRef.files.count(p)) Forget(p);
        if (e == 0 && !FFault) FRef.touched.clear();
        if (e == 0) FSince.Committed(FRef);
        return;
      }
      case 14: {   // a file's fsync
        if (FRef.files.empty()) return;
        const std::string p = Pick(FRef.files);
        const int fd = ::open(Path(p).c_str(), O_WRONLY);
        if (fd < 0) return Forget(p);
        const bool ok = ::fsync(fd) == 0;
        ::close(fd);
        Note(p, std::string("fsync: ") + (ok ? "ok" : "failed"));
        if (ok) FSince.Synced(p, FRef.files[p]);
        return;
      }
      case 15: {   // the daemon killed, now or during a commit; or the power cut inside a commit's write
        if (FCuts) {   // (every time: the cuts are what the level is for)
          const unsigned how = Below(4);
          ASSERT_NO_FATAL_FAILURE(Remount(how == 0 ? Ending::Kill : how == 1 ? Ending::KillDuringCommit : Ending::CutDuringCommit));
          return;
        }
        if (Below(3) != 0) return;
        ASSERT_NO_FATAL_FAILURE(Remount(Below(2) ? Ending::Kill : Ending::KillDuringCommit));
        return;
      }
      default: {   // a fault: a run of refused writes starts or ends
        if (FFault) {
          FServed.drive->ClearFaults();
          FFault = false;
          Trace("fault cleared");
          return;
        }
        vdrive::Fault f;
        f.kind = vdrive::FaultKind::WriteError;
        f.sector = static_cast<int32_t>(300 + Below(5000));
        f.count = static_cast<int32_t>(32 + Below(3000));
        FServed.drive->AddFault(f);
        FFault = true;
        Trace("writes refused at " + vdrive::FaultRangeText(f));
        return;
      }
    }
  }

  // Unmounts the empty drive beside first (the daemon ends with its last mount), then the volume:
  // the daemon's status.
  int UnmountAll() {
    if (FBeside && Mounted(FDir + "/empty")) {
      EXPECT_EQ(orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", FDir + "/empty"}, 60).exitCode, 0);
    }
    return Unmount(*FServed.daemon, FServed.mnt);
  }

  enum class Ending { Unmount, Kill, KillDuringCommit, CutDuringCommit };

  // SIGKILL to the daemon, at once or while a commit asked through the mount runs (after a while
  // the seed draws), perhaps with the power cut inside a write of that commit: its mounts are left
  // dead and taken away (the drive is reset after).
  void Kill(Ending ending) {
    const unsigned draw = Below(20000);
    if (ending != Ending::Kill) {
      // The write of the commit the kill comes at (the step shifts it for a seed run again); a cut
      // comes among the writes most commits reach. A write-once commit writes its entries,
      // folders and table one sector a write, in the packet behind the data written since the
      // last one (in longer writes, each as it was asked): a file is written into that packet
      // first, and the cut goes at a sector of it, in the file's data, the tree or the table.
      std::optional<unsigned> cut, intoPacket;
      std::optional<std::string> file;
      std::string bytes;
      if (ending == Ending::CutDuringCommit) cut = Below(1u << 20);
      if (cut && FWriteOnce) {
        if ((file = FilePlace())) {
          // Every content the file has as it is written (as by a new file written over).
          bytes = Bytes(Size());
          FRef.touched.insert(*file);
          FRef.files[*file] = bytes;
          FRef.unknown.erase(*file);
          for (size_t at = 0; at < bytes.size(); at += kWritePiece) FSince.Holds(*file, bytes.substr(0, at));
          FSince.Holds(*file, bytes);
        }
        intoPacket = (*cut >> 10) % static_cast<unsigned>((bytes.size() + 2047) / 2048 + 20);
      }
      const auto writeFile = [&] {
        if (!file) return;
        const int fd = ::open(Path(*file).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return;
        for (size_t done = 0; done < bytes.size();) {
          const ssize_t n = ::write(fd, bytes.data() + done, std::min(bytes.size() - done, kWritePiece));
          if (n <= 0) break;
          done += static_cast<size_t>(n);
        }
        ::close(fd);
      };
      const unsigned target = (draw + FStep * 7919u) % 20000u / (!cut ? 400u : FWriteOnce ? 10000u : 1600u);
      const auto at = KillAtCommitWrite(*FServed.drive, *FServed.daemon, FServed.mnt, target, cut, intoPacket, writeFile);
      if (file) Note(*file, "written with " + std::to_string(bytes.size()) + " bytes in the packet the power was cut in");
      Trace("killed at write " + std::to_string(at.writes) + " of the commit" + (at.ended ? " (it had ended)" : "") +
            (at.cutAt >= 0 ? (at.stopped ? ", the power cut at sector " : ", a power cut not reached at sector ") +
                                 std::to_string(at.cutAt) + " of the write of " + std::to_string(at.cutWrite) + "-" +
                                 std::to_string(at.cutEnd - 1)
                           : "") + " (writes let go:" + at.passed + ")");
    } else {
      ::kill(FServed.daemon->Pid(), SIGKILL);
    }
    EXPECT_EQ(FServed.daemon->WaitExit(60), 128 + SIGKILL);
    for (const std::string& dir : {FServed.mnt, FDir + "/empty"})
      if (Mounted(dir)) orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", "-z", dir}, 60);
  }

  // Ends the daemon (an unmount, a fault perhaps still on, or a kill), mounts again without faults
  // and compares.
  void Remount(Ending ending) {
    int status = 0;
    if (ending == Ending::Unmount) {
      status = UnmountAll();
      Trace("unmounted: " + std::to_string(status));
    } else {
      Kill(ending);
      Trace(ending == Ending::Kill ? "killed" : ending == Ending::KillDuringCommit ? "killed during a commit" : "power cut during a commit");
    }
    // The daemon has ended: its log is read to its end (a killed one's too).
    const std::string log = FServed.daemon->OutputAfter(10);
    FLogs += "--- round\n" + log;
    Trace("the daemon said:\n" + log);
    FServed.drive->ClearFaults();
    FFault = false;
    if (status != 0) {
      // The daemon said it could not write everything back: what changed since its last commit
      // may be gone. It must have told why.
      EXPECT_TRUE(log.find("lost") != std::string::npos || log.find("not on the medium") != std::string::npos)
          << status << "\n" << log;
    }
    const bool whole = ending == Ending::Unmount && status == 0;
    // A rewritable volume written back whole names in each folder's parent identifier the folder
    // it is reached from: one that a commit cut short left naming another entry is pointed at its
    // parent by the next commit.
    if (whole && !FWriteOnce) {
      const ParentWalk walk = WalkParentLinks(Export(*FServed.drive, FMedium, FDir + "/whole.img"));
      EXPECT_TRUE(walk.problems.empty()) << ::testing::PrintToString(walk.problems) << "\n" << log;
      std::filesystem::remove(FDir + "/whole.img");
    }
    // The medium as the daemon left it reads as a volume (a write-once disc's only once its
    // session is closed, at the end).
    if (!whole && !FWriteOnce) {
      const UdfinfoResult info = UdfinfoOf(Export(*FServed.drive, FMedium, FDir + "/left.img"));
      EXPECT_EQ(info.exitCode, 0) << info.warnings;
      // Its integrity is open (a commit opens it, the unmount closes it): udfinfo says so, and
      // nothing else. (On a sparable volume whose file set's packet was moved to a spare, udfinfo
      // 2.3 adds the partition's start to the spare's location, which is a sector already: it
      // then finds no file set and names the integrity for it. The kernel reads such a volume.)
      std::vector<std::string> expected = {"udfinfo: Warning: Logical Volume is in inconsistent state\n"};
      if (std::string(FMedium.kind) == "cd-rw") {
        expected.push_back("udfinfo: Warning: Incorrect Logical Volume Integrity Descriptor\n");
        expected.push_back("udfinfo: Warning: File Set Descriptor not found\n");
      }
      std::string warnings = info.warnings;
      for (const std::string& said : expected)
        for (size_t at; (at = warnings.find(said)) != std::string::npos;) warnings.erase(at, said.size());
      EXPECT_EQ(warnings, "");
      std::filesystem::remove(FDir + "/left.img");
    }
    std::vector<std::pair<char, std::string>> mounts{{FLetter, FServed.mnt}};
    if (FMore) {
      std::filesystem::create_directories(FDir + "/empty");
      mounts.emplace_back(kEmptyLetter, FDir + "/empty");
    }
    FServed.daemon = std::make_unique<Daemon>(mounts);
    FBeside = FMore;
    // Its control socket comes after every mount: the control requests of the steps find it.
    ASSERT_TRUE(FServed.daemon->WaitFor("control socket", 60)) << FServed.daemon->Output() << "\nbefore:\n" << log;
    const std::string& said = FServed.daemon->Output();
    if (said.find("is served once `qmcmd repair") != std::string::npos ||
        said.find("until `qmcmd repair` mends it") != std::string::npos) {
      // A write-once volume whose last table was not written (the daemon ended in a commit, or
      // the drive refused it): the user's repair finds the last whole one. A rewritable one whose
      // entries were rewritten in place before the kill names blocks its bitmap on the medium
      // still marks free: the repair marks them used.
      EXPECT_FALSE(whole) << FServed.daemon->Output();
      const auto r = orv::test::RunCommand({Qmcmd(), "repair", std::string(1, FLetter)}, 120);
      Trace("repaired: " + std::to_string(r.exitCode) + "\n" + r.out);
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err << FServed.daemon->Output();
    }
    // What the disc holds.
    std::map<std::string, std::string> files;
    std::set<std::string> folders{""};
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(FServed.mnt, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const std::string p = it->path().string().substr(FServed.mnt.size());
      if (it->is_directory()) folders.insert(p);
      else files[p] = ReadOrMark(it->path().string());
    }
    ASSERT_FALSE(ec) << ec.message() << "\n" << FServed.daemon->Output();
    size_t bad = 0;
    if (!whole) {
      for (const std::string& b : FSince.Check(files, folders, FRef))
        if (++bad < 10)
          ADD_FAILURE() << b << "\n"
                        << FHistory[b.substr(0, b.find(' '))] << log << "--- then\n" << FServed.daemon->Output();
      // Every file the disc holds from here on is checked as the disc holds it.
      FRef.files.clear();
      FRef.folders.clear();
    }
    for (const auto& [p, bytes] : FRef.files) {
      const auto found = files.find(p);
      if (found == files.end() || found->second != bytes) {
        std::string whose;
        if (found != files.end() && found->second.size() == bytes.size()) {
          // Whose data took its place (a block handed out twice).
          const size_t at = static_cast<size_t>(std::mismatch(bytes.begin(), bytes.end(), found->second.begin()).first - bytes.begin()) / 2048 * 2048;
          const std::string block = found->second.substr(at, 2048);
          for (const auto& [q, other] : files)
            if (q != p && other.find(block) != std::string::npos) whose += " " + q + " holds the block found there;";
          if (block == std::string(block.size(), '\0')) whose += " zeros there;";
          char head[64];
          snprintf(head, sizeof head, " it starts %02x %02x %02x %02x, location %u", uint8_t(block[0]), uint8_t(block[1]),
                   uint8_t(block[2]), uint8_t(block[3]), Le32Of(reinterpret_cast<const uint8_t*>(block.data()) + 12));
          whose += head;
        }
        if (++bad < 10)
          ADD_FAILURE() << whose << "\n" << p << (found == files.end() ? " is gone" : " is not whole") << " (" << bytes.size() << " bytes; "
                        << (found == files.end() ? 0 : found->second.size()) << " on the disc, first difference at "
                        << (found == files.end() ? 0 : std::mismatch(bytes.begin(), bytes.end(), found->second.begin(), found->second.end()).first - bytes.begin())
                        << ")\n"
                        << FHistory[p] << log;
      }
    }
    for (const auto& [p, bytes] : files)
      if (whole && !FRef.files.count(p) && !FRef.touched.count(p) && !FRef.unknown.count(p) && ++bad < 10)
        ADD_FAILURE() << p << " appeared\n" << log;
    for (const auto& p : FRef.folders)
      if (!folders.count(p) && !FRef.touched.count(p) && ++bad < 10) ADD_FAILURE() << p << " (a folder) is gone\n" << log;
    ASSERT_EQ(bad, 0u) << "the daemons said:\n" << (FLogs.size() > 60000 ? FLogs.substr(FLogs.size() - 60000) : FLogs);
    // The disc is the reference from here on.
    FRef.files = std::move(files);
    FRef.folders = std::move(folders);
    FRef.touched.clear();
    FRef.unknown.clear();
    FHistory.clear();
    FSince.Committed(FRef);
  }

  std::mt19937 FRandom;
  Medium FMedium;
  char FLetter;
  std::string FDir;
  Served FServed;
  Reference FRef;
  SinceCommit FSince;
  bool FMore, FKills, FCuts, FWriteOnce;
  unsigned FStep;
  bool FFault = false;
  bool FBeside = false;   // the daemon serves the empty drive too
  static constexpr char kEmptyLetter = 'Q';
  std::map<std::string, std::string> FHistory;
  unsigned FOp = 0;
  const bool FTrace = std::getenv("ORV_STRESS_TRACE") != nullptr;
  std::string FLogs;   // every daemon's output so far
};

TEST(StressFuseTest, SeededOperationsWithFaultsKeepEveryFileTheDaemonAccepted) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("mkudffs");
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  // Fixed seeds (seed 6 once met a refused packet written twice before its data was moved;
  // 767696336 a move out of one refused packet landing in another still waiting its turn, whose
  // older data then moved over it; 61013952 a refused packet of the file set dropped, so that the
  // medium kept an old tree while later commits answered success; 704335778 a file's entry
  // rewritten in place naming moved data whose write the drive then refused).
  // `level`: what the seed was found with (1: case-only renames and the empty drive beside; 2:
  // kills, file fsyncs and the CD-R too; 3: power cuts); ORV_STRESS_MORE sets it for a seed run
  // alone (3 unless set). `media`:
  // the kinds a row runs on (empty: every kind of its level; ORV_STRESS_MEDIA for a seed alone).
  // `step`: the shift of each kill during a commit to another of its writes the seed was found
  // with (ORV_STRESS_STEP for a seed alone).
  // 1001 met a CD-R whose repair after a failed unmount could not find the last table in an earlier
  // track; 2001 runs kills and file fsyncs on a DVD-RAM (longer, it met a file whose fsync had
  // answered 0 gone after a kill). On a CD-RW, 963812249 met a write-back that wrote the folders
  // above a moved one over their own blocks and then failed (disk full after refused packets were
  // written elsewhere), so that the last commit named a folder whose block took file data; and
  // 126745755 a file's entry rewritten in its own block naming data moved into a packet the drive
  // then refused (the unmount failed, the repaired disc served bytes the file never held). On a
  // DVD-RAM, 386776973 met a packet holding the volume's descriptors refused in the round that
  // moved another refused packet's data into its free blocks: written back to its own place with
  // its older data, it put folder entries over the moved file data; 988569434 a commit between
  // two writes of one file, which a kill then left as the file's state;
  // 981065722 the same between two steps of a truncate's growth. 9001 (DVD-RAM) and 9002 (CD-RW)
  // cut the power inside writes of commits (level 3): three and two cuts.
  struct Row {
    unsigned seed, ops, level;
    std::string media;
    unsigned step = 0;
  };
  std::vector<Row> seeds = {{6, 1500, 0, ""},         {11, 250, 0, ""},         {29, 250, 0, ""},
                            {767696336, 200, 0, ""},  {61013952, 1000, 0, ""},  {704335778, 1000, 0, ""},
                            {5, 400, 1, ""},          {1001, 300, 2, "cd-r"},   {2001, 300, 2, "dvd-ram"},
                            {963812249, 1800, 2, "cd-rw"}, {126745755, 800, 2, "cd-rw"},
                            {386776973, 2400, 2, "dvd-ram"}, {988569434, 600, 2, "dvd-ram"},
                            {981065722, 500, 2, "dvd-ram"}, {9001, 150, 3, "dvd-ram"}, {9002, 150, 3, "cd-rw"}};
  if (const unsigned seed = EnvNumber("ORV_STRESS_SEED", 0)) {
    const char* only = std::getenv("ORV_STRESS_MEDIA");
    seeds = {{seed, EnvNumber("ORV_STRESS_OPS", 250), EnvNumber("ORV_STRESS_MORE", 3), only ? only : "",
              EnvNumber("ORV_STRESS_STEP", 0)}};
  }
  char letter = 'R';
  for (const auto& [seed, ops, level, media, step] : seeds)
    for (const size_t mi : {0u, 1u, 2u}) {
      if (mi == 2 && level < 2) continue;
      if (!media.empty() && ("," + media + ",").find(std::string(",") + kMedia[mi].kind + ",") == std::string::npos)
        continue;
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + kMedia[mi].kind + ", ORV_STRESS_MORE=" + std::to_string(level) +
                   (step ? ", ORV_STRESS_STEP=" + std::to_string(step) : ""));
      Stress s(seed, kMedia[mi], letter, orv::test::MakeTempDir(), level, step);
      ASSERT_NO_FATAL_FAILURE(s.Run(ops));
    }
}

// A file whose fsync answered 0 is whole after the daemon is killed, on each medium kind: a new
// file (its entry and its name not yet committed) and a committed one grown since.
TEST(StressFuseTest, AFileWhoseFsyncAnsweredIsWholeAfterTheDaemonIsKilled) {
  REQUIRE_FUSE();
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  char letter = 'K';
  for (const Medium& m : kMedia) {
    SCOPED_TRACE(m.kind);
    const std::string dir = orv::test::MakeTempDir();
    Served s = Serve(dir, m, letter, 20000);
    std::string grown = RandomBytes(100000, 1);
    const std::string fresh = RandomBytes(250000, 2), more = RandomBytes(70000, 3);
    ASSERT_TRUE(fs::create_directories(s.mnt + "/old"));
    orv::test::WriteFileBytes(s.mnt + "/old/grown.bin", grown);
    ASSERT_EQ(FsyncFolder(s.mnt), 0);
    ASSERT_TRUE(fs::create_directories(s.mnt + "/new"));
    const auto writeAndSync = [&](const std::string& path, int flags, const std::string& bytes) {
      const int fd = ::open(path.c_str(), O_WRONLY | flags, 0644);
      ASSERT_GE(fd, 0) << path;
      EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      EXPECT_EQ(::fsync(fd), 0) << strerror(errno);
      ::close(fd);
    };
    writeAndSync(s.mnt + "/new/fresh.bin", O_CREAT | O_TRUNC, fresh);
    writeAndSync(s.mnt + "/old/grown.bin", O_APPEND, more);
    grown += more;
    ::kill(s.daemon->Pid(), SIGKILL);
    EXPECT_EQ(s.daemon->WaitExit(60), 128 + SIGKILL);
    orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", "-z", s.mnt}, 60);
    // The kernel reads the medium as the kill left it (a write-once disc only once its session is
    // closed).
    if (m.mkudffsType && std::string(m.kind) == "dvd-ram")
      ExpectKernelReads(Export(*s.drive, m, dir + "/killed.img"),
                        {{"/new/fresh.bin", fresh}, {"/old/grown.bin", grown}});

    Daemon d(letter, s.mnt);
    ASSERT_TRUE(d.WaitFor("control socket", 60)) << d.Log();
    EXPECT_TRUE(ReadOrMark(s.mnt + "/new/fresh.bin") == fresh) << d.Log();
    EXPECT_TRUE(ReadOrMark(s.mnt + "/old/grown.bin") == grown) << d.Log();
    EXPECT_EQ(Unmount(d, s.mnt), 0) << d.Log();
    ++letter;
  }
}

// A CD-R whose daemon ended without writing its last table back (every write refused over the
// unmount, or killed after a write the drive refused had closed its track and gone on in a new
// one) is refused at the next mount, with the user told to repair it: the repair finds the last
// whole table in an earlier track of the session, and every committed file is there again.
TEST(StressFuseTest, ACdRLeftWithoutItsLastTableIsRepairedToItsLastCommit) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  struct Case {
    const char* name;
    bool kill;   // else every write refused over the unmount
  };
  char letter = 'S';
  for (const Case c :
       {Case{"every write refused over the unmount", false}, Case{"killed after a refused write", true}}) {
    SCOPED_TRACE(c.name);
    const std::string dir = orv::test::MakeTempDir();
    const std::string L(1, letter);
    Served s = Serve(dir, kMedia[2], letter, 20000);
    const std::string kept = RandomBytes(300000, 7), later = RandomBytes(70000, 8);
    orv::test::WriteFileBytes(s.mnt + "/kept.bin", kept);
    ASSERT_EQ(FsyncFolder(s.mnt), 0);
    vdrive::Fault f;
    f.kind = vdrive::FaultKind::WriteError;
    if (c.kill) {
      // Refused where the next write lands: the daemon closes the track and writes again after it.
      f.sector = s.drive->Tracks().back().nextWritable;
      f.count = 4;
    }
    s.drive->AddFault(f);
    const int fd = ::open((s.mnt + "/later.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const bool written = ::write(fd, later.data(), later.size()) == static_cast<ssize_t>(later.size());
    const bool closed = ::close(fd) == 0;
    if (c.kill) {
      EXPECT_TRUE(written && closed) << s.daemon->Output();
      EXPECT_TRUE(s.daemon->WaitFor("is closed and the write made again", 60)) << s.daemon->Output();
      ::kill(s.daemon->Pid(), SIGKILL);
      EXPECT_EQ(s.daemon->WaitExit(60), 128 + SIGKILL);
      orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", "-z", s.mnt}, 60);
    } else {
      EXPECT_FALSE(written && closed);   // told
      EXPECT_EQ(Unmount(*s.daemon, s.mnt), 2) << s.daemon->Output();
    }
    s.drive->ClearFaults();

    Daemon d(letter, s.mnt);
    ASSERT_TRUE(d.WaitFor("control socket", 60)) << d.Log();
    EXPECT_NE(d.Output().find("is served once `qmcmd repair " + L), std::string::npos) << d.Log();
    auto r = orv::test::RunCommand({Qmcmd(), "repair", L}, 120);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << d.Log();
    EXPECT_NE(r.out.find("session scan: Repaired"), std::string::npos) << r.out;
    EXPECT_TRUE(ReadOrMark(s.mnt + "/kept.bin") == kept) << d.Log();
    EXPECT_FALSE(fs::exists(s.mnt + "/later.bin"));   // never committed
    // The repaired volume takes files, and its session closed it reads as a volume.
    orv::test::WriteFileBytes(s.mnt + "/after.bin", later);
    r = orv::test::RunCommand({Qmcmd(), "finalize", L}, 120);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err << d.Log();
    EXPECT_EQ(Unmount(d, s.mnt), 0) << d.Log();
    const std::string img = Export(*s.drive, kMedia[2], dir + "/repaired.img");
    // (udfinfo warns of a closed write-once session's partition overlapping its bridge.)
    UdfinfoResult info = UdfinfoOf(img);
    EXPECT_EQ(info.exitCode, 0) << info.warnings;
    EXPECT_EQ(info.values["numfiles"], "2");
    if (c.kill) ExpectKernelReads(img, {{"/kept.bin", kept}, {"/after.bin", later}});
    ++letter;
  }
}

// A CD-R's last table written alone at the start of a packet, right after the link blocks the
// flush before it left (the file, its entry and its folder filled the packet), then more data and
// the daemon killed: the repair's search passes over the unreadable link blocks, not over that
// table, and the file committed with it is there.
TEST(StressFuseTest, ACdRRepairFindsATableThatStartsAPacket) {
  REQUIRE_FUSE();
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  Served s = Serve(dir, kMedia[2], 'P', 20000);
  const std::string first = RandomBytes(100000, 4), filling = RandomBytes(148 * 2048, 5);
  orv::test::WriteFileBytes(s.mnt + "/first.bin", first);
  ASSERT_EQ(FsyncFolder(s.mnt), 0);   // the packet ends after its table
  // 148 blocks of data, the file's entry and the root's fill the next packet of 150: the table
  // goes to the next packet.
  orv::test::WriteFileBytes(s.mnt + "/filling.bin", filling);
  ASSERT_EQ(FsyncFolder(s.mnt), 0);
  orv::test::WriteFileBytes(s.mnt + "/late.bin", first);   // data behind the table, no table after it
  ::kill(s.daemon->Pid(), SIGKILL);
  EXPECT_EQ(s.daemon->WaitExit(60), 128 + SIGKILL);
  orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", "-z", s.mnt}, 60);

  Daemon d('P', s.mnt);
  ASSERT_TRUE(d.WaitFor("control socket", 60)) << d.Log();
  const auto r = orv::test::RunCommand({Qmcmd(), "repair", "P"}, 120);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err << d.Log();
  EXPECT_TRUE(ReadOrMark(s.mnt + "/first.bin") == first) << r.out;
  EXPECT_TRUE(ReadOrMark(s.mnt + "/filling.bin") == filling) << r.out;
  EXPECT_FALSE(fs::exists(s.mnt + "/late.bin"));
  EXPECT_EQ(Unmount(d, s.mnt), 0) << d.Log();
}

// A CD-R whose drive refused a data write in its track and again at the start of the next one
// (each refused block stays in the track, unreadable), a commit in that next track right behind
// the refused block, then, mounted again, more data and the daemon killed: the repair's search
// passes over the refused block alone, not over the table behind it, and the file committed with
// that table is there.
TEST(StressFuseTest, ACdRRepairFindsATableRightBehindARefusedBlock) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  Served s = Serve(dir, kMedia[2], 'V', 20000);
  const std::string kept = RandomBytes(100000, 11), small = RandomBytes(3000, 12), late = RandomBytes(100000, 13);
  auto kill = [&](Daemon& d) {
    ::kill(d.Pid(), SIGKILL);
    EXPECT_EQ(d.WaitExit(60), 128 + SIGKILL);
    orv::test::RunCommand({orv::test::FindTool("fusermount3"), "-u", "-z", s.mnt}, 60);
  };
  orv::test::WriteFileBytes(s.mnt + "/kept.bin", kept);
  ASSERT_EQ(FsyncFolder(s.mnt), 0);
  orv::test::WriteFileBytes(s.mnt + "/small.bin", small);   // committed with the next table
  // Refused from the next writable address on, past the run-out and pre-gap of the next track.
  vdrive::Fault f;
  f.kind = vdrive::FaultKind::WriteError;
  f.sector = s.drive->Tracks().back().nextWritable;
  f.count = 400;
  s.drive->AddFault(f);
  const int fd = ::open((s.mnt + "/refused.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  (void)!::write(fd, kept.data(), kept.size());
  ::close(fd);
  EXPECT_TRUE(s.daemon->WaitFor("is closed and the write made again", 60)) << s.daemon->Output();
  s.drive->ClearFaults();
  // The entries, the folder and the table go right behind the block refused in the new track.
  FsyncFolder(s.mnt);
  kill(*s.daemon);
  {
    Daemon d('V', s.mnt);
    ASSERT_TRUE(d.WaitFor("control socket", 60)) << d.Log();
    ASSERT_TRUE(ReadOrMark(s.mnt + "/small.bin") == small) << d.Log();   // the commit was made
    orv::test::WriteFileBytes(s.mnt + "/late.bin", late);   // data behind the table, no table after it
    kill(d);
  }
  {
    Daemon d('V', s.mnt);
    ASSERT_TRUE(d.WaitFor("control socket", 60)) << d.Log();
    ASSERT_NE(d.Output().find("is served once `qmcmd repair V"), std::string::npos) << d.Log();
    const auto r = orv::test::RunCommand({Qmcmd(), "repair", "V"}, 120);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err << d.Log();
    EXPECT_NE(r.out.find("session scan: Repaired"), std::string::npos) << r.out;
    EXPECT_TRUE(ReadOrMark(s.mnt + "/kept.bin") == kept) << r.out << d.Log();
    EXPECT_TRUE(ReadOrMark(s.mnt + "/small.bin") == small) << r.out << d.Log();
    EXPECT_FALSE(fs::exists(s.mnt + "/late.bin"));   // never committed
    EXPECT_EQ(Unmount(d, s.mnt), 0) << d.Log();
  }
  // The next mount reads the table the repair wrote again; the session closed, the volume reads
  // to udfinfo.
  Daemon d('V', s.mnt);
  ASSERT_TRUE(d.WaitFor("control socket", 60)) << d.Log();
  EXPECT_EQ(d.Output().find("qmcmd repair"), std::string::npos) << d.Log();
  EXPECT_TRUE(ReadOrMark(s.mnt + "/small.bin") == small) << d.Log();
  const auto r = orv::test::RunCommand({Qmcmd(), "finalize", "V"}, 120);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err << d.Log();
  EXPECT_EQ(Unmount(d, s.mnt), 0) << d.Log();
  const UdfinfoResult info = UdfinfoOf(Export(*s.drive, kMedia[2], dir + "/repaired.img"));
  EXPECT_EQ(info.exitCode, 0) << info.warnings;
}

// A CD-R commit whose new folder the drive refuses, in its track and again in the next one: the
// folder gives its table number back, and once the drive takes writes again the unmount writes
// the folder under a number its table maps (it was left with one past the table's end, and the
// folder did not load after the remount, nor anything put in it).
TEST(StressFuseTest, ACdRFolderWhoseEntryTheDriveRefusedIsWrittenLater) {
  REQUIRE_FUSE();
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  Served s = Serve(dir, kMedia[2], 'O', 20000);
  vdrive::Fault f;
  f.kind = vdrive::FaultKind::WriteError;
  f.sector = s.drive->Tracks().back().nextWritable;
  f.count = 2000;
  s.drive->AddFault(f);
  ASSERT_TRUE(fs::create_directories(s.mnt + "/d8"));
  EXPECT_NE(FsyncFolder(s.mnt), 0);   // told
  EXPECT_TRUE(s.daemon->WaitFor("is closed and the write made again", 60)) << s.daemon->Output();
  s.drive->ClearFaults();
  EXPECT_EQ(Unmount(*s.daemon, s.mnt), 0) << s.daemon->Output();

  const std::string later = RandomBytes(30000, 6);
  {
    Daemon d('O', s.mnt);
    ASSERT_TRUE(d.WaitFor("control socket", 60)) << d.Log();
    std::error_code ec;
    fs::directory_iterator listing(s.mnt + "/d8", ec);
    EXPECT_FALSE(ec) << ec.message() << "\n" << d.OutputAfter(1);
    orv::test::WriteFileBytes(s.mnt + "/d8/later.bin", later);
    EXPECT_EQ(Unmount(d, s.mnt), 0) << d.Log();
  }
  Daemon d('O', s.mnt);
  ASSERT_TRUE(d.WaitFor("control socket", 60)) << d.Log();
  EXPECT_TRUE(ReadOrMark(s.mnt + "/d8/later.bin") == later) << d.OutputAfter(1);
  EXPECT_EQ(Unmount(d, s.mnt), 0) << d.Log();
}

// A committed file on a CD-R grown by a truncate of its path while the drive refuses every
// write: the truncate writes the growth back (it has no close of its own to hear of a refusal),
// the cache writes the file's whole first view again from byte 0, the drive refuses it in the new
// track too, and the truncate answers the failure (it answered 0 and the loss was only logged).
// The committed bytes, which the disc still holds, stay the file's once the drive takes writes
// again (the file was committed empty).
TEST(StressFuseTest, ACdRFileWhoseGrowthTheDriveRefusesKeepsItsCommittedBytes) {
  REQUIRE_FUSE();
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const std::string dir = orv::test::MakeTempDir();
  Served s = Serve(dir, kMedia[2], 'N', 20000);
  const std::string kept = RandomBytes(4615, 9);
  orv::test::WriteFileBytes(s.mnt + "/f3", kept);
  ASSERT_EQ(FsyncFolder(s.mnt), 0);
  vdrive::Fault f;
  f.kind = vdrive::FaultKind::WriteError;
  f.sector = s.drive->Tracks().back().nextWritable;
  f.count = 20000;   // the next track's start too
  s.drive->AddFault(f);
  EXPECT_NE(::truncate((s.mnt + "/f3").c_str(), 6216), 0);   // told
  EXPECT_EQ(errno, EIO);
  s.drive->ClearFaults();
  const int status = Unmount(*s.daemon, s.mnt);
  Daemon d('N', s.mnt);
  ASSERT_TRUE(d.WaitFor("control socket", 60)) << d.Log();
  if (d.Output().find("is served once `qmcmd repair") != std::string::npos) {
    const auto r = orv::test::RunCommand({Qmcmd(), "repair", "N"}, 120);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err << d.Log();
  }
  const std::string now = ReadOrMark(s.mnt + "/f3");
  EXPECT_TRUE(now == kept || now == kept + std::string(6216 - 4615, '\0'))
      << "unmounted " << status << ", " << now.size() << " bytes\n" << s.daemon->Output() << d.Log();
  EXPECT_EQ(Unmount(d, s.mnt), 0) << d.Log();
}

// A CD-RW whose packets the drive refused went to spare packets, with a space bitmap that marks
// the files' blocks free (as one a kill leaves behind entries rewritten in place): the volume is
// served for reading until `qmcmd repair` mends it. The repair reads each entry through the
// sparing table, as every reader does: the entries in spared packets read whole, nothing is
// written anew, and every file is there. (It read them where the drive had refused them: every
// entry there "did not read", was given a new block, and on a full disc the repair failed.)
TEST(StressFuseTest, ARepairReadsEntriesInSparePackets) {
  REQUIRE_FUSE();
  ORV_REQUIRE_TOOL("udfinfo");
  ASSERT_NO_FATAL_FAILURE(WritableSettingsInTheHive());
  const Medium& m = kMedia[1];
  const std::string dir = orv::test::MakeTempDir();
  std::map<std::string, std::string> files;
  for (unsigned i = 0; i < 6; ++i) files["/d/f" + std::to_string(i)] = RandomBytes(3000 + 500 * i, 20 + i);
  {
    Served s = Serve(dir, m, 'M');
    vdrive::Fault f;
    f.kind = vdrive::FaultKind::WriteError;
    f.sector = 1312;   // the partition: every packet written there goes to a spare
    f.count = 20000;
    s.drive->AddFault(f);
    ASSERT_TRUE(fs::create_directories(s.mnt + "/d"));
    for (const auto& [path, bytes] : files) orv::test::WriteFileBytes(s.mnt + path, bytes);
    ASSERT_EQ(Unmount(*s.daemon, s.mnt), 0) << s.daemon->Output();
    ASSERT_NE(s.daemon->OutputAfter(1).find("moved to the spare packet"), std::string::npos) << s.daemon->Output();
    s.drive->ClearFaults();
    // Every copy of the space bitmap on the disc (the one the table leads to included) marks
    // every block free.
    ImageBytes img{orv::test::ReadFileBytes(Export(*s.drive, m, dir + "/spared.img"))};
    int found = 0;
    for (int64_t at = img.Find(264, 0, true); at >= 0; at = img.Find(264, static_cast<uint32_t>(at) + 1, true), ++found) {
      uint8_t* bitmap = img.Block(static_cast<uint32_t>(at));
      const uint32_t bytes = Le32Of(bitmap + 20);
      ASSERT_LE(static_cast<size_t>(at) * 2048 + 24 + bytes, img.data.size());
      std::fill(bitmap + 24, bitmap + 24 + bytes, 0xFF);
      img.Restamp(bitmap);
    }
    ASSERT_GT(found, 0);
    orv::test::WriteFileBytes(dir + "/damaged.img", img.data);
  }
  auto drive = DriveWithImage(dir + "/damaged.img", m.kind, 'M');
  const std::string mnt = dir + "/mnt";
  Daemon d('M', mnt);
  ASSERT_TRUE(d.WaitFor("control socket", 60)) << d.Log();
  ASSERT_NE(d.Output().find("until `qmcmd repair` mends it"), std::string::npos) << d.Log();
  const auto r = orv::test::RunCommand({Qmcmd(), "repair", "M"}, 120);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err << d.Log();
  EXPECT_NE(r.out.find("sectors lost: 0"), std::string::npos) << r.out;
  EXPECT_TRUE(d.WaitFor("repair: the volume is whole again", 30)) << d.Log();
  EXPECT_EQ(d.Output().find("does not read"), std::string::npos) << d.Log();
  for (const auto& [path, bytes] : files) EXPECT_TRUE(ReadOrMark(mnt + path) == bytes) << path;
  EXPECT_EQ(Unmount(d, mnt), 0) << d.Log();
  // (udfinfo 2.3 finds no file set on a sparable volume whose file set's packet was spared: see
  // the stress test above. The kernel reads such a volume.)
  const UdfinfoResult info = UdfinfoOf(Export(*drive, m, dir + "/repaired.img"));
  EXPECT_EQ(info.exitCode, 0) << info.warnings;
  EXPECT_EQ(info.values.at("numfiles"), "6") << info.warnings;
}

}  // namespace
}  // namespace orv::driver::test
