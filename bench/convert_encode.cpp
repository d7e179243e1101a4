// Encoding speed of the disc encoder libraries: N seconds (default 60) of 720x576 at 25 fps with
// 44,100 Hz stereo sound through libavi2vcd.so and libavi2svcd.so, against `ffmpeg -target
// pal-vcd` and `-target pal-svcd` fed the same frames (raw BGR24 through a pipe) and the same
// sound (a wave file), measured side by side.
//
//   convert_encode [--seconds N] [--rounds N] [--threads N] [--dir FOLDER]
//
// Both sides run on the same N CPUs (default 2; the process is pinned to them, ffmpeg inherits
// it), so each encoder picks the same thread count. Each round times every side once; the best
// time of each is kept. Prints the times and the ratio our time / ffmpeg's (goal: at most 1.25).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchStats.h"
#include "platform/video/a2vIntf.h"

// Times two encoders on identical synthetic input and compares them. Paint and Sample compute
// picture and sound from the frame or sample index alone, so each run can make the same source
// afresh. Our library pulls its input through argument-less callbacks that find their state in
// gRun, which RunOurs sets for one run at a time; ffmpeg is pushed frames through a pipe and reads
// the sound from a wave file. main pins the CPUs and writes that file before the first run, then
// keeps each side's lowest time per target.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 720;
constexpr int kHeight = 576;
constexpr int kRate = 25;
constexpr int kAudioRate = 44100;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Frame i of the source: a moving pattern, rows of width x 3 bytes.
void Paint(std::uint8_t* rows, int index) {
  // The checker of 48-pixel squares shifts by 4 pixels across and 2 down per frame, so there is
  // motion to encode. The other terms wrap at 256 by the cast to a byte.
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* p = rows + static_cast<std::size_t>(y) * kWidth * 3;
    for (int x = 0; x < kWidth; ++x) {
      const bool box = ((x + index * 4) / 48 + (y + index * 2) / 48) % 2 == 0;
      p[3 * x] = static_cast<std::uint8_t>(box ? 220 : x * 255 / kWidth);
      p[3 * x + 1] = static_cast<std::uint8_t>((y + index) & 0xFF);
      p[3 * x + 2] = static_cast<std::uint8_t>((x ^ y) + index);
    }
  }
}

// A sine of amplitude 8000, 440 Hz left and 660 Hz right, so the two channels differ. It depends
// only on the index, which lets OnAudio and WriteWave produce the same sound.
std::int16_t Sample(std::int64_t i, int channel) {
  const double f = channel == 0 ? 440.0 : 660.0;
  return static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * f * static_cast<double>(i) / kAudioRate));
}

// Writes a 44-byte PCM header, then interleaved 16-bit stereo. put32 and put16 copy the host's
// byte order, which must be little-endian for a RIFF file.
void WriteWave(const std::string& path, std::int64_t samples) {
  std::ofstream out(path, std::ios::binary);
  auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  // Each stereo sample takes 4 bytes: one second is 44,100 x 4 = 176,400. The RIFF size adds the
  // 36 header bytes that follow its own field.
  const std::uint32_t data = static_cast<std::uint32_t>(samples * 4);
  out.write("RIFF", 4);
  put32(36 + data);
  out.write("WAVEfmt ", 8);
  put32(16);
  put16(1);
  put16(2);
  put32(kAudioRate);
  put32(kAudioRate * 4);
  put16(4);
  put16(16);
  out.write("data", 4);
  put32(data);
  std::vector<std::int16_t> block;
  for (std::int64_t i = 0; i < samples; ++i) {
    block.push_back(Sample(i, 0));
    block.push_back(Sample(i, 1));
    // Samples are added in pairs, so the block reaches exactly 65,536 values (32,768 stereo
    // samples) before it is written; the write after the loop takes the remainder.
    if (block.size() >= 65536) {
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
      block.clear();
    }
  }
  out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
}

