// layout [PERCENT]
// Our layout library against genisoimage, measured side by side in one run (PERCENT scales the
// file counts down for a quick look; the goals hold for 100):
//  - name uniquing: 20,000 names in one folder colliding in 8.3 (ISO level 1), and colliding in
//    Joliet's 64 characters, each against 20,000 distinct names (layout only; goal <= 2);
//  - images of 100,000 tiny files in 100 folders of 1,000 (goal <= 0.75 of genisoimage's time),
//    of a tree of about 1 GB in 20,000 files (goal <= 0.7), and of 300,000 tiny files: memory per
//    file (peak resident size between 100,000 and 300,000 files; goal <= genisoimage's) and the
//    time from 100,000 to 300,000 files (goal <= 3.2).
// Images are ISO 9660 level 1 + Joliet + UDF 1.02 (genisoimage -J -udf), written to the same
// folder, each program in a child process of its own, alternately, best of five rounds.
#include "platform/zederu/ImageBuilder.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Measure {
  double seconds = 1e30;  // wall time
  double cpu = 1e30;      // user + system time (less disturbed by other load on the machine)
  long maxRssKiB = 0;
};

// Runs `child` in a child process; its time and peak resident size.
Measure RunChild(const std::function<int()>& child) {
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) _exit(child());
  int status = 0;
  rusage ru{};
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "layout: a child failed (status %d)\n", status);
    std::exit(1);
  }
  double cpu = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  return Measure{Seconds(t0), cpu, ru.ru_maxrss};
}

int Exec(const std::vector<std::string>& argv) {
  std::vector<char*> a;
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  execvp(a[0], a.data());
  return 127;
}

int Ours(const std::string& tree, const std::string& out) {
  try {
    auto root = zederu::image::ScanFolder(tree);
    zederu::image::Options o;
    o.fileSystems = 1 | ZDR_FS_JOLIET | ZDR_FS_UDF102;
    zederu::image::Build(*root, o, out);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zederu: %s\n", e.what());
    return 1;
  }
  return 0;
}

// Both programs on one tree, alternately, five rounds: the best time and the highest peak. Each
// run starts with the previous image removed and written back (untimed), so that neither pays for
// the other's write-back.
std::pair<Measure, Measure> Compare(const std::string& tree, const std::string& base) {
  Measure ours, theirs;
  auto settle = [&] {
    fs::remove(base + "/genisoimage.iso");
    fs::remove(base + "/zederu.iso");
    sync();
  };
  for (int round = 0; round < 5; ++round) {
    settle();
    Measure t = RunChild([&] {
      return Exec({"genisoimage", "-quiet", "-J", "-udf", "-o", base + "/genisoimage.iso", tree});
    });
    settle();
    Measure o = RunChild([&] { return Ours(tree, base + "/zederu.iso"); });
    theirs.seconds = std::min(theirs.seconds, t.seconds);
    theirs.cpu = std::min(theirs.cpu, t.cpu);
    ours.cpu = std::min(ours.cpu, o.cpu);
    theirs.maxRssKiB = std::max(theirs.maxRssKiB, t.maxRssKiB);
    ours.seconds = std::min(ours.seconds, o.seconds);
    ours.maxRssKiB = std::max(ours.maxRssKiB, o.maxRssKiB);
  }
  settle();
  return {ours, theirs};
}

void TinyFiles(const std::string& tree, int files, int perFolder, std::mt19937& rng) {
  std::string buf(4096, 'x');
  for (int i = 0; i < files; ++i) {
    std::string dir = tree + "/folder" + std::to_string(i / perFolder);
    if (i % perFolder == 0) fs::create_directories(dir);
    FILE* f = std::fopen((dir + "/file" + std::to_string(i) + ".dat").c_str(), "wb");
    if (f == nullptr) { std::perror("layout"); std::exit(1); }
    std::fwrite(buf.data(), 1, 1 + rng() % 2000, f);
    std::fclose(f);
  }
}

// About 1 GB: small and middle-sized files in nested folders and a few large ones.
void MixedTree(const std::string& tree, int files, std::mt19937& rng) {
  std::vector<char> data(16 << 20);
  for (auto& c : data) c = static_cast<char>(rng());
  for (int i = 0; i < files; ++i) {
    std::string dir = tree + "/d" + std::to_string(i % 40) + "/s" + std::to_string(i % 7);
    if (i < 280) fs::create_directories(dir);
    size_t size = i % 1000 == 999 ? (8u << 20) + rng() % (8u << 20) : rng() % 80000;
    FILE* f = std::fopen((dir + "/f" + std::to_string(i) + ".bin").c_str(), "wb");
    if (f == nullptr) { std::perror("layout"); std::exit(1); }
    std::fwrite(data.data() + rng() % 1024, 1, size, f);
    std::fclose(f);
  }
}

