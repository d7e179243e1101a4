// Album project loading: an album of N small pictures and one of 4 x N, each saved by the project
// store and loaded again as reelmark and rmcmd load it (every picture's keys read from the album's
// section), measured side by side in one run.
//
//   album_load_bench [--pictures N] [--dir FOLDER]     (default 450: 450 and 1800 pictures)
//
// Prints both load times, the time per picture of each and their ratio large / small (goal: at
// most 1.5; a load that searches the section for every key grows with the album, about 4 here).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <QGuiApplication>
#include <QImage>

#include "authoring/core/MainFormServices.h"
#include "authoring/core/VideoCD.h"
#include "bench/BenchStats.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A project file of one album of `count` pictures from `pictures`; its path.
QString MakeAlbum(const std::string& dir, int count) {
  TConsoleMainForm main;
  main.Project = std::make_unique<TVideoCD>();
  TVideoCD& p = *main.Project;
  p.WorkMode = wmPhotoAlbum;
  p.ProjectName = QStringLiteral("Bench");
  NewVideoProject(p, main.Settings);
  NewAlbumProject(p, main.Settings);
  p.NumberOfAlbumsOnDisk = 0;
  AddAlbumNode(main, p, false, QStringLiteral("Many"));
  for (int i = 0; i < count; ++i)
    AddPictureToAlbum(main, p, QString::fromStdString(dir + "/pictures/p" + std::to_string(i % 100) + ".png"), 1);
  const QString file = QString::fromStdString(dir + "/album" + std::to_string(count) + ".vcp");
  if (!SaveProject(main, p, file, true)) {
    std::fprintf(stderr, "album_load_bench: %s was not saved\n", file.toStdString().c_str());
    std::exit(1);
  }
  return file;
}

// Seconds to load the project; exits when it does not load whole.
double Load(const QString& file, int count) {
  TConsoleMainForm main;
  const auto t0 = Clock::now();
  const bool loaded = LoadAlbumProject(main, file);
  const double seconds = Since(t0);
  if (!loaded || !main.Project || main.Project->Albums.empty() ||
      static_cast<int>(main.Project->Albums[0]->Items.size()) != count) {
    std::fprintf(stderr, "album_load_bench: %s did not load whole\n", file.toStdString().c_str());
    std::exit(1);
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int small = 450;
  std::string dir;
  orv::bench::CheckOptions(argc, argv, {"--pictures", "--dir"},
                           "album_load_bench [--pictures N] [--dir FOLDER]");
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--pictures") small = std::clamp(std::atoi(argv[i + 1]), 1, 450);
    else if (a == "--dir") dir = argv[i + 1];
  }
  QGuiApplication app(argc, argv);
  if (dir.empty()) dir = fs::temp_directory_path() / ("album_load_bench." + std::to_string(getpid()));
  fs::create_directories(dir + "/pictures");
  for (int i = 0; i < 100; ++i) {
    QImage picture(32, 24, QImage::Format_RGB32);
    picture.fill(QColor::fromHsv(i * 3, 200, 200));
    picture.save(QString::fromStdString(dir + "/pictures/p" + std::to_string(i) + ".png"));
  }
  // An album holds at most 1979 pictures (the tree's nodes): 4 x 450 fits.
  const int large = 4 * small;
  const QString smallFile = MakeAlbum(dir, small), largeFile = MakeAlbum(dir, large);
  const double smallSeconds = Load(smallFile, small), largeSeconds = Load(largeFile, large);
  const double perSmall = smallSeconds / small, perLarge = largeSeconds / large;
  std::printf("load %5d pictures: %8.3f s (%.3f ms a picture)\n", small, smallSeconds, perSmall * 1000);
  std::printf("load %5d pictures: %8.3f s (%.3f ms a picture)\n", large, largeSeconds, perLarge * 1000);
  std::printf("ratio per picture large / small: %.2f (goal: at most 1.5)\n", perSmall > 0 ? perLarge / perSmall : 0.0);
  fs::remove_all(dir);
  return 0;
}
