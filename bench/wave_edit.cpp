// wave_edit [MINUTES] [ROUNDS]
// The wave editor (offscreen) on a stereo CD-audio wave of MINUTES (default 10) of tones and
// noise: opened, given a 10-band equaliser (or normalised) and saved, each in a process of its
// own; beside it sox doing the same on the same wave (`equalizer` at the editor's ten band
// centres with its width; `--norm`), alternately, ROUNDS times (default 3). Prints the time of
// each and their ratio (goal <= 1), and the editor's peak resident memory over the wave file's
// size: of the whole process, and above what the process held before the wave was opened (the
// editor's own, goal <= 1.25). Medians and the load average come last.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "burner/audio/WaveEdit.h"
#include "burner/audio/WaveFiles.h"
#include "platform/audio/Effects.h"
#include "platform/win/DialogService.h"
#include "bench/BenchStats.h"

namespace fs = std::filesystem;

namespace {

// Both sides use these gains: RunEditor copies them into the editor's settings and main prints
// them into sox's equalizer arguments, in the same band order. sox reads them as decibels, so the
// mixed signs make both boosting and cutting filters run.
constexpr double kBandGains[orv::audio::kEqBands] = {4, -3, 6, -2, 3, -5, 2, 5, -4, 3};

// The field is given with its colon and must open the line. For "VmRSS:   51200 kB", atol skips
// the blanks after the colon, stops at the unit and gives 51200. A field that is not found gives
// 0.
long RssKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

// In the child: open, change, save; prints "seconds base_kb peak_kb".
int RunEditor(const std::string& mode, const std::string& file) {
  // QApplication keeps references to argc and argv, so both are locals that outlive app.
  int argc = 1;
  char name[] = "wave_edit";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  orv::dialogs::TDialogService::Instance().SetScripted(true);
  auto editor = std::make_unique<TWaveEditForm>();
  // Taken once Qt and the form exist, so that peak minus base leaves their memory out. The clock
  // also starts only after this, so the seconds cover loading, changing and saving, but not
  // process start.
  const long base = RssKb("VmRSS:");
  const auto t0 = std::chrono::steady_clock::now();
  if (!editor->LoadWaveFile(QString::fromStdString(file))) {
    std::fprintf(stderr, "%s\n", qPrintable(editor->LastError()));
    return 1;
  }
  // Any mode other than "eq" normalises; main passes "normalize".
  if (mode == "eq") {
    orv::audio::TEffectSettings s;
    for (int b = 0; b < orv::audio::kEqBands; ++b)
      s.EqLeft[static_cast<std::size_t>(b)] = s.EqRight[static_cast<std::size_t>(b)] = kBandGains[b];
    editor->SetEffects(s);
  } else {
    editor->acNormalizeWave();
  }
  editor->btnSaveWaveClick();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // main scans this line from the start of the captured output, so nothing else may be printed to
  // standard output before it; errors go to standard error. VmHWM is the highest resident size so
  // far, hence read after the save.
  std::printf("%.6f %ld %ld\n", seconds, base, RssKb("VmHWM:"));
  return 0;
}

struct TRun {
  double seconds = 0;
  long baseKb = 0, peakKb = 0;
};

// Runs argv, its standard output read back; the wall time and the child's peak memory.
TRun Run(const std::vector<std::string>& args, std::string* out = nullptr) {
  int pipeFd[2];
  if (pipe(pipeFd) != 0) std::exit(2);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFd[1], 1);
    close(pipeFd[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent; 127 makes a failed
    // exec count as a failed run below.
    _exit(127);
  }
  // While the parent held this write end, read would never see end of file and the loop below
  // would hang.
  close(pipeFd[1]);
  std::string text;
  char buf[4096];
  // The pipe is drained before the wait: a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(pipeFd[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(pipeFd[0]);
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child, where RUSAGE_CHILDREN would give the maximum over all
  // children so far. Linux counts ru_maxrss in KiB.
  wait4(pid, &status, 0, &usage);
  TRun r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.peakKb = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "wave_edit: %s failed\n", args[0].c_str());
    std::exit(1);
  }
  if (out) *out = text;
  return r;
}

