/*
 * Decodes a track once and feeds each read to a pass that measures loudness and true peak, builds
 * the waveform summary and keeps a decimated mono mix, while the raw PCM bytes are hashed with
 * CRC-32 and Adler-32. After decoding ends, key, sound start and beat grid are derived from that
 * decimated signal and the waveform. A track that is too short, silent or too quiet raises
 * AnalysisError, and a decoder exception partway through keeps what was decoded. Cancellation is
 * checked before every read and between the later stages.
 */
#include "analysis/track_analysis.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/filters.h"
#include "analysis/key.h"
#include "analysis/loudness.h"
#include "analysis/tempo.h"
#include "analysis/waveform.h"
#include "engine/vxmpeg.h"

namespace vx::analysis {
namespace {

constexpr double kMinSeconds = 10.0;
constexpr double kTargetRate = 11025.0;  // tempo and key work on this much of the spectrum
// The music starts where the level first comes within 30 dB of the track's peak.
constexpr int kSoundThreshold = 8;  // of 255

void CheckCancel(const std::atomic<bool>* cancel) {
  if (cancel && cancel->load(std::memory_order_relaxed)) throw AnalysisError("cancelled");
}

// Everything measured while the track is decoded, in one pass.
struct DecodePass {
  DecodePass(unsigned channels, double rate, int factor)
      : channels(channels),
        loudness(channels, static_cast<unsigned long>(rate)),
        waveform(rate),
        decimator(rate, factor) {}

  // Loudness gets the interleaved samples before the mix; the mono buffer is reused across calls
  // and resized to this read.
  void Add(const int16_t* pcm, size_t frames) {
    loudness.Add(pcm, frames);
    mono.resize(frames);
    // Dividing by channels as well averages the channels, so a sample at -32768 in every channel
    // gives exactly -1.0.
    const float scale = 1.0f / (32768.0f * static_cast<float>(channels));
    for (size_t i = 0; i < frames; ++i) {
      int sum = 0;
      for (unsigned c = 0; c < channels; ++c) sum += pcm[i * channels + c];
      mono[i] = static_cast<float>(sum) * scale;
    }
    waveform.Add(mono.data(), frames);
    decimator.Process(mono.data(), frames, decimated);
    this->frames += frames;
  }

