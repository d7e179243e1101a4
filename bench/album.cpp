// Photo album speed: N pictures of 4000 x 3000 (12 megapixels, JPEG) made into the stills of an
// album disc by the album builder (each picture read once, its 704 x 576 still rendered and
// encoded, its thumbnail drawn on the menu page; the pages and the main menu encoded too), against
// ImageMagick resizing each picture to 704 x 576 and ffmpeg encoding that as one MPEG-1 picture,
// both on one thread, measured side by side.
//
//   album_bench [--pictures N] [--dir FOLDER]     (default 100 pictures)
//
// Prints both times and the ratio ours / reference (goal: at most 1.5).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QGuiApplication>

#include "authoring/core/PhotoVCD.h"
#include "bench/BenchStats.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "album_bench: failed: %s\n", command.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int pictures = 100;
  std::string dir;
  orv::bench::CheckOptions(argc, argv, {"--pictures", "--dir"},
                           "album_bench [--pictures N] [--dir FOLDER]");
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--pictures") pictures = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--dir") dir = argv[i + 1];
  }
  QGuiApplication app(argc, argv);
  if (dir.empty()) dir = fs::temp_directory_path() / ("album_bench." + std::to_string(getpid()));
  fs::create_directories(dir + "/in");
  fs::create_directories(dir + "/ref");
  std::printf("making %d pictures of 4000 x 3000...\n", pictures);
  Run("ffmpeg -v error -y -threads 1 -f lavfi -i testsrc2=size=4000x3000:rate=25 -frames:v " + std::to_string(pictures) +
      " -q:v 3 '" + dir + "/in/p%03d.jpg'");

  const Clock::time_point t0 = Clock::now();
  {
    TPhotoVCDCreator b;
    b.WorkFolder = QString::fromStdString(dir + "/work");
    b.StillStandard = 2;
    TPhotoAlbum* album = b.AddAlbum();
    album->AlbumTitle = QStringLiteral("Bench");
    for (int i = 1; i <= pictures; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/in/p%03d.jpg", i);
      TPhotoAlbumItem* item = album->AddPicture(QString::fromStdString(dir + name));
      if (i == 1) album->SetCoverItem(item);
    }
    b.WriteVCDFiles();
  }
  const double ours = Since(t0);

  const Clock::time_point t1 = Clock::now();
  for (int i = 1; i <= pictures; ++i) {
    char in[32], out[32];
    std::snprintf(in, sizeof in, "/in/p%03d.jpg", i);
    std::snprintf(out, sizeof out, "/ref/s%03d.mpg", i);
    Run("convert -limit thread 1 '" + dir + in + "' -resize '704x576!' ppm:- | ffmpeg -v error -y -threads 1 -f image2pipe -i - "
        "-frames:v 1 -threads 1 -c:v mpeg1video -q:v 2 -f mpeg '" + dir + out + "'");
  }
  const double reference = Since(t1);
  std::printf("album builder (%d stills + menus): %.2f s\n", pictures, ours);
  std::printf("ImageMagick resize + ffmpeg encode: %.2f s\n", reference);
  std::printf("ratio ours / reference: %.2f (goal <= 1.5)\n", ours / reference);
  fs::remove_all(dir);
  return 0;
}
