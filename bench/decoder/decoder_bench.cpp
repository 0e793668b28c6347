// Decoding speed of our MPEG decoder against libmpg123 on the same files in the same run
// (whole files: 128k, 320k, VBR, 22.05 kHz LSF, layer II), opening a 10-minute VBR file,
// SeekFrame for constant and variable bit rate, and the allocations made while decoding.
#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "engine/vxmpeg.h"
#include "mpeg_fixtures.h"
#include "trackdata/mmmpeg.h"

// Counts heap allocations, to show that decoding frames allocates nothing.
static std::atomic<long> gAllocations{0};
// Replaces global operator new so that each heap allocation in the process is counted. A zero-byte
// request still gets one byte from malloc, and failure throws bad_alloc as operator new must.
void* operator new(size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both delete forms hand memory back to free, matching the malloc above.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace {

using vx::test::MpegFixtures;

struct BenchFiles {
  std::string dir;
  std::vector<std::pair<std::string, std::string>> files;  // label, path
  std::string longVbr;
  BenchFiles() {
    const MpegFixtures& f = MpegFixtures::Get();
    dir = f.Dir();
    auto run = [](const std::string& cmd) {
      if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0)
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    };
    // 20 s of material so that a decode takes long enough to time well.
    run("sox -n -r 44100 -c 2 -b 16 '" + dir + "/b.wav' synth 20 sine 100-9000 pinknoise vol 0.4");
    run("lame --quiet -b 128 '" + dir + "/b.wav' '" + dir + "/b128.mp3'");
    run("lame --quiet -b 320 '" + dir + "/b.wav' '" + dir + "/b320.mp3'");
    run("lame --quiet -V 2 '" + dir + "/b.wav' '" + dir + "/bvbr.mp3'");
    run("lame --quiet --resample 22.05 -b 64 '" + dir + "/b.wav' '" + dir + "/blsf.mp3'");
    run("twolame --quiet -b 224 '" + dir + "/b.wav' '" + dir + "/bl2.mp2'");
    // files[0] is the 128 kbit/s constant-rate file, which the seek and allocation runs below use.
    files = {{"128k", dir + "/b128.mp3"},
             {"320k", dir + "/b320.mp3"},
             {"vbr", dir + "/bvbr.mp3"},
             {"lsf22", dir + "/blsf.mp3"},
             {"layer2", dir + "/bl2.mp2"}};
    // Ten minutes of variable bit rate: the 20-second file 30 times in a row.
    longVbr = dir + "/long_vbr.mp3";
    // Concatenates 30 copies of the 20-second VBR file. If fopen fails, no long file is written
    // and nothing is reported.
    const std::vector<uint8_t> one = vx::test::ReadAllBytes(dir + "/bvbr.mp3");
    if (FILE* out = std::fopen(longVbr.c_str(), "wb")) {
      for (int i = 0; i < 30; ++i) std::fwrite(one.data(), 1, one.size(), out);
      std::fclose(out);
    }
  }
};

const BenchFiles& Files() {
  static const BenchFiles f;
  return f;
}

// Returns sample frames decoded.
long DecodeOurs(const std::string& path, std::vector<uint8_t>& buf) {
  vx::TMpegStream* s = vx::mmmpeg::Create(nullptr, nullptr);
  long bytes = 0;
  int channels = 2;
  if (vx::mmmpeg::Open(s, path) == 0 && vx::mmmpeg::Start(s) == 0) {
    vx::TMpegInfo info;
    vx::mmmpeg::GetInfo(s, info);
    channels = info.Mode == vx::smSingleChannel ? 1 : 2;
    for (;;) {
      const int n = vx::mmmpeg::Read(s, buf.data(), static_cast<int>(buf.size()));
      if (n <= 4) break;
      bytes += n;
    }
  }
  vx::mmmpeg::Free(s);
  return bytes / (2 * channels);
}

long DecodeMpg123(const std::string& path, std::vector<uint8_t>& buf) {
  int err = 0;
  mpg123_handle* mh = mpg123_new(nullptr, &err);
  // Without gapless mode, mpg123 does not trim the encoder delay and padding from its output.
  // QUIET silences its messages.
  mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  long bytes = 0;
  int channels = 2;
  if (mpg123_open(mh, path.c_str()) == MPG123_OK) {
    long rate;
    int enc;
    mpg123_getformat(mh, &rate, &channels, &enc);
    size_t done = 0;
    int r;
    // Reading goes on through format changes and stops on any other code, such as the end of the
    // stream. done is added even on that last call.
    do {
      r = mpg123_read(mh, buf.data(), buf.size(), &done);
      bytes += static_cast<long>(done);
    } while (r == MPG123_OK || r == MPG123_NEW_FORMAT);
    mpg123_close(mh);
  }
  mpg123_delete(mh);
  return bytes / (2 * channels);
}

void BM_Decode(benchmark::State& state, const std::string& path, bool ours) {
  std::vector<uint8_t> buf(4608 * 4);
  long frames = 0;
  for (auto _ : state) {
    frames = ours ? DecodeOurs(path, buf) : DecodeMpg123(path, buf);
    benchmark::DoNotOptimize(frames);
  }
  // IterationInvariantRate multiplies frames by the iteration count and divides by time, and
  // kInvert turns that into seconds per frame. The reporter scales it to nanoseconds.
  state.counters["ns_per_sample_frame"] = benchmark::Counter(
      double(frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["sample_frames"] = double(frames);
}

// Times only Open and GetInfo on the ten-minute file, with no decoding. The frame count from the
// last iteration is recorded.
void BM_OpenLongVbr(benchmark::State& state) {
  const std::string& path = Files().longVbr;
  int frames = 0;
  for (auto _ : state) {
    vx::TMpegStream* s = vx::mmmpeg::Create(nullptr, nullptr);
    vx::mmmpeg::Open(s, path);
    vx::TMpegInfo info;
    vx::mmmpeg::GetInfo(s, info);
    frames = info.Frames;
    vx::mmmpeg::Free(s);
  }
  state.counters["frames"] = frames;
}

void BM_SeekFrame(benchmark::State& state, const std::string& path) {
  vx::TVxMpegFile f;
  f.Open(path);
  std::mt19937 rng(7);
  // The fixed seed makes the sequence of target frames repeat on every run.
  std::uniform_int_distribution<int> pick(11, f.Frames() - 1);
  for (auto _ : state) f.SeekFrame(pick(rng));
}

void BM_StreamSeek(benchmark::State& state, const std::string& path) {
  vx::TMpegStream* s = vx::mmmpeg::Create(nullptr, nullptr);
  vx::mmmpeg::Open(s, path);
  vx::mmmpeg::Start(s);
  vx::TMpegInfo info;
  vx::mmmpeg::GetInfo(s, info);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, info.Frames - 1);
  // Seeks through the lower-level stream after Start. Unlike SeekFrame, targets can be any frame
  // from 0 on.
  for (auto _ : state) vx::mmmpeg::Seek(s, pick(rng));
  vx::mmmpeg::Free(s);
}

// Collects the decode timings to print our time against libmpg123's per file.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps each run's nanoseconds per frame under its benchmark name. When a name repeats, the
  // later run overwrites the earlier one.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("ns_per_sample_frame");
      if (it != r.counters.end()) perSample_[r.benchmark_name()] = it->second.value * 1e9;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-8s %14s %14s %8s\n", "file", "ours ns/frame", "mpg123 ns/frame", "ratio");
    for (const auto& [label, path] : Files().files) {
      double ours = -1, peer = -1;
      for (const auto& [name, v] : perSample_) {
        // Matched by prefix, so names with suffixes appended after "/ours" or "/mpg123" still pair
        // up. A ratio above 1 means our decoder is slower on that file.
        if (name.find("Decode/" + label + "/ours") == 0) ours = v;
        if (name.find("Decode/" + label + "/mpg123") == 0) peer = v;
      }
      if (ours > 0 && peer > 0)
        std::printf("%-8s %14.2f %14.2f %8.3f\n", label.c_str(), ours, peer, ours / peer);
    }
  }

 private:
  std::map<std::string, double> perSample_;
};