using orv::bench::Median;

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Run starts this same program again for the editor, so this check comes before the arguments
  // are read as minutes and rounds.
  if (argc == 4 && std::strcmp(argv[1], "--editor") == 0) return RunEditor(argv[2], argv[3]);
  const double minutes = argc > 1 ? std::atof(argv[1]) : 10;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string self = fs::canonical("/proc/self/exe");

  char pattern[] = "/tmp/wave_edit.XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string source = dir + "/source.wav", work = dir + "/work.wav", soxOut = dir + "/sox.wav";
  {
    // Ten minutes make 26,460,000 samples per channel, about 101 MiB as 16-bit stereo. The block
    // ends the buffer's life before the first child is forked.
    orv::audio::TWaveBuffer wave(orv::audio::TPcmFormat{}, static_cast<std::int64_t>(minutes * 60 * 44100));
    std::uint32_t seed = 1;
    std::int16_t* v = wave.Data();
    for (std::int64_t i = 0; i < wave.Samples(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      // The top 12 bits of seed, 0 to 4095, map to -1 up to just under 1. The left channel then
      // stays within 8000 + 1500 = 9500, far from the 16-bit limit, which leaves normalising
      // something to raise.
      const double t = static_cast<double>(i) / 44100, noise = static_cast<double>(seed >> 20) / 2048.0 - 1;
      v[2 * i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * t) + 1500 * noise);
      v[2 * i + 1] = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 3000 * t) + 1500 * noise);
    }
    orv::wavetools::WriteWaveFile(source, wave, 0, wave.Samples());
  }
  const double fileKb = static_cast<double>(fs::file_size(source)) / 1024;
  // Bands spaced evenly in pitch from 20 to 22050 Hz lie a factor r = 1102.5^(1/10), about 2.015,
  // apart. A filter as wide as one such step has Q = sqrt(r) / (r - 1), about 1.3987, passed to
  // sox as "1.3987q".
  const double q = std::sqrt(std::pow(22050.0 / 20.0, 1.0 / orv::audio::kEqBands)) /
                   (std::pow(22050.0 / 20.0, 1.0 / orv::audio::kEqBands) - 1);
  std::vector<std::string> soxEq = {"sox", source, soxOut};
  for (int b = 0; b < orv::audio::kEqBands; ++b) {
    char centre[32], width[32], gain[32];
    // The cap of 19845 Hz keeps the centre below half the sampling rate, 22050 Hz.
    std::snprintf(centre, sizeof centre, "%.3f", std::min(orv::audio::EqBandCentre(b), 44100 * 0.45));
    std::snprintf(width, sizeof width, "%.4fq", q);
    std::snprintf(gain, sizeof gain, "%g", kBandGains[b]);
    soxEq.insert(soxEq.end(), {"equalizer", centre, width, gain});
  }
  const std::vector<std::string> soxNorm = {"sox", "--norm", source, soxOut};
  std::printf("wave_edit: %.0f MB wave (%.1f minutes) under %s\n", fileKb / 1024, minutes, dir.c_str());
  std::fflush(stdout);

  std::vector<double> eqRatio, normRatio, peakOver, ownOver;
  for (int round = 0; round < rounds; ++round) {
    for (const char* mode : {"eq", "normalize"}) {
      // The editor works on a fresh copy each time, so one mode's result never becomes the next
      // one's input and sox reads the same source.
      fs::copy_file(source, work, fs::copy_options::overwrite_existing);
      std::string out;
      // The editor's time is the one it reports itself; the wall time Run returns, with process
      // and Qt start, is dropped. For sox the wall time of the whole process counts.
      Run({self, "--editor", mode, work}, &out);
      double seconds = 0;
      long base = 0, peak = 0;
      if (std::sscanf(out.c_str(), "%lf %ld %ld", &seconds, &base, &peak) != 3) return 1;
      const TRun sox = Run(std::strcmp(mode, "eq") == 0 ? soxEq : soxNorm);
      const double ratio = seconds / sox.seconds;
      std::printf("round %d %-9s: editor %.2f s, sox %.2f s, ratio %.2f | editor peak %.0f MB = %.2f x the file, "
                  "%.2f x above its start (%.0f MB); sox peak %.0f MB\n",
                  round + 1, mode, seconds, sox.seconds, ratio, peak / 1024.0, peak / fileKb, (peak - base) / fileKb,
                  base / 1024.0, sox.peakKb / 1024.0);
      std::fflush(stdout);
      (std::strcmp(mode, "eq") == 0 ? eqRatio : normRatio).push_back(ratio);
      // Both modes feed these two lists, so three rounds give six values here but three for each
      // ratio.
      peakOver.push_back(peak / fileKb);
      ownOver.push_back((peak - base) / fileKb);
    }
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("median of %d: equaliser %.2f x sox, normalize %.2f x sox (goal <= 1); editor peak %.2f x the file "
              "(%.2f x above the process's start; goal <= 1.25); load average %.2f %.2f %.2f\n",
              rounds, Median(eqRatio), Median(normRatio), Median(peakOver), Median(ownOver), load[0], load[1],
              load[2]);
  fs::remove_all(dir);
  return 0;
}
