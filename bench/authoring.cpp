// authoring_bench
// 1. A 1 GiB MPEG-1 system stream (the packs of a short `ffmpeg -target pal-vcd` stream repeated):
//    `rmcmd check` of it beside `ffprobe -show_format` of it, alternately, best of three. Goal:
//    check / ffprobe <= 1 (the check reads a bounded amount: the first header and the end).
// 2. A project of 98 videos handed over to a running discwright (HandOverVideoProject: control
//    files, then every call over the bus) beside `dwtool new` of a project with the same data
//    folder and 98 MPEG image tracks, best of three. Goal: hand-over / new <= 2. Also shown: the
//    whole `rmcmd create`, which starts discwright through the bus first.
// Needs ffmpeg, ffprobe and dbus-run-session. Works in a temporary folder with its own registry,
// drives and XDG folders.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "authoring/core/DiscwrightClient.h"
#include "authoring/core/MainFormServices.h"
#include "authoring/core/VideoHandOver.h"

namespace fs = std::filesystem;

namespace {

double Seconds(const std::function<void()>& work) {
  const auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string gLog = "/dev/null";

void Run(const std::string& command) {
  if (std::system((command + " >" + gLog + " 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "failed: %.200s\n", command.c_str());
    std::system(("cat " + gLog + " >&2").c_str());
    std::exit(1);
  }
}

// The discwright a create started ends once its objects are released; the next run starts after
// it has gone (at most 30 s).
void WaitForServerEnd() {
  for (int i = 0; i < 300; ++i) {
    if (std::system(("pgrep -f -x " + Quote(std::string(ORV_DISCWRIGHT) + " /Automation") + " >/dev/null").c_str()) != 0)
      return;
    usleep(100000);
  }
}

// Inside a session bus of its own: the hand-overs to one running discwright.
int HandOvers(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::string dir = argv[2];
  gLog = dir + "/last.log";
  TMainFormServices main;
  main.Settings.Load();
  if (!LoadAlbumProject(main, QString::fromStdString(dir + "/p98.vcp")) || !main.Project) return 1;
  // An object held for the whole run keeps discwright serving between the hand-overs.
  orv::authoring::TAutomationSession holder;
  const double start = Seconds([&] { holder.CreateApp(); });
  std::string images;
  for (int i = 0; i < 98; ++i) images += " --image " + Quote(dir + "/small.mpg") + " --image-type mpeg";
  const std::string work = VideoWorkFolder(*main.Project).toStdString();
  double handOver = 1e9, dwnew = 1e9;
  for (int round = 0; round < 3; ++round) {
    handOver = std::min(handOver, Seconds([&] { HandOverVideoProject(main, *main.Project, nullptr); }));
    fs::remove(dir + "/d98.vcd");
    dwnew = std::min(dwnew, Seconds([&] {
      Run(std::string(ORV_DWTOOL) + " new " + Quote(dir + "/d98.vcd") + " --data " + Quote(work) + images);
    }));
  }
  std::printf("98 videos: hand-over %.3f s, dwtool new %.3f s, ratio %.2f (goal <= 2); discwright's start by the bus %.3f s\n",
              handOver, dwnew, handOver / dwnew, start);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--hand-overs") return HandOvers(argc, argv);
  char pattern[] = "/tmp/orv-authoring-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  gLog = dir + "/last.log";
  for (const char* sub : {"reg", "vd", "config", "data", "cache", "state", "run", "services"}) fs::create_directories(dir + "/" + sub);
  fs::permissions(dir + "/run", fs::perms::owner_all);
  setenv("ORV_REGISTRY_DIR", (dir + "/reg").c_str(), 1);
  setenv("ORV_VDRIVE_DIR", (dir + "/vd").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);

  // 1. The check of a 1 GiB stream.
  const std::string small = dir + "/small.mpg", big = dir + "/big.mpg";
  Run("ffmpeg -v error -y -threads 1 -f lavfi -i testsrc=duration=4:size=352x288:rate=25 -f lavfi -i sine=duration=4 "
      "-target pal-vcd -threads 1 " + Quote(small));
  {
    std::ifstream in(small, std::ios::binary);
    const std::string packs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(big, std::ios::binary);
    std::int64_t written = 0;
    while (written < (1ll << 30)) {
      out.write(packs.data(), static_cast<std::streamsize>(packs.size()));
      written += static_cast<std::int64_t>(packs.size());
    }
  }
  double check = 1e9, probe = 1e9;
  for (int round = 0; round < 3; ++round) {
    check = std::min(check, Seconds([&] { Run(std::string(ORV_RMCMD) + " check " + Quote(big)); }));
    probe = std::min(probe, Seconds([&] { Run("ffprobe -v error -show_format " + Quote(big)); }));
  }
  std::printf("1 GiB MPEG: rmcmd check %.3f s, ffprobe -show_format %.3f s, ratio %.2f (goal <= 1)\n", check, probe,
              check / probe);
  std::fflush(stdout);
  fs::remove(big);

  // 2. The hand-over of 98 videos.
  std::ofstream(dir + "/services/org.orv.Discwright.service")
      << "[D-BUS Service]\nName=org.orv.Discwright\nExec=" << ORV_DISCWRIGHT << " /Automation\n";
  std::ofstream(dir + "/session.conf") << "<busconfig><include>/usr/share/dbus-1/session.conf</include><servicedir>"
                                       << dir << "/services</servicedir></busconfig>";
  std::string files;
  for (int i = 0; i < 98; ++i) files.append(" ").append(Quote(small));
  Run(std::string(ORV_RMCMD) + " new " + Quote(dir + "/p98.vcp") + " --mode vcd2 --name Bench" + files);
  WaitForServerEnd();
  const double create = Seconds([&] {
    Run("dbus-run-session --config-file=" + Quote(dir + "/session.conf") + " -- " + ORV_RMCMD + " create " +
        Quote(dir + "/p98.vcp"));
  });
  std::printf("98 videos: rmcmd create (discwright started by the bus) %.3f s\n", create);
  std::fflush(stdout);
  WaitForServerEnd();
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
  const int inner = std::system(("dbus-run-session --config-file=" + Quote(dir + "/session.conf") + " -- " + Quote(self) +
                                 " --hand-overs " + Quote(dir) + " 2>/dev/null").c_str());
  fs::remove_all(dir);
  return inner == 0 ? 0 : 1;
}