// The first Read stays outside the count, so setup done on the first decode is not counted. Then
// every 4608-byte read, which the code treats as one frame, is counted until the first short read.
void ReportAllocations() {
  std::vector<uint8_t> buf(4608);
  vx::TMpegStream* s = vx::mmmpeg::Create(nullptr, nullptr);
  vx::mmmpeg::Open(s, Files().files[0].second);
  vx::mmmpeg::Start(s);
  vx::mmmpeg::Read(s, buf.data(), 4608);  // first frame
  const long before = gAllocations.load();
  int frames = 0;
  while (vx::mmmpeg::Read(s, buf.data(), 4608) == 4608) ++frames;
  const long during = gAllocations.load() - before;
  vx::mmmpeg::Free(s);
  std::printf("allocations while decoding %d frames: %ld\n", frames, during);
}

}  // namespace

int main(int argc, char** argv) {
  // The files have to exist before registration, because the benchmark names come from their
  // labels. The allocation report runs after every benchmark has finished.
  const BenchFiles& f = Files();
  for (const auto& [label, path] : f.files) {
    benchmark::RegisterBenchmark(("Decode/" + label + "/ours").c_str(), BM_Decode, path, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Decode/" + label + "/mpg123").c_str(), BM_Decode, path, false)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("OpenVbr10min", BM_OpenLongVbr)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SeekFrame/cbr128", BM_SeekFrame, f.files[0].second)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("SeekFrame/vbr10min", BM_SeekFrame, f.longVbr)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("StreamSeek/cbr128", BM_StreamSeek, f.files[0].second)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("StreamSeek/vbr10min", BM_StreamSeek, f.longVbr)
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  ReportAllocations();
  benchmark::Shutdown();
  return 0;
}
