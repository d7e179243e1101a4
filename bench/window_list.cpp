// window_list [FILES] [ROUNDS]
// Lists a data track's folder of FILES one-byte files (default 100,000) in the window's list view
// (offscreen platform, the list shown) as the explorer does when the folder is selected, beside a
// folder of a tenth of the files, alternately, ROUNDS times (default 3). For each it prints the
// wall and CPU time of the listing up to the first paint, the longest time the event loop went
// without turning (a 5 ms timer's largest gap), and the per-file ratio of the large folder to the
// small one (goals: large <= 2 s, ratio <= 1.3, longest block <= 100 ms). Medians are printed last,
// with the load average, since the machine may be shared.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "project/DataTrack.h"
#include "project/FileFolder.h"
#include "project/ProjectQuestions.h"
#include "project/VCD.h"
#include "project/views/ProjectViews.h"
#include "bench/BenchStats.h"

namespace fs = std::filesystem;
using orv::project::TModelNode;

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Names of a few kinds, so that the type column is not one cached text.
void MakeFolder(const std::string& dir, int files) {
  static const char* const kExtensions[] = {"txt", "jpg", "doc", "mp3", "bin", "html", "c", "dat"};
  fs::create_directories(dir);
  for (int i = 0; i < files; ++i) {
    const std::string name = "file" + std::to_string(i * 7919 % files) + "." + kExtensions[i % 8];
    std::ofstream(dir + "/" + name, std::ios::binary) << 'x';
  }
}

struct TResult {
  double wall = 0, cpu = 0, block = 0, sort = 0;
  int items = 0;
};

using orv::bench::Median;

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int large = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const int small = large / 10;

  char pattern[] = "/tmp/window_list.XXXXXX";
  const std::string base = mkdtemp(pattern);
  std::printf("window_list: making folders of %d and %d files under %s\n", small, large, base.c_str());
  std::fflush(stdout);
  MakeFolder(base + "/small", small);
  MakeFolder(base + "/large", large);

  int rc = 0;
  {
    orv::project::TFixedAnswers answers;
    QTreeWidget tree;
    QTreeWidget list;
    TModelNode rootModel;
    auto& project = *static_cast<TTreeVCD*>(
        rootModel.InsertChild(std::make_unique<TTreeVCD>(base + "/bench.vcd", false)));
    project.SetQuestions(&answers);
    project.MarkLoaded();
    TTreeDataTrack* track = project.AddDataTrack();
    project.BeginAddFiles(0);
    track->AddFolder(base + "/small", false);
    track->AddFolder(base + "/large", false);
    project.EndAddFiles();

    tree.setHeaderHidden(true);
    tree.resize(300, 700);
    list.resize(900, 700);
    tree.show();
    list.show();
    auto* root = new TModelTreeData(&rootModel, &tree, nullptr, -1, &list);
    root->Sync();
    auto* projectView = dynamic_cast<TModelTreeData*>(TModelTreeData::ViewOf(&project));
    projectView->LoadChildren(0);
    auto* trackView = dynamic_cast<TModelTreeData*>(TModelTreeData::ViewOf(track));
    trackView->LoadChildren(0);
    TModelTreeData* views[2] = {nullptr, nullptr};
    for (std::size_t i = 0; i < track->SubFolderCount(); ++i) {
      TTreeFileFolder* folder = track->SubFolder(i);
      const int index = folder->FileCount() == std::size_t(small) ? 0 : 1;
      views[index] = dynamic_cast<TModelTreeData*>(TModelTreeData::ViewOf(folder));
    }
    if (!views[0] || !views[1]) {
      std::fprintf(stderr, "window_list: the folders' views were not made\n");
      return 1;
    }

    // The event loop's turns, seen by a 5 ms timer: the largest gap is the longest block.
    QElapsedTimer sinceTick;
    double longest = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      longest = std::max(longest, sinceTick.nsecsElapsed() / 1e9);
      sinceTick.restart();
    });

    TTreeData* shown = trackView;
    auto listOnce = [&](TModelTreeData* view) {
      TResult r;
      shown->ClearList();
      QApplication::processEvents();
      tree.setCurrentItem(view->FNode);
      view->LoadChildren(0);
      longest = 0;
      sinceTick.start();
      ticker.start();
      const double c0 = CpuSeconds();
      QElapsedTimer wall;
      wall.start();
      view->FillList(1);
      QElapsedTimer ph; ph.start();
      SortListItems(&list, 0, Qt::AscendingOrder);  // as the explorer does after a selection
      r.sort = ph.nsecsElapsed() / 1e9;
      QApplication::processEvents();                // the first paint of the filled list
      r.wall = wall.nsecsElapsed() / 1e9;
      r.cpu = CpuSeconds() - c0;
      ticker.stop();
      r.block = std::max(longest, sinceTick.nsecsElapsed() / 1e9);
      r.items = list.topLevelItemCount();
      shown = view;
      return r;
    };

    std::vector<double> wallSmall, wallLarge, cpuLarge, ratio, block;
    for (int round = 0; round < rounds; ++round) {
      const TResult s = listOnce(views[0]);
      const TResult l = listOnce(views[1]);
      const double perFile = (l.wall / l.items) / (s.wall / s.items);
      std::printf("round %d: %d files %.3f s (cpu %.3f, block %.0f ms) | %d files %.3f s (cpu %.3f, block %.0f ms, "
                  "explorer's sort %.0f ms) | per file large/small %.2f\n",
                  round + 1, s.items, s.wall, s.cpu, s.block * 1000, l.items, l.wall, l.cpu, l.block * 1000,
                  l.sort * 1000, perFile);
      std::fflush(stdout);
      if (s.items != small || l.items != large) {
        std::fprintf(stderr, "window_list: listed %d and %d items\n", s.items, l.items);
        rc = 1;
      }
      wallSmall.push_back(s.wall);
      wallLarge.push_back(l.wall);
      cpuLarge.push_back(l.cpu);
      ratio.push_back(perFile);
      block.push_back(std::max(s.block, l.block));
    }
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("median of %d: %d files %.3f s, %d files %.3f s (cpu %.3f s; goal <= 2 s), per file %.2f (goal <= 1.3), "
                "longest block %.0f ms (goal <= 100); load average %.2f %.2f %.2f\n",
                rounds, small, Median(wallSmall), large, Median(wallLarge), Median(cpuLarge), Median(ratio),
                Median(block) * 1000, load[0], load[1], load[2]);
    shown->ClearList();
  }
  fs::remove_all(base);
  return rc;
}
