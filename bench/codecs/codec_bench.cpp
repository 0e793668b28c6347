// Opening a five-minute track of each codec format through the track source (the deck's load:
// open, format, frame count, first read) and decoding it whole, in-process. The peer figures
// (the formats' own command-line decoders) come from scripts/codec-bench.sh.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/vxmpeg.h"

namespace {

// Builds the fixture tracks once. sox renders a five-minute 44.1 kHz stereo sweep with pink noise,
// and each format's own encoder writes one copy of it into a single temporary folder. A failing
// command is only reported on stderr, and its label and path are still added to files.
struct Tracks {
  std::string dir;
  std::vector<std::pair<std::string, std::string>> files;  // label, path
  Tracks() {
    char tmpl[] = "/tmp/vx_codec_bench_XXXXXX";
    // mkdtemp replaces the XXXXXX in tmpl and returns null on failure; the tracks are then written
    // straight into /tmp.
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    auto run = [](const std::string& cmd) {
      if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0)
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    };
    const std::string src = dir + "/src.wav";
    run("sox -n -r 44100 -c 2 -b 16 '" + src + "' synth 300 sine 100-9000 pinknoise vol 0.4");
    const std::pair<const char*, std::string> make[] = {
        {"flac", "flac -s -f '" + src + "' -o '%s'"},
        {"ogg", "oggenc -Q '" + src + "' -o '%s'"},
        {"opus", "opusenc --quiet '" + src + "' '%s'"},
        {"aiff", "sox '" + src + "' '%s'"},
        {"m4a", "ffmpeg -v error -y -i '" + src + "' -c:a aac -b:a 256k '%s'"},
        {"alac.m4a", "ffmpeg -v error -y -i '" + src + "' -c:a alac '%s'"},
    };
    // Each command is a printf template whose '%s' receives the output path. The label is also the
    // extension, so "alac.m4a" becomes track.alac.m4a while the label shown stays alac.m4a.
    for (const auto& [ext, cmd] : make) {
      const std::string path = dir + "/track." + ext;
      char buf[1024];
      std::snprintf(buf, sizeof buf, cmd.c_str(), path.c_str());
      run(buf);
      files.push_back({ext, path});
    }
  }
  ~Tracks() {
    std::error_code ec;
    // Only a folder that mkdtemp made, recognised by its prefix, is removed, so the /tmp fallback
    // is never deleted. Errors go into ec instead of throwing.
    if (dir.rfind("/tmp/vx_codec_bench_", 0) == 0) std::filesystem::remove_all(dir, ec);
  }
};

// A function-local static, so the tracks are made on the first call. That call is kRegistered's
// initialiser, before main, and they are removed at exit.
const Tracks& Files() {
  static const Tracks t;
  return t;
}

// Each iteration repeats a whole load: construct, open, frame count and one 4608-byte read.
void BM_OpenTrack(benchmark::State& state, std::string path) {
  std::vector<uint8_t> buf(4608);
  for (auto _ : state) {
    vx::TVxMpegFile src;
    src.Open(path);
    benchmark::DoNotOptimize(src.Frames());
    benchmark::DoNotOptimize(src.Read(buf.data(), static_cast<int>(buf.size()), false));
  }
}

// bytes adds up over every iteration, so the throughput reported covers all the decodes, not just
// the last one.
void BM_DecodeTrack(benchmark::State& state, std::string path) {
  std::vector<uint8_t> buf(64 * 1024);
  int64_t bytes = 0;
  for (auto _ : state) {
    vx::TMMWave w;
    w.SetFileName(path);
    w.Open();
    for (int n; (n = w.Read(buf.data(), static_cast<int>(buf.size()))) > 0;) bytes += n;
  }
  state.SetBytesProcessed(bytes);
}

void BM_SeekTrack(benchmark::State& state, std::string path) {
  vx::TVxMpegFile src;
  src.Open(path);
  std::vector<uint8_t> buf(4608);
  int frame = 17;
  for (auto _ : state) {
    // Jumps to a pseudo-random frame. With 1000 frames, the first step from 17 is 134724 % 1000 =
    // 724. max(1, ...) keeps the modulus nonzero when Frames() is 0.
    frame = (frame * 7919 + 101) % std::max(1, src.Frames());
    src.SeekFrame(frame);
    benchmark::DoNotOptimize(src.Read(buf.data(), static_cast<int>(buf.size()), false));
  }
}

// Runs as a namespace-scope initialiser, so the files exist and every benchmark is registered
// before BENCHMARK_MAIN reads its flags.
const int kRegistered = [] {
  for (const auto& [label, path] : Files().files) {
    benchmark::RegisterBenchmark(("Open/" + label).c_str(), BM_OpenTrack, path)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Seek/" + label).c_str(), BM_SeekTrack, path)
        ->Unit(benchmark::kMillisecond);
    // A whole five-minute decode is slow, so it is fixed at two iterations.
    benchmark::RegisterBenchmark(("Decode/" + label).c_str(), BM_DecodeTrack, path)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
