// A seeded, model-based stress test of a started orvqm: random creates, writes, appends,
// truncates, renames (to another case of the same name too), deletes, folders and deep paths, over trees from flat to many folders to
// deep, on each rewritable medium kind, with faults injected at random (a full disc, runs of
// writes the drive refuses, faults left on over an unmount). After every remount the disc is
// compared with a reference tree kept here: every file whose writes and close answered 0 and that
// was not changed since is whole, and nothing the daemon said was written is gone unless the
// daemon said so (its unmount then failed). CI runs fixed seeds; bench/orvqm-stress.sh runs new
// ones for as long as it is let (ORV_STRESS_SEED, ORV_STRESS_OPS).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>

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
// made them. Paths changed since the last commit the daemon answered are `touched`: a failed
// unmount may have lost them (it says so with its status).
struct Reference {
  std::map<std::string, std::string> files;
  std::set<std::string> folders{""};
  std::set<std::string> touched;
  std::set<std::string> unknown;   // a write or close failed: whatever the disc holds there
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

class Stress {
 public:
  // `more`: case-only renames, and an empty recorder beside asked about through the control
  // interface (seeds found without them run as they were found).
  Stress(unsigned seed, const Medium& m, char letter, const std::string& dir, bool more)
      : FRandom(seed), FMedium(m), FLetter(letter), FDir(dir), FMore(more) {
    FServed = Serve(dir, m, letter, 6000);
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
        ASSERT_NO_FATAL_FAILURE(Remount());
      }
    }
    ASSERT_NO_FATAL_FAILURE(Remount());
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
      case 2: return Below(200000);
      default: return Below(1200000);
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
  }

  void Step() {
    const std::string mnt = FServed.mnt;
    switch (Below(FMore ? 14 : 12)) {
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
        for (size_t at = 0; ok && at < bytes.size();) {
          const ssize_t n = ::write(fd, bytes.data() + at, std::min<size_t>(bytes.size() - at, 1 << 17));
          ok = n > 0;
          if (ok) at += static_cast<size_t>(n);
        }
        ok = ::close(fd) == 0 && ok;
        Note(*p, "written with " + std::to_string(bytes.size()) + " bytes: " + (ok ? "ok" : "failed") + (FFault ? " (fault)" : ""));
        if (!ok) return Forget(*p);
        FRef.files[*p] = bytes;
        FRef.unknown.erase(*p);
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
        return;
      }
      case 3: {   // truncated, shorter or longer
        if (FRef.files.empty()) return;
        const std::string p = Pick(FRef.files);
        const size_t size = Below(static_cast<unsigned>(FRef.files[p].size() * 2 + 2));
        FRef.touched.insert(p);
        const bool ok = ::truncate(Path(p).c_str(), static_cast<off_t>(size)) == 0;
        Note(p, "truncated to " + std::to_string(size) + " from " + std::to_string(FRef.files[p].size()) + ": " + (ok ? "ok" : "failed"));
        if (ok) FRef.files[p].resize(size, '\0');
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
        return;
      }
      case 5: {   // a file deleted
        if (FRef.files.empty()) return;
        const std::string p = Pick(FRef.files);
        FRef.touched.insert(p);
        const bool ok = ::unlink(Path(p).c_str()) == 0;
        Note(p, std::string("deleted: ") + (ok ? "ok" : "failed"));
        if (ok) FRef.files.erase(p);
        return;
      }
      case 6:
      case 7: {   // a folder
        const std::string p = Pick(FRef.folders) + "/" + Name("d");
        if (FRef.files.count(p) || FRef.folders.count(p) || (FMore && CaseClash(p))) return;
        FRef.touched.insert(p);
        const bool ok = ::mkdir(Path(p).c_str(), 0755) == 0;
        Trace(p + ": folder made: " + (ok ? "ok" : "failed"));
        if (ok) FRef.folders.insert(p);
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
        if (ok) FRef.folders.erase(p);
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
          }
          p += "/" + std::to_string(i % 3);
        }
        if (FRef.folders.count(p)) return;
        const std::string bytes = Bytes(Below(5000));
        FRef.touched.insert(p);
        const int fd = ::open(Path(p).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return;
        FRef.files[p] = "";
        const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        const bool closed = ::close(fd) == 0;
        Note(p, "deep file of " + std::to_string(bytes.size()) + " bytes: " + (closed && ok ? "ok" : "failed"));
        if (!closed || !ok) return Forget(p);
        FRef.files[p] = bytes;
        FRef.unknown.erase(p);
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
        if (e == 0 && !FFault) FRef.touched.clear();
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

  // Unmounts (a fault may still be on), mounts again without faults and compares.
  void Remount() {
    const int status = UnmountAll();
    Trace("unmounted: " + std::to_string(status));
    const std::string log = FServed.daemon->OutputAfter(10);   // (returns at the end of its output)
    FLogs += "--- round\n" + log;
    FServed.drive->ClearFaults();
    FFault = false;
    if (status != 0) {
      // The daemon said it could not write everything back: what changed since its last commit
      // may be gone. It must have told why.
      EXPECT_TRUE(log.find("lost") != std::string::npos || log.find("not on the medium") != std::string::npos)
          << status << "\n" << log;
      for (const std::string& p : FRef.touched) FRef.files.erase(p);
    }
    std::vector<std::pair<char, std::string>> mounts{{FLetter, FServed.mnt}};
    if (FMore) {
      std::filesystem::create_directories(FDir + "/empty");
      mounts.emplace_back(kEmptyLetter, FDir + "/empty");
    }
    FServed.daemon = std::make_unique<Daemon>(mounts);
    FBeside = FMore;
    ASSERT_TRUE(FServed.daemon->WaitFor("mounted on", 60)) << FServed.daemon->Output() << "\nbefore:\n" << log;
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
      if (!FRef.files.count(p) && !FRef.touched.count(p) && !FRef.unknown.count(p) && ++bad < 10)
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
  }

  std::mt19937 FRandom;
  Medium FMedium;
  char FLetter;
  std::string FDir;
  Served FServed;
  Reference FRef;
  bool FMore;
  bool FFault = false;
  bool FBeside = false;   // the daemon serves the empty drive too
  static constexpr char kEmptyLetter = 'Q';
  std::map<std::string, std::string> FHistory;
  unsigned FOp = 0;
  const bool FTrace = std::getenv("ORV_STRESS_TRACE") != nullptr;
  std::string FLogs;   // every daemon's output so far
};

unsigned EnvNumber(const char* name, unsigned fallback) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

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
  // The last field: case-only renames and the empty drive beside (ORV_STRESS_MORE=0 runs a seed
  // without them).
  struct Row {
    unsigned seed, ops;
    bool more;
  };
  std::vector<Row> seeds = {{6, 1500, false},       {11, 250, false},          {29, 250, false},
                            {767696336, 200, false}, {61013952, 1000, false},   {704335778, 1000, false},
                            {5, 400, true}};
  if (const unsigned seed = EnvNumber("ORV_STRESS_SEED", 0))
    seeds = {{seed, EnvNumber("ORV_STRESS_OPS", 250), EnvNumber("ORV_STRESS_MORE", 1) != 0}};
  char letter = 'R';
  for (const auto& [seed, ops, more] : seeds)
    for (const size_t mi : {0u, 1u}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + kMedia[mi].kind + (more ? "" : ", ORV_STRESS_MORE=0"));
      Stress s(seed, kMedia[mi], letter, orv::test::MakeTempDir(), more);
      ASSERT_NO_FATAL_FAILURE(s.Run(ops));
    }
}

}  // namespace
}  // namespace orv::driver::test
