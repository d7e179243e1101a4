// splash_wait [ROUNDS]
// The start's splash wait (offscreen platform): the splash window is shown and waited for as the
// program's start does, and the CPU time the process spends in that wait (getrusage) is printed
// beside the same wait done the way it used to be (a loop that asked the event loop for events
// with a time limit, which returns at once when none is waiting), alternately, ROUNDS times
// (default 3), with medians and the load average. Goal: <= 0.1 s of CPU over the 2.5 s wait.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "burner/StartUp.h"
#include "bench/BenchStats.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct TWait {
  double cpu = 0, wall = 0;
};

// A splash shown, then waited for by Wait; the CPU time and the wall time of the wait.
TWait Measure(const std::function<void(TSplashForm&)>& wait) {
  auto splash = std::make_unique<TSplashForm>();
  splash->show();
  QApplication::processEvents();
  TWait r;
  const double c0 = CpuSeconds();
  QElapsedTimer wall;
  wall.start();
  wait(*splash);
  r.wall = wall.nsecsElapsed() / 1e9;
  r.cpu = CpuSeconds() - c0;
  splash->hide();
  return r;
}

using orv::bench::Median;

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<double> ours, before, wall;
  for (int round = 0; round < rounds; ++round) {
    const TWait now = Measure([](TSplashForm& splash) { splash.WaitForTimer(); });
    const TWait old = Measure([](TSplashForm& splash) {
      while (!splash.TimerFired) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    });
    std::printf("round %d: wait %.2f s, cpu %.3f s | polling wait %.2f s, cpu %.3f s\n", round + 1, now.wall, now.cpu,
                old.wall, old.cpu);
    std::fflush(stdout);
    ours.push_back(now.cpu);
    before.push_back(old.cpu);
    wall.push_back(now.wall);
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("median of %d: splash wait %.2f s with %.3f s of cpu (goal <= 0.1), polling wait %.3f s of cpu, "
              "ratio %.3f; load average %.2f %.2f %.2f\n",
              rounds, Median(wall), Median(ours), Median(before), Median(ours) / std::max(1e-9, Median(before)),
              load[0], load[1], load[2]);
  return Median(ours) <= 0.1 ? 0 : 1;
}