// Layout only (no image): udfInit ... udfEndAllFileDir over one folder of the given names.
double LayoutNames(const std::vector<std::u16string>& names, uint32_t fileSystems) {
  double best = 1e30;
  for (int round = 0; round < 3; ++round) {
    auto t0 = Clock::now();
    TUdfParams p{};
    p.FileSystems = fileSystems;
    p.MediumType = 255;
    p.SectorSize = 2048;
    uint32_t h = udfInit(&p);
    udfStartAllFileDir(h);
    std::vector<int> objects(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      TUdfEntry e{};
      e.Object = &objects[i];
      e.IsFile = 1;
      e.LongName = names[i].data();
      e.LongNameBytes = static_cast<uint16_t>(names[i].size() * 2);
      e.ShortName = "";
      e.Size = 100;
      udfSendFileDir(h, &e);
    }
    int32_t rc = udfEndAllFileDir(h);
    udfDeInit(h);
    if (rc != 0) {
      std::fprintf(stderr, "layout: names refused (%d)\n", rc);
      std::exit(1);
    }
    best = std::min(best, Seconds(t0));
  }
  return best;
}

std::vector<std::u16string> Names(int n, const std::u16string& prefix, const std::u16string& suffix) {
  std::vector<std::u16string> out;
  for (int i = 0; i < n; ++i) {
    std::string num = std::to_string(i);
    out.push_back(prefix + std::u16string(num.begin(), num.end()) + suffix);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int percent = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  auto scaled = [&](int n) { return std::max(10, n / 100 * percent); };
  std::printf("machine: %ld cores, %s\n", sysconf(_SC_NPROCESSORS_ONLN),
              percent == 100 ? "full size" : ("counts at " + std::to_string(percent) + " %").c_str());

  const int n = scaled(20000);
  const uint32_t level1 = 1 | ZDR_FS_JOLIET | ZDR_FS_UDF102, level2 = 2 | ZDR_FS_JOLIET;
  // Names of the same length: the number first keeps them apart, the number last makes them collide.
  const std::u16string doc = u" a long document name", longText(70, u'j');
  double distinct1 = LayoutNames(Names(n, u"", doc + u".txt"), level1);
  double collide83 = LayoutNames(Names(n, doc, u".txt"), level1);
  double distinct2 = LayoutNames(Names(n, u"", longText + u".txt"), level2);
  double collide64 = LayoutNames(Names(n, longText, u".txt"), level2);
  std::printf("name uniquing, %d names in one folder (layout only):\n", n);
  std::printf("  colliding in 8.3 / distinct (level 1 + Joliet + UDF):  %.3f s / %.3f s = %.2f (goal <= 2)\n",
              collide83, distinct1, collide83 / distinct1);
  std::printf("  colliding in Joliet's 64 / distinct (level 2 + Joliet): %.3f s / %.3f s = %.2f (goal <= 2)\n",
              collide64, distinct2, collide64 / distinct2);
  std::fflush(stdout);

  std::string base = fs::temp_directory_path() / ("zederu-bench-" + std::to_string(getpid()));
  std::mt19937 rng(1);
  struct TreeRun {
    std::string name;
    int files;
    Measure ours, theirs;
  };
  std::vector<TreeRun> runs = {{"tiny", scaled(100000), {}, {}}, {"mixed", scaled(20000), {}, {}},
                               {"tiny", scaled(300000), {}, {}}};
  for (auto& r : runs) {
    std::string tree = base + "/tree";
    fs::remove_all(base);
    fs::create_directories(tree);
    if (r.name == "tiny") TinyFiles(tree, r.files, 1000, rng); else MixedTree(tree, r.files, rng);
    uintmax_t bytes = 0;
    for (auto& e : fs::recursive_directory_iterator(tree)) if (e.is_regular_file()) bytes += e.file_size();
    std::tie(r.ours, r.theirs) = Compare(tree, base);
    std::printf("%d %s files (%.0f MB): zederu %.2f s, genisoimage %.2f s: %.2f (CPU %.2f / %.2f s: %.2f); "
                "peak %ld / %ld KiB\n",
                r.files, r.name.c_str(), bytes / 1e6, r.ours.seconds, r.theirs.seconds,
                r.ours.seconds / r.theirs.seconds, r.ours.cpu, r.theirs.cpu, r.ours.cpu / r.theirs.cpu,
                r.ours.maxRssKiB, r.theirs.maxRssKiB);
    std::fflush(stdout);
  }
  fs::remove_all(base);
  const TreeRun &t100 = runs[0], &mixed = runs[1], &t300 = runs[2];
  auto perFile = [&](const Measure& a, const Measure& b) {
    return double(b.maxRssKiB - a.maxRssKiB) * 1024.0 / (t300.files - t100.files);
  };
  double oursPer = perFile(t100.ours, t300.ours), theirsPer = perFile(t100.theirs, t300.theirs);
  std::printf("ratios, zederu / genisoimage:\n");
  std::printf("  %d tiny files:        %.2f (goal <= 0.75)\n", t100.files, t100.ours.seconds / t100.theirs.seconds);
  std::printf("  %d files, %s tree: %.2f (goal <= 0.7)\n", mixed.files, "mixed", mixed.ours.seconds / mixed.theirs.seconds);
  std::printf("  memory per file:       %.0f / %.0f bytes = %.2f (goal <= 1)\n", oursPer, theirsPer, oursPer / theirsPer);
  std::printf("time from %d to %d tiny files: zederu x%.2f (goal <= 3.2), genisoimage x%.2f; CPU time x%.2f, x%.2f\n",
              t100.files, t300.files, t300.ours.seconds / t100.ours.seconds, t300.theirs.seconds / t100.theirs.seconds,
              t300.ours.cpu / t100.ours.cpu, t300.theirs.cpu / t100.theirs.cpu);
  return 0;
}
