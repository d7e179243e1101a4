// project_build [FILES] [--colliding [ROUNDS]]
// Builds trees of small files (default 20,000): one folder whose names all share their 8.3 form
// ("photo_000001.jpg" ...), one of names that differ in it, and a tree of 200 folders; then the
// tree again with ten times the files. For each it builds a data track's folder tree from the
// disk folder as `dwtool new` does (the project's model, without saving) and lays out the whole
// image of the same folder with libzederu (ISO 9660 level 1 + Joliet + UDF, written to a file),
// alternately, best of two rounds. Prints each time, project / layout per tree, the shared-prefix
// folder against the distinct one, and the large tree against the small one (goals: <= 2, <= 2,
// <= 11); and the track's file filter over the large tree's files against its layout (the
// filter's share of a layout, goal < 1 %).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/zederu/ImageBuilder.h"
#include "project/DataTrack.h"
#include "project/FileFolder.h"
#include "project/ProjectQuestions.h"
#include "project/VCD.h"

namespace fs = std::filesystem;

namespace {

double Seconds(const std::function<void()>& work) {
  const auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Files of one byte: the names are what is measured.
void MakeTree(const std::string& dir, int files, int folders, const char* pattern) {
  char name[64];
  for (int i = 0; i < files; ++i) {
    const std::string sub = folders > 1 ? dir + "/folder" + std::to_string(i % folders) : dir;
    if (i < folders || folders <= 1) fs::create_directories(sub);
    std::snprintf(name, sizeof name, pattern, i);
    std::ofstream(sub + "/" + name, std::ios::binary) << 'x';
  }
}

// A project of one data track holding the tree, built as `dwtool new` builds it.
struct TBuiltProject {
  TTreeVCD project;
  orv::project::TFixedAnswers answers;
  TTreeDataTrack* track = nullptr;
  TBuiltProject(const std::string& base, const std::string& tree) : project(base + "/bench.vcd", false) {
    project.SetQuestions(&answers);
    project.MarkLoaded();
    track = project.AddDataTrack();
    project.BeginAddFiles(0);
    track->AddDirectoryContents(tree);
    if (!answers.Errors.empty()) throw std::runtime_error(answers.Errors);
  }
};

std::int32_t BuildProject(const std::string& base, const std::string& tree) {
  TBuiltProject built(base, tree);
  std::int32_t folders = 0, files = 0;
  built.track->CountContents(folders, files);
  return files;
}

// The track's file filter (default patterns) asked for every file of the tree, as a layout asks.
double FilterTime(const std::string& base, const std::string& tree, int& included) {
  TBuiltProject built(base, tree);
  std::vector<const TFolderFile*> entries;
  std::function<void(const TTreeFileFolder&)> collect = [&](const TTreeFileFolder& f) {
    for (std::size_t i = 0; i < f.FileCount(); ++i) entries.push_back(f.GetFileEntry(i));
    for (std::size_t i = 0; i < f.SubFolderCount(); ++i) collect(*f.SubFolder(i));
  };
  collect(*built.track);
  included = 0;
  return Seconds([&] {
    const TFileFilter filter(*built.track);
    for (const TFolderFile* e : entries) included += filter.Includes(*e) ? 1 : 0;
  });
}

void Layout(const std::string& tree, const std::string& image) {
  auto root = zederu::image::ScanFolder(tree);
  zederu::image::Options o;
  o.fileSystems = 1 | ZDR_FS_JOLIET | ZDR_FS_UDF102;
  zederu::image::Build(*root, o, image);
}

struct Times {
  double project = 1e30, layout = 1e30;
};

Times Measure(const std::string& base, const std::string& tree, int files, const char* what) {
  Times t;
  for (int round = 0; round < 2; ++round) {
    std::int32_t counted = 0;
    t.project = std::min(t.project, Seconds([&] { counted = BuildProject(base, tree); }));
    t.layout = std::min(t.layout, Seconds([&] { Layout(tree, base + "/image.iso"); }));
    if (counted != files) throw std::runtime_error("the project holds " + std::to_string(counted) + " files");
  }
  std::printf("%-34s project %.3f s  layout %.3f s  ratio project/layout %.2f\n", what, t.project,
              t.layout, t.project / t.layout);
  std::fflush(stdout);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
  if (files < 100 || files > 100000) {
    std::fprintf(stderr, "usage: project_build [FILES 100-100000]\n");
    return 2;
  }
  const std::string base = fs::temp_directory_path() / ("project-build-" + std::to_string(getpid()));
  int status = 0;
  if (argc > 2 && std::string(argv[2]) == "--colliding") {
    // Only the folder of names sharing their 8.3 form, ROUNDS times alternately (default 5),
    // with medians and the load average.
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    try {
      MakeTree(base + "/shared", files, 1, "photo_%06d.jpg");
      std::vector<double> project, layout, ratio;
      for (int round = 0; round < rounds; ++round) {
        std::int32_t counted = 0;
        project.push_back(Seconds([&] { counted = BuildProject(base, base + "/shared"); }));
        layout.push_back(Seconds([&] { Layout(base + "/shared", base + "/image.iso"); }));
        if (counted != files) throw std::runtime_error("the project holds " + std::to_string(counted) + " files");
        ratio.push_back(project.back() / layout.back());
        std::printf("round %d: project %.3f s  layout %.3f s  ratio %.2f\n", round + 1, project.back(),
                    layout.back(), ratio.back());
        std::fflush(stdout);
      }
      auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
      };
      double load[3] = {0, 0, 0};
      getloadavg(load, 3);
      std::printf("median of %d, %d files of one 8.3 prefix: project %.3f s, layout %.3f s, ratio project/layout "
                  "%.2f (goal <= 2); load average %.2f %.2f %.2f\n",
                  rounds, files, median(project), median(layout), median(ratio), load[0], load[1], load[2]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "error: %s\n", e.what());
      status = 1;
    }
    fs::remove_all(base);
    return status;
  }
  try {
    MakeTree(base + "/shared", files, 1, "photo_%06d.jpg");
    MakeTree(base + "/distinct", files, 1, "%08d.jpg");
    MakeTree(base + "/tree", files, 200, "file%d.dat");
    MakeTree(base + "/large", files * 10, 2000, "file%d.dat");
    const std::string n = std::to_string(files);
    const Times shared = Measure(base, base + "/shared", files, (n + " files, one 8.3 prefix").c_str());
    const Times distinct = Measure(base, base + "/distinct", files, (n + " files, distinct 8.3").c_str());
    const Times tree = Measure(base, base + "/tree", files, (n + " files in 200 folders").c_str());
    const Times large = Measure(base, base + "/large", files * 10,
                                (std::to_string(files * 10) + " files in 2000 folders").c_str());
    int included = 0;
    const double filter = FilterTime(base, base + "/large", included);
    if (included != files * 10) throw std::runtime_error("the filter left out files");
    std::printf("file filter over %d files: %.4f s, ratio filter/layout %.4f (goal < 0.01)\n", files * 10,
                filter, filter / large.layout);
    std::printf("ratio shared-prefix/distinct project: %.2f (goal <= 2)\n", shared.project / distinct.project);
    std::printf("ratio shared-prefix project/layout:   %.2f (goal <= 2)\n", shared.project / shared.layout);
    std::printf("ratio tree project/layout:            %.2f (goal <= 2)\n", tree.project / tree.layout);
    std::printf("ratio x10 files project:              %.2f (goal <= 11; layout %.2f)\n",
                large.project / tree.project, large.layout / tree.layout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    status = 1;
  }
  fs::remove_all(base);
  return status;
}