// The frame as the callback hands it: the 40-byte header, then the rows.
struct TFrameBuffer {
  std::vector<std::uint8_t> Bytes;
  // 40 + 720 x 576 x 3 = 1,244,200 bytes, zeroed, so header fields not set below stay 0. A row is
  // 2,160 bytes, a multiple of 4, and needs no padding.
  TFrameBuffer() : Bytes(40 + static_cast<std::size_t>(kWidth) * kHeight * 3, 0) {
    auto put32 = [&](int at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) Bytes[static_cast<std::size_t>(at + i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, kWidth);
    put32(8, kHeight);
    // Single bytes are enough for the 16-bit plane count (1) and bits per pixel (24), as their
    // high bytes are already 0.
    Bytes[12] = 1;
    Bytes[14] = 24;
    put32(20, kWidth * kHeight * 3);
  }
};

// Our side: the callbacks of one run.
struct TRun {
  TEncoderParams P{};
  TFrameBuffer Frame;
  int Frames = 0;
  int Next = 0;
  std::int64_t AudioAt = 0;
  FILE* Out = nullptr;
};
// The callbacks take no arguments, so this is their only way to the current run. It must point to
// a live TRun for as long as the encoder may call them.
TRun* gRun = nullptr;

// The same buffer is repainted for every frame, so a frame's bytes last only until the next call.
// Painting happens inside the measured time, as it does in RunFfmpeg.
std::int32_t OnVideo() {
  TRun& r = *gRun;
  if (r.Next >= r.Frames) return kEncoderNoMoreData;
  Paint(r.Frame.Bytes.data() + 40, r.Next);
  r.P.FrameData = r.Frame.Bytes.data();
  ++r.Next;
  return kEncoderFrameDelivered;
}

// Fills a whole block on every call and never reports an end of the sound; of the callbacks here
// only OnVideo answers that there is no more data.
std::int32_t OnAudio() {
  TRun& r = *gRun;
  for (int i = 0; i < kEncoderAudioBlock; ++i) {
    r.P.LeftSamples[i] = Sample(r.AudioAt + i, 0);
    r.P.RightSamples[i] = Sample(r.AudioAt + i, 1);
  }
  r.AudioAt += kEncoderAudioBlock;
  return kEncoderAudioBlock;
}

std::int32_t OnOutput() {
  TRun& r = *gRun;
  const std::size_t n = static_cast<std::size_t>(r.P.OutputSectors) * kEncoderSectorBytes;
  // A short write, such as on a full disk, stops the encoder.
  return std::fwrite(r.P.OutputBuffer, 1, n, r.Out) == n ? kEncoderContinue : kEncoderStop;
}

double RunOurs(std::int32_t type, int seconds, const std::string& output) {
  if (!LoadEncoder(type)) {
    std::fprintf(stderr, "convert_encode: %s\n", EncoderLoadError().c_str());
    std::exit(1);
  }
  TRun run;
  gRun = &run;
  // The parameters are initialised before any field is set, and the callbacks are in place before
  // encoding starts.
  InitEncoderParams(run.P);
  run.P.OnVideoFrame = &OnVideo;
  run.P.OnAudioBlock = &OnAudio;
  run.P.OnOutput = &OnOutput;
  run.P.FrameRate = kRate;
  run.P.Duration = seconds;
  run.P.VideoNorm = kVideoNormPal;
  run.P.HasAudio = 1;
  run.Frames = seconds * kRate;
  run.Out = std::fopen(output.c_str(), "wb");
  if (run.Out == nullptr) std::exit(1);
  const auto t0 = Clock::now();
  std::string error;
  const std::int32_t result = EncodeWithBoundEncoder(run.P, &error);
  // Closing flushes the buffered output, so it belongs to the measured time; ffmpeg's time
  // likewise runs until its process has ended.
  std::fclose(run.Out);
  const auto t1 = Clock::now();
  FreeEncoderParams(run.P);
  UnloadEncoder();
  // run is about to go out of scope, so the pointer to it is cleared first.
  gRun = nullptr;
  if (result != orv::video::kEncodeFinished) {
    std::fprintf(stderr, "convert_encode: %s\n", error.c_str());
    std::exit(1);
  }
  return Seconds(t0, t1);
}

// ffmpeg's side: the same frames through a pipe.
double RunFfmpeg(const std::string& target, int seconds, const std::string& wave, const std::string& output) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  // Without this ffmpeg would itself hold a write end of the pipe and never see the end of its
  // input.
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  // The size and rate are spelled out here and must agree with kWidth, kHeight and kRate, or
  // ffmpeg would cut the raw bytes into wrong frames.
  const std::vector<std::string> args{"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24",
                                      "-s", "720x576", "-r", "25", "-i", "pipe:0", "-i", wave, "-target", target,
                                      "-t", std::to_string(seconds), output};
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must stay unchanged until the spawn.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's read end closed, a write fails once ffmpeg has gone; otherwise it would
  // block on a full pipe.
  close(fds[0]);
  if (err != 0) {
    std::fprintf(stderr, "convert_encode: ffmpeg cannot be started\n");
    std::exit(1);
  }
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(kWidth) * kHeight * 3);
  for (int i = 0; i < seconds * kRate; ++i) {
    Paint(rows.data(), i);
    std::size_t done = 0;
    // A pipe may take only part of a frame, so the rest is offered again. A failed write ends just
    // this frame; ffmpeg's exit status decides whether the run counts.
    while (done < rows.size()) {
      const ssize_t n = write(fds[1], rows.data() + done, rows.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  // This ends ffmpeg's input and must come before waitpid, or both processes would wait for each
  // other.
  close(fds[1]);
  int status = 0;
  const bool ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const auto t1 = Clock::now();
  if (!ok) {
    std::fprintf(stderr, "convert_encode: ffmpeg -target %s failed\n", target.c_str());
    std::exit(1);
  }
  return Seconds(t0, t1);
}

// Pins the process to the first n CPUs it may use.
int PinTo(int n) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) return 0;
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < n; ++cpu)
    if (CPU_ISSET(cpu, &mine)) {
      CPU_SET(cpu, &pinned);
      ++taken;
    }
  sched_setaffinity(0, sizeof pinned, &pinned);
  return taken;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  int rounds = 3;
  int threads = 2;
  std::string dir;
  orv::bench::CheckOptions(argc, argv, {"--seconds", "--rounds", "--threads", "--dir"},
                           "convert_encode [--seconds N] [--rounds N] [--threads N] [--dir FOLDER]");
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
    else if (opt == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (opt == "--threads") threads = std::max(1, std::atoi(argv[i + 1]));
    else if (opt == "--dir") dir = argv[i + 1];
  }
  // Writing to an ffmpeg that has ended then returns an error instead of killing the benchmark.
  signal(SIGPIPE, SIG_IGN);
  namespace fs = std::filesystem;
  // Only a folder made here is removed whole at the end; in a folder given with --dir just the
  // benchmark's own files are deleted.
  const bool ownDir = dir.empty();
  if (ownDir) {
    char pattern[] = "/tmp/convert_encode.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    dir = pattern;
  }
  const int cpus = PinTo(threads);
  const std::string wave = dir + "/source.wav";
  // One audio block longer than the pictures, so the sound does not run out first; ffmpeg's -t
  // cuts the excess.
  WriteWave(wave, static_cast<std::int64_t>(seconds) * kAudioRate + kEncoderAudioBlock);

  struct TTarget {
    const char* Name;
    std::int32_t Type;
    const char* Preset;
  };
  const TTarget targets[] = {{"Video CD", 1, "pal-vcd"}, {"Super Video CD", 2, "pal-svcd"}};
  std::printf("%d s of %dx%d at %d fps, %d CPU(s) for each side, best of %d round(s)\n", seconds, kWidth, kHeight,
              kRate, cpus, rounds);
  std::printf("%-16s %12s %12s %10s\n", "target", "ours (s)", "ffmpeg (s)", "ratio");
  for (const TTarget& t : targets) {
    double best = 1e30;
    double bestRef = 1e30;
    const std::string ours = dir + "/ours.mpg";
    const std::string theirs = dir + "/ffmpeg.mpg";
    for (int r = 0; r < rounds; ++r) {
      // Every round overwrites the same two outputs, so the sizes printed below are those of the
      // last round, not necessarily the fastest.
      best = std::min(best, RunOurs(t.Type, seconds, ours));
      bestRef = std::min(bestRef, RunFfmpeg(t.Preset, seconds, wave, theirs));
    }
    std::printf("%-16s %12.2f %12.2f %10.2f  (our time / ffmpeg -target %s; goal <= 1.25; %.1f MB / %.1f MB)\n",
                t.Name, best, bestRef, best / bestRef, t.Preset, static_cast<double>(fs::file_size(ours)) / 1e6,
                static_cast<double>(fs::file_size(theirs)) / 1e6);
    fs::remove(ours);
    fs::remove(theirs);
  }
  fs::remove(wave);
  if (ownDir) fs::remove_all(dir);
  return 0;
}