  unsigned channels;
  LoudnessMeter loudness;
  WaveformBuilder waveform;
  Decimator decimator;
  std::vector<float> mono;
  std::vector<float> decimated;
  uint64_t frames = 0;
};

}  // namespace

TrackAnalysis AnalyzeTrack(const std::string& path, const AnalysisSettings& settings,
                           const ProgressFn& progress, const std::atomic<bool>* cancel) {
  auto report = [&](double f) {
    if (progress) progress(f);
  };
  TVxMpegFile source;
  try {
    source.Open(path);
  } catch (const std::exception& e) {
    throw AnalysisError(std::string("cannot open: ") + e.what());
  }
  const TWaveFormat* fmt = source.WaveFormat();
  if (!fmt || fmt->bitsPerSample != 16 || fmt->channels < 1 || fmt->samplesPerSec < 8000)
    throw AnalysisError("no audio found");
  const unsigned channels = fmt->channels;
  const double rate = fmt->samplesPerSec;
  // For example, 44100 Hz gives factor 4 and a low rate of 11025 Hz, 48000 Hz gives lround(4.35) =
  // 4 and 12000 Hz, and 8000 Hz gives factor 1.
  const int factor = std::max(1, static_cast<int>(std::lround(rate / kTargetRate)));
  // Used only for progress and the frame limit; the floor of 1 keeps the progress division finite
  // when the source reports no length.
  const double expectedFrames =
      std::max(1.0, source.Frames() * static_cast<double>(source.FrameTime()) / 1000.0 * rate);

  DecodePass pass(channels, rate, factor);
  uLong crc = crc32(0L, Z_NULL, 0), adler = adler32(0L, Z_NULL, 0);
  // Wave data is read a frame at a time, as the decks read it: the reader fades out the end of
  // the data relative to each read.
  const int blockAlign = fmt->blockAlign;
  // At 44100 Hz a wave read is lround(1146.6) = 1147 frames; other sources read 32 * 1152 frames
  // at a time.
  const int readBytes = source.IsWave() ? static_cast<int>(std::lround(0.026 * rate)) * blockAlign
                                        : 32 * 1152 * blockAlign;
  std::vector<uint8_t> buffer(static_cast<size_t>(readBytes));
  std::vector<int16_t> samples;
  // A damaged stream must not keep the analysis running for ever.
  const double frameLimit = expectedFrames * 1.5 + 60 * rate;
  try {
    for (;;) {
      CheckCancel(cancel);
      const int n = source.Read(buffer.data(), readBytes, false);
      if (n <= 0) break;
      // A short read of four zero bytes is taken as an end mark, not as one stereo frame of
      // silence.
      const bool endMark = n == 4 && std::all_of(buffer.begin(), buffer.begin() + 4,
                                                 [](uint8_t b) { return b == 0; });
      if (n < readBytes && endMark) break;
      // Whole frames only: trailing bytes of a partial frame are hashed but not analysed.
      const size_t frames = static_cast<size_t>(n) / static_cast<size_t>(blockAlign);
      crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
      adler = adler32(adler, buffer.data(), static_cast<uInt>(n));
      samples.resize(frames * channels);
      // Copied out of the byte buffer so the samples are read as properly aligned int16 values.
      std::memcpy(samples.data(), buffer.data(), frames * channels * sizeof(int16_t));
      pass.Add(samples.data(), frames);
      report(0.8 * std::min(1.0, static_cast<double>(pass.frames) / expectedFrames));
      if (n < readBytes || static_cast<double>(pass.frames) > frameLimit) break;
    }
  } catch (const AnalysisError&) {
    // Rethrown so that a cancellation is not swallowed by the catch of decoder failures below.
    throw;
  } catch (const std::exception&) {
    // A damaged stream: what was decoded up to the damage is still analysed.
  }
  source.Close();

  TrackAnalysis result;
  result.seconds = static_cast<double>(pass.frames) / rate;
  // CRC-32 in the high 32 bits, Adler-32 in the low 32 bits.
  result.audioHash =
      (static_cast<uint64_t>(crc) << 32) | static_cast<uint64_t>(adler & 0xffffffffu);
  result.waveform = pass.waveform.Finish();
  if (result.seconds < kMinSeconds) throw AnalysisError("too short");
  uint8_t loudest = 0;
  // The loudest whole-signal block level; zero means every block rounded to silence.
  for (const auto& b : result.waveform.blocks) loudest = std::max(loudest, b[0]);
  if (loudest == 0) throw AnalysisError("silent");

  if (!pass.loudness.Result(settings.referenceLufs, result.loudness))
    throw AnalysisError("too quiet to measure");
  CheckCancel(cancel);

  const double lowRate = rate / factor;
  result.key = DetectKey(pass.decimated, lowRate);
  report(0.85);
  CheckCancel(cancel);

  // Integer arithmetic: a loudest level of 200 gives 200 * 8 / 255 = 6, and the floor of 1 keeps a
  // very quiet track from matching its first silent block.
  const auto threshold = std::max<int>(1, loudest * kSoundThreshold / 255);
  double soundStart = 0;
  for (size_t i = 0; i < result.waveform.blocks.size(); ++i) {
    if (result.waveform.blocks[i][0] >= threshold) {
      soundStart = static_cast<double>(i) * WaveformSummary::kBlockMs / 1000.0;
      break;
    }
  }
  const OnsetSignals onsets = ComputeOnsets(pass.decimated, lowRate);
  report(0.95);
  CheckCancel(cancel);
  // Without a grid the result keeps the default grid with bpm 0; the other measurements still
  // stand.
  if (auto grid = FindBeatGrid(onsets, settings, soundStart, result.seconds))
    result.grid = std::move(*grid);
  report(1.0);
  return result;
}

}  // namespace vx::analysis
