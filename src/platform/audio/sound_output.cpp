/*
 * Mixes every attached sound buffer of one output device into interleaved stereo on the backend's
 * callback thread, and lets control threads change what is mixed. Control calls (attach,
 * assignChannel, setFxStage) change buffers, channels and effect places under the structure_ spin
 * lock. process takes that lock with try_lock, so a busy lock costs one period of silence rather
 * than a wait. Output taps use atomic slots and a user count instead of the lock. Timing counters
 * and histograms are written only by the callback, read by any thread, and turned into JSON that
 * an optional reporter thread writes to a file.
 */
#include "platform/audio/sound_output.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define VX_HAVE_SSE 1
#endif

#include "platform/audio/mix_tap.h"
#include "platform/audio/sound_buffer.h"

namespace vx::audio {

namespace {

// Denormals in the converter's filter tails would cost hundreds of cycles each.
void FlushDenormals() {
#ifdef VX_HAVE_SSE
  _mm_setcsr(_mm_getcsr() | 0x8040);  // flush-to-zero and denormals-are-zero
#endif
}

}  // namespace

SoundOutput::SoundOutput(std::string deviceId, uint32_t periodFrames,
                         std::atomic<uint32_t>* masterVolume)
    : deviceId_(std::move(deviceId)), periodFrames_(periodFrames), masterVolume_(masterVolume) {
  // Up to 64 attached buffers fit without reallocating, which keeps attach's time under the lock
  // the callback spins on short.
  buffers_.reserve(64);
}

// The stream is stopped first so no callback changes the counters any more; the final writeReport
// then records their last values after the reporter thread has exited.
SoundOutput::~SoundOutput() {
  if (stream_) stream_->stop();
  if (reporter_.joinable()) {
    {
      std::lock_guard lock(reportMutex_);
      reportStop_ = true;
    }
    reportWake_.notify_all();
    reporter_.join();
    writeReport();
  }
}

void SoundOutput::reportTo(std::string path) {
  // Only one reporter thread per output: a second call, or an empty path, is ignored.
  if (reporter_.joinable() || path.empty()) return;
  reportPath_ = std::move(path);
  reporter_ = std::thread([this] {
    std::unique_lock lock(reportMutex_);
    // wait_for returns false on each one-second timeout, which writes a report, and true once
    // reportStop_ is set, which ends the thread.
    while (!reportWake_.wait_for(lock, std::chrono::seconds(1), [this] { return reportStop_; })) {
      // The mutex is released while writing, so the destructor can set reportStop_ without waiting
      // for the file.
      lock.unlock();
      writeReport();
      lock.lock();
    }
  });
}

// Control characters in the device name are dropped, and quotes and backslashes are escaped, so
// the name stays one valid JSON string.
std::string TimingReportJson(const std::string& name, uint32_t periodFrames,
                             const OutputCounters& c, const TimeHistogram& callbackTimes) {
  std::string json = "{\"device\": \"";
  for (char ch : name) {
    if (static_cast<unsigned char>(ch) < 0x20) continue;
    if (ch == '"' || ch == '\\') json += '\\';
    json += ch;
  }
  json += "\", \"periodFrames\": " + std::to_string(periodFrames) +
          ", \"callbacks\": " + std::to_string(c.callbacks) +
          ", \"underruns\": " + std::to_string(c.underruns) +
          ", \"overruns\": " + std::to_string(c.overruns) +
          ", \"busySkips\": " + std::to_string(c.busySkips) +
          ", \"maxCallbackNs\": " + std::to_string(c.maxCallbackNs) +
          ", \"bucketNs\": " + std::to_string(TimeHistogram::kBucketNs) +
          ", \"callbackBuckets\": [";
  // Only the buckets that hold anything, as [index, count] pairs.
  bool first = true;
  for (size_t i = 0; i < TimeHistogram::kBuckets; ++i) {
    const uint64_t n = callbackTimes.bucket(i);
    if (n == 0) continue;
    json += (first ? "[" : ", [") + std::to_string(i) + ", " + std::to_string(n) + "]";
    first = false;
  }
  json += "]}\n";
  return json;
}

// Writes to path plus ".new" and then renames it over path, so a reader sees either the old file
// or the whole new one.
bool ReplaceFile(const std::string& path, const std::string& text) {
  const std::string aside = path + ".new";
  FILE* f = std::fopen(aside.c_str(), "w");
  if (!f) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose is checked because buffered data can still fail to reach the file when it is flushed
  // there.
  return std::fclose(f) == 0 && written && std::rename(aside.c_str(), path.c_str()) == 0;
}

std::string SoundOutput::reportJson() const {
  return TimingReportJson(deviceId_, periodFrames_, counters(), callbackTimes_);
}

void SoundOutput::writeReport() const {
  ReplaceFile(reportPath_, reportJson());
}

void SoundOutput::attach(SoundBuffer* buffer) {
  std::lock_guard lock(structure_);
  buffers_.push_back(buffer);
}

// Removes every occurrence of the pointer, so a buffer attached twice is fully detached.
void SoundOutput::detach(SoundBuffer* buffer) {
  std::lock_guard lock(structure_);
  buffers_.erase(std::remove(buffers_.begin(), buffers_.end(), buffer), buffers_.end());
}

// Claims the first empty slot with compare-and-swap, so two threads adding at once never take the
// same slot; adding the same tap twice uses two slots.
bool SoundOutput::addTap(MixTap* tap) {
  if (!tap) return false;
  for (auto& slot : taps_) {
    MixTap* empty = nullptr;
    if (slot.compare_exchange_strong(empty, tap)) return true;
  }
  return false;
}

// Clears every slot that holds the tap, then waits for any callback that may already have loaded
// it.
void SoundOutput::removeTap(MixTap* tap) {
  if (!tap) return;
  for (auto& slot : taps_) {
    MixTap* expected = tap;
    slot.compare_exchange_strong(expected, nullptr);
  }
  // A callback that loaded the pointer counted itself in first: wait the few microseconds
  // until it is out.
  while (tapUsers_.load() != 0) std::this_thread::yield();
}

void SoundOutput::feedTap(uint32_t frames, const int16_t* out16, const float* outFloat) noexcept {
  // The count goes up before any slot is loaded, so removeTap, which clears slots first, cannot
  // see zero while a callback still uses a tap it loaded.
  tapUsers_.fetch_add(1);
  for (auto& slot : taps_) {
    MixTap* tap = slot.load();
    if (!tap) continue;
    // The 16-bit mix is preferred when both outputs exist; with neither, taps get silence so they
    // stay in step with the device.
    if (out16)
      tap->push(out16, frames);
    else if (outFloat)
      tap->push(outFloat, frames);
    else
      tap->pushSilence(frames);
  }
  tapUsers_.fetch_sub(1);
}

// channel_ is 1-based, with 0 meaning no channel; the last user's controls are moved out so the
// caller destroys them.
void SoundOutput::releaseChannel(SoundBuffer* buffer, std::shared_ptr<StripControls>* released) {
  if (buffer->channel_ == 0) return;
  Channel& ch = channels_[static_cast<size_t>(buffer->channel_ - 1)];
  buffer->channel_ = 0;
  if (--ch.users == 0) *released = std::move(ch.controls);
}

void SoundOutput::assignChannel(SoundBuffer* buffer, std::shared_ptr<StripControls> controls) {
  // The controls a channel gives up are destroyed after the lock is released.
  std::shared_ptr<StripControls> released;
  std::lock_guard lock(structure_);
  // The buffer's old channel is released before the search, so a slot it alone used can be picked
  // again as the free one.
  releaseChannel(buffer, &released);
  if (!controls) return;
  Channel* free = nullptr;
  for (size_t i = 0; i < channels_.size(); ++i) {
    Channel& ch = channels_[i];
    // Buffers with the same controls share one channel and its strip.
    if (ch.users > 0 && ch.controls == controls) {
      ++ch.users;
      buffer->channel_ = static_cast<int>(i) + 1;
      return;
    }
    if (ch.users == 0 && !free) free = &ch;
  }
  // With all kMaxChannels slots in use, the buffer keeps channel_ 0 and is mixed without a strip.
  if (!free) return;
  free->controls = std::move(controls);
  free->users = 1;
  // A newly taken channel starts from fresh strip state, not from its previous user's.
  free->strip.reset();
  // Pointer difference gives the slot index; for example, slot 2 is stored as 3.
  buffer->channel_ = static_cast<int>(free - channels_.data()) + 1;
}

bool SoundOutput::FxPlace::empty() const {
  for (const auto& s : stages)
    if (s) return false;
  return true;
}

bool SoundOutput::FxPlace::wanted() const {
  for (const auto& s : stages)
    if (s && s->wanted()) return true;
  return false;
}

// A deck's place is found by its controls pointer or else takes the first unused one; the swap
// hands back whatever stage was there.
bool SoundOutput::setFxStage(const StripControls* deck, int order,
                             std::unique_ptr<FxStage>* stage) {
  if (order < 0 || order >= kFxStages) return false;
  std::lock_guard lock(structure_);
  FxPlace* place = deck ? nullptr : &fxMix_;
  if (deck) {
    FxPlace* free = nullptr;
    for (FxPlace& p : fxDecks_) {
      if (p.deck == deck) {
        place = &p;
        break;
      }
      if (!free && p.deck == nullptr) free = &p;
    }
    if (!place) {
      // Removing a stage from a deck that has no place changes nothing and counts as success.
      if (!*stage) return true;
      if (!free) return false;
      place = free;
      place->deck = deck;
    }
  }
  std::swap(place->stages[static_cast<size_t>(order)], *stage);
  // A deck place with no stages left is freed for another deck.
  if (deck && place->empty()) place->deck = nullptr;
  return true;
}

// Deck channels pass their own beats; the whole mix passes null, so each stage uses its own
// beatSource, and a stage with none gets a default BeatTime.
void SoundOutput::runFx(FxPlace& place, float* stereo, uint32_t frames, const DeckBeats* beats) {
  for (auto& stage : place.stages) {
    if (!stage || !stage->wanted()) continue;
    const DeckBeats* source = beats ? beats : stage->beatSource();
    const BeatTime time = source ? source->at(this, mixFrame_) : BeatTime{};
    stage->process(stereo, frames, time);
  }
}

void TimeHistogram::add(uint64_t ns) noexcept {
  // For example, 12345 ns falls in bucket 2, and anything from 29995000 ns up falls in the last
  // bucket, 5999.
  const size_t i = std::min<uint64_t>(ns / kBucketNs, kBuckets - 1);
  buckets_[i].fetch_add(1, std::memory_order_relaxed);
  count_.fetch_add(1, std::memory_order_relaxed);
  if (ns > max_.load(std::memory_order_relaxed)) max_.store(ns, std::memory_order_relaxed);
}

uint64_t TimeHistogram::percentileNs(double p) const noexcept {
  const uint64_t total = count();
  if (total == 0) return 0;
  // For example, with 1000 values and p 0.99, the rank is 990: the first bucket whose running
  // count reaches 990 gives its upper edge, capped at the largest value seen.
  const auto rank = static_cast<uint64_t>(std::ceil(p * static_cast<double>(total)));
  uint64_t seen = 0;
  // The open last bucket is left out; a rank that falls there returns maxNs.
  for (size_t i = 0; i + 1 < kBuckets; ++i) {
    seen += buckets_[i].load(std::memory_order_relaxed);
    if (seen >= rank) return std::min<uint64_t>((i + 1) * kBucketNs, maxNs());
  }
  return maxNs();
}

namespace {
TimeStats StatsOf(const TimeHistogram& h) {
  TimeStats s;
  s.count = h.count();
  s.p50Ns = h.percentileNs(0.5);
  s.p99Ns = h.percentileNs(0.99);
  s.p999Ns = h.percentileNs(0.999);
  s.maxNs = h.maxNs();
  return s;
}
}  // namespace

OutputCounters SoundOutput::counters() const {
  OutputCounters c;
  c.callbacks = callbacks_.load();
  c.framesRendered = frames_.load();
  c.underruns = underruns_.load();
  c.overruns = overruns_.load();
  c.busySkips = busySkips_.load();
  c.maxCallbackNs = maxCallbackNs_.load();
  c.callback = StatsOf(callbackTimes_);
  c.interval = StatsOf(intervals_);
  return c;
}

void SoundOutput::process(uint32_t frames, int16_t* out16, float* outFloat) {
  // The monotonic clock is read in user space (vDSO); a thread CPU clock would be a system call.
  auto started = std::chrono::steady_clock::now();
  const int64_t startNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count();
  // The first callback has no previous start, so it adds no interval.
  if (lastStartNs_ >= 0)
    intervals_.add(static_cast<uint64_t>(std::max<int64_t>(0, startNs - lastStartNs_)));
  lastStartNs_ = startNs;
  FlushDenormals();
  callbacks_.fetch_add(1, std::memory_order_relaxed);

  // Control code holds the lock only for a few instructions; a short spin covers that, and
  // a period of silence is better than waiting on a thread that might be descheduled.
  std::unique_lock lock(structure_, std::defer_lock);
  // At most 200 try_lock attempts, each followed by a pause instruction where SSE exists.
  for (int i = 0; i < 200 && !lock.try_lock(); ++i) {
#ifdef VX_HAVE_SSE
    _mm_pause();
#endif
  }
  // A busy lock still gives the device and taps a full zeroed period and counts its frames, but it
  // records no callback time.
  if (!lock.owns_lock()) {
    busySkips_.fetch_add(1, std::memory_order_relaxed);
    if (out16) std::memset(out16, 0, frames * 2 * sizeof(int16_t));
    if (outFloat) std::memset(outFloat, 0, frames * 2 * sizeof(float));
    feedTap(frames, out16, outFloat);
    frames_.fetch_add(frames, std::memory_order_relaxed);
    return;
  }

  // Low 16 bits are left and high 16 bits right, each scaled to 0..1; without a volume both are 1.
  // For example, 0x8000FFFF gives left 1.0 and right about 0.5.
  uint32_t packed = masterVolume_ ? masterVolume_->load(std::memory_order_relaxed) : 0xFFFFFFFFu;
  const float masterLeft = static_cast<float>(packed & 0xFFFFu) / 65535.0f;
  const float masterRight = static_cast<float>(packed >> 16) / 65535.0f;

  for (uint32_t done = 0; done < frames;) {
    // Mixes in steps of at most kMixStep frames; for example, 600 frames take steps of 256, 256
    // and 88.
    uint32_t n = std::min(kMixStep, frames - done);
    std::fill(mix_, mix_ + n * 2, 0.0f);
    for (Channel& ch : channels_) {
      ch.fed = false;
      ch.speed = 0;
    }
    for (SoundBuffer* b : buffers_) {
      if (!b->channel_) continue;
      Channel& ch = channels_[static_cast<size_t>(b->channel_ - 1)];
      if (b->audible()) ch.fed = true;
      // Only the first playing buffer with a sample rate sets the speed; for example, frequency
      // 22050 on a 44100 Hz format gives 0.5.
      if (ch.speed == 0 && b->playing_.load(std::memory_order_relaxed) &&
          b->format_.sampleRate > 0) {
        ch.speed = b->frequency_.load(std::memory_order_relaxed) /
                   static_cast<double>(b->format_.sampleRate);
      }
    }
    for (Channel& ch : channels_) {
      if (ch.users == 0) {
        ch.live = false;
        continue;
      }
      // The count stops at kStripTailSteps + 1, so it cannot overflow; a strip rests from the 17th
      // unfed step onward.
      ch.silentSteps = ch.fed ? 0 : std::min(ch.silentSteps + 1, kStripTailSteps + 1);
      // A strip that has heard nothing for a while rests until its deck is heard again.
      const bool resting = ch.silentSteps > kStripTailSteps;
      if (resting) ch.strip.rest(*ch.controls);
      ch.controls->beats().noteSpeed(ch.speed);
      ch.fx = -1;
      // The deck's effect place is looked up by its controls pointer on every step, so setFxStage
      // changes take effect on the next step.
      for (size_t p = 0; p < fxDecks_.size(); ++p) {
        if (fxDecks_[p].deck == ch.controls.get()) ch.fx = static_cast<int>(p);
      }
      ch.stripOn = !resting && ch.strip.wanted(*ch.controls);
      // A channel with neither an active strip nor a wanted effect stage is bypassed, and its
      // buffers mix straight into mix_.
      ch.live = ch.stripOn || (ch.fx >= 0 && fxDecks_[static_cast<size_t>(ch.fx)].wanted());
      if (ch.live) std::fill(ch.scratch, ch.scratch + n * 2, 0.0f);
    }
    for (SoundBuffer* b : buffers_) {
      if (b->isPrimary()) continue;
      Channel* ch = b->channel_ ? &channels_[static_cast<size_t>(b->channel_ - 1)] : nullptr;
      // Primary buffers are skipped; buffers of live channels go to the channel's scratch, and all
      // others go to the mix.
      b->mixInto(ch && ch->live ? ch->scratch : mix_, n);
    }
    for (Channel& ch : channels_) {
      if (!ch.live) continue;
      if (ch.stripOn) ch.strip.process(*ch.controls, ch.scratch, n);
      if (ch.fx >= 0)
        runFx(fxDecks_[static_cast<size_t>(ch.fx)], ch.scratch, n, &ch.controls->beats());
      // Each live channel is added to the mix after its strip and its deck effects.
      for (uint32_t i = 0; i < n * 2; ++i) mix_[i] += ch.scratch[i];
    }
    // The mix's effect stages run once the channels are summed and before the master gain.
    runFx(fxMix_, mix_, n, nullptr);
    for (uint32_t i = 0; i < n; ++i) {
      float l = mix_[2 * i] * masterLeft;
      float r = mix_[2 * i + 1] * masterRight;
      if (outFloat) {
        outFloat[2 * (done + i)] = l;
        outFloat[2 * (done + i) + 1] = r;
      }
      if (out16) {
        // Full scale is clamped to the 16-bit range; for example, 1.0 gives 32768, which becomes
        // 32767, and -1.0 gives -32768.
        out16[2 * (done + i)] =
            static_cast<int16_t>(std::clamp(std::lrint(l * 32768.0f), -32768L, 32767L));
        out16[2 * (done + i) + 1] =
            static_cast<int16_t>(std::clamp(std::lrint(r * 32768.0f), -32768L, 32767L));
      }
    }
    done += n;
    mixFrame_ += n;
    // The release store pairs with the acquire load in framesMixed, so readers on other threads
    // see a consistent frame count.
    framesMixed_.store(mixFrame_, std::memory_order_release);
  }
  // Taps are fed after the lock is released, so they never lengthen the time control code waits
  // for it.
  lock.unlock();
  feedTap(frames, out16, outFloat);
  frames_.fetch_add(frames, std::memory_order_relaxed);

  auto spent = std::chrono::steady_clock::now() - started;
  const uint64_t ns =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count());
  callbackTimes_.add(ns);
  if (ns > maxCallbackNs_.load(std::memory_order_relaxed)) {
    maxCallbackNs_.store(ns, std::memory_order_relaxed);  // only this thread writes it
  }
  // An overrun is a callback slower than its own period's length in kOutputRate frames; for
  // example, 512 frames at 44100 Hz allow 11609977 ns.
  if (spent > std::chrono::nanoseconds(static_cast<int64_t>(frames) * 1000000000 / kOutputRate)) {
    overruns_.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace vx::audio
