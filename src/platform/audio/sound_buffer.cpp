#include "platform/audio/sound_buffer.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>
#include <utility>

#include <rubberband/RubberBandStretcher.h>

#include "platform/audio/sound_output.h"
#include "platform/audio/sound_system.h"

namespace vx::audio {

namespace {

constexpr uint32_t kChunkFrames = 128;       // converter input per feed: bounds its read-ahead
constexpr int64_t kPrimeFrames = 32;         // history given to a freshly started converter
constexpr uint32_t kSlowestConverted = 173;  // the converter's ratio limit of 256
constexpr uint64_t kOne = uint64_t{1} << 32;

constexpr uint32_t kStretchFeed = 2048;    // most source frames given to the stretcher at once
constexpr uint32_t kLockFadeFrames = 256;  // about 6 ms from the plain to the stretched signal
// A restarted stretcher owes its start delay (over 1000 frames) before its output lines up with
// the cursor. Produced in one step that is several steps' work (about 1 ms per buffer), and
// the jumps of the paused decks' loops made callbacks of up to 3 ms; instead each step drops at
// most this many frames beyond its own while the plain signal is heard, then fades over (about
// 30 ms for R3).
constexpr uint32_t kCatchUpFrames = 256;
// Speeds (frequency over the buffer's own rate) the stretcher follows: a deck's pitch span
// (+-52 %) with room for the monitor's drift correction. Outside them the plain path plays.
// Jumps back to the point of the last jump within this many output frames are repeats.
constexpr uint32_t kRepeatWindow = 11025;
constexpr double kSlowestStretch = 0.45;
constexpr double kFastestStretch = 1.6;

uint64_t StepFor(uint32_t freq) {
  return (uint64_t{freq} << 32) / kOutputRate;
}

}  // namespace

// What a stretcher needs beside itself, made together with it away from the buffer.
struct SoundBuffer::StretchKit {
  std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
  SRC_STATE* src = nullptr;
  std::vector<float> chunk, in, planar, out, work;
  ~StretchKit() {
    if (src) src_delete(src);
  }
};

// The link from a making job back to its buffer, cut when the buffer goes first.
struct SoundBuffer::KitHandoff {
  std::mutex lock;
  SoundBuffer* buffer = nullptr;
};

bool PcmFormat::isSupported() const {
  if (channels < 1 || channels > 2) return false;
  if (sampleRate < DSBFREQUENCY_MIN || sampleRate > DSBFREQUENCY_MAX) return false;
  if (formatTag == kFormatPcm) return bitsPerSample == 8 || bitsPerSample == 16;
  if (formatTag == kFormatFloat) return bitsPerSample == 32;
  return false;
}

float AttenuationToGain(int32_t hundredthsDb) {
  if (hundredthsDb <= DSBVOLUME_MIN) return 0.0f;
  if (hundredthsDb >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, hundredthsDb / 2000.0));
}

void VolumePanToGains(int32_t volume, int32_t pan, float* left, float* right) {
  volume = std::clamp(volume, DSBVOLUME_MIN, DSBVOLUME_MAX);
  pan = std::clamp(pan, DSBPAN_LEFT, DSBPAN_RIGHT);
  *left = AttenuationToGain(volume - std::max(pan, 0));
  *right = AttenuationToGain(volume + std::min(pan, 0));
}

SoundBuffer::SoundBuffer(std::shared_ptr<SoundOutput> output, const BufferDesc& desc, bool primary)
    : output_(std::move(output)),
      primary_(primary),
      flags_(desc.flags),
      format_(primary ? PcmFormat{} : desc.format),
      bytes_(primary ? 0 : desc.bufferBytes / desc.format.blockAlign() * desc.format.blockAlign()),
      frequency_(format_.sampleRate) {
  if (primary_) return;
  data_ = std::make_unique<uint8_t[]>(bytes_);
  std::memset(data_.get(), format_.bitsPerSample == 8 ? 0x80 : 0, bytes_);
  int error = 0;
  src_ = src_new(SRC_SINC_FASTEST, format_.channels, &error);
  inChunk_.assign(size_t{kChunkFrames} * format_.channels, 0.0f);
  work_.assign(size_t{SoundOutput::kMixStep} * format_.channels, 0.0f);
  handoff_ = std::make_shared<KitHandoff>();
  handoff_->buffer = this;
  output_->attach(this);
}

SoundBuffer::~SoundBuffer() {
  if (handoff_) {
    std::lock_guard g(handoff_->lock);
    handoff_->buffer = nullptr;
  }
  if (!primary_) {
    output_->assignChannel(this, nullptr);
    output_->detach(this);
  }
  if (src_) src_delete(src_);
  if (stretchSrc_) src_delete(stretchSrc_);
}

namespace {

// One thread makes the stretchers of every buffer, in the order asked; a job whose buffer has
// gone meanwhile hands its work to nobody. Never the callback's, never a control thread's.
class StretcherMaker {
 public:
  static StretcherMaker& instance() {
    static StretcherMaker maker;
    return maker;
  }
  void post(std::function<void()> job) {
    std::lock_guard g(lock_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    jobs_.push_back(std::move(job));
    wake_.notify_all();
  }
  void waitIdle() {
    std::unique_lock g(lock_);
    idle_.wait(g, [this] { return (jobs_.empty() || held_) && !busy_; });
  }
  void hold(bool on) {
    std::lock_guard g(lock_);
    held_ = on;
    wake_.notify_all();
    idle_.notify_all();
  }
  ~StretcherMaker() {
    {
      std::lock_guard g(lock_);
      stop_ = true;
      jobs_.clear();
      wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::unique_lock g(lock_);
    for (;;) {
      wake_.wait(g, [this] { return stop_ || (!jobs_.empty() && !held_); });
      if (stop_) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
      g.unlock();
      job();
      g.lock();
      busy_ = false;
      if (jobs_.empty()) idle_.notify_all();
    }
  }
  std::mutex lock_;
  std::condition_variable wake_, idle_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool held_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<SoundBuffer::StretchKit> SoundBuffer::makeStretchKit(const PcmFormat& format,
                                                                     StretchEngine engine) {
  using RubberBand::RubberBandStretcher;
  auto kit = std::make_unique<SoundBuffer::StretchKit>();
  RubberBandStretcher::Options options =
      RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionThreadingNever;
  options |=
      engine == StretchEngine::Finer
          ? RubberBandStretcher::OptionEngineFiner | RubberBandStretcher::OptionWindowShort
          : RubberBandStretcher::OptionEngineFaster | RubberBandStretcher::OptionTransientsSmooth;
  // R2's crisp transients (its default) bend steady tones by up to tens of cents and its
  // mixed ones smear clicks by over 10 ms; smooth keeps both in place (measured at +-8 %).
  // It stretches at the buffer's own rate and a converter of its own takes the result to
  // the output's: a pitch scale other than 1 would have it allocate at every restart.
  auto made = std::make_unique<RubberBandStretcher>(format.sampleRate, format.channels, options);
  made->setMaxProcessSize(kStretchFeed);
  const size_t ch = format.channels;
  if (format.sampleRate != kOutputRate) {
    int error = 0;
    kit->src = src_new(SRC_SINC_FASTEST, format.channels, &error);
    if (!kit->src) return nullptr;
    kit->chunk.assign(kChunkFrames * ch, 0.0f);
  }
  kit->in.assign(kStretchFeed * ch, 0.0f);
  kit->planar.assign(kStretchFeed * ch, 0.0f);
  kit->out.assign(size_t{SoundOutput::kMixStep} * ch, 0.0f);
  kit->work.assign(size_t{SoundOutput::kMixStep} * ch, 0.0f);
  // Its buffers grow to what the extreme ratios need now, not on the callback when the
  // pitch first goes there.
  const float* in[2] = {kit->planar.data(), kit->planar.data() + kStretchFeed};
  float* out[2] = {kit->out.data(), kit->out.data() + SoundOutput::kMixStep};
  for (double speed : {kSlowestStretch, kFastestStretch, 1.0}) {
    made->setTimeRatio(1.0 / speed);
    for (int i = 0; i < 8; ++i) {
      made->process(in, std::clamp<size_t>(made->getSamplesRequired(), 1, kStretchFeed), false);
      while (made->available() > 0)
        made->retrieve(out, std::min<size_t>(made->available(), SoundOutput::kMixStep));
    }
    made->reset();
  }
  kit->stretcher = std::move(made);
  return kit;
}

void SoundBuffer::waitForStretchers() {
  StretcherMaker::instance().waitIdle();
}

void SoundBuffer::holdStretcherMaking(bool hold) {
  StretcherMaker::instance().hold(hold);
}

DsResult SoundBuffer::setKeyLock(bool on, StretchEngine engine) {
  if (primary_) return DSERR_INVALIDCALL;
  if (on && !stretcherAsked_.exchange(true)) {
    std::shared_ptr<KitHandoff> handoff = handoff_;
    const PcmFormat format = format_;
    StretcherMaker::instance().post([handoff, format, engine] {
      std::unique_ptr<StretchKit> kit = makeStretchKit(format, engine);
      std::lock_guard g(handoff->lock);
      if (kit && handoff->buffer) handoff->buffer->adoptStretchKit(*kit);
    });
  }
  keyLock_.store(on, std::memory_order_relaxed);
  return DS_OK;
}

// On the maker's thread, under the handoff's lock. The callback touches none of these until it
// sees the stretcher published below.
void SoundBuffer::adoptStretchKit(StretchKit& kit) {
  stretchSrc_ = std::exchange(kit.src, nullptr);
  stretchChunk_ = std::move(kit.chunk);
  stretchIn_ = std::move(kit.in);
  stretchPlanar_ = std::move(kit.planar);
  stretchOut_ = std::move(kit.out);
  stretchWork_ = std::move(kit.work);
  stretcherOwned_ = std::move(kit.stretcher);
  stretcher_.store(stretcherOwned_.get(), std::memory_order_release);
}

void SoundBuffer::setStrip(std::shared_ptr<StripControls> controls) {
  if (!primary_) output_->assignChannel(this, std::move(controls));
}

DsResult SoundBuffer::lock(uint32_t offset, uint32_t bytes, LockRegions* regions, uint32_t flags) {
  if (!regions) return DSERR_INVALIDPARAM;
  *regions = LockRegions{};
  if (primary_) return DSERR_INVALIDCALL;
  if (lost_) return DSERR_BUFFERLOST;
  if (flags & DSBLOCK_ENTIREBUFFER) {
    offset = 0;
    bytes = bytes_;
  }
  if (bytes == 0 || offset >= bytes_ || bytes > bytes_) return DSERR_INVALIDPARAM;
  regions->ptr1 = data_.get() + offset;
  regions->bytes1 = std::min(bytes, bytes_ - offset);
  regions->bytes2 = bytes - regions->bytes1;
  regions->ptr2 = regions->bytes2 ? data_.get() : nullptr;
  return DS_OK;
}

DsResult SoundBuffer::unlock(const LockRegions& regions) {
  if (primary_) return DSERR_INVALIDCALL;
  auto inside = [&](const void* p, uint32_t n) {
    if (!p) return n == 0;
    auto* b = static_cast<const uint8_t*>(p);
    return b >= data_.get() && b + n <= data_.get() + bytes_;
  };
  if (!inside(regions.ptr1, regions.bytes1) || !inside(regions.ptr2, regions.bytes2))
    return DSERR_INVALIDPARAM;
  // Publishes the written bytes to the callback, which reads after an acquire.
  std::atomic_thread_fence(std::memory_order_release);
  return DS_OK;
}

DsResult SoundBuffer::play(uint32_t reserved, uint32_t priority, uint32_t flags) {
  if (reserved != 0 || priority != 0) return DSERR_INVALIDPARAM;
  if (primary_) return SoundSystem::instance().takeFault(Fault::PlayPrimary);
  if (lost_) return DSERR_BUFFERLOST;
  looping_ = (flags & DSBPLAY_LOOPING) != 0;
  if (!playing_.load()) {
    playGeneration_.fetch_add(1);
    playing_.store(true, std::memory_order_release);
  }
  return DS_OK;
}

DsResult SoundBuffer::stop() {
  if (primary_) return DS_OK;
  if (playing_.exchange(false)) {
    // The events are set after the lock is released: waking their waiter is no work for the
    // time the callback may be spinning on it.
    std::vector<AutoResetEvent*> atStop;
    {
      std::lock_guard lock(output_->structureLock());
      for (const auto& n : notify_) {
        if (n.offset == DSBPN_OFFSETSTOP) atStop.push_back(n.event);
      }
    }
    for (AutoResetEvent* e : atStop) e->set();
  }
  return DS_OK;
}

DsResult SoundBuffer::getCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) const {
  if (primary_) {
    if (playCursor) *playCursor = 0;
    if (writeCursor) *writeCursor = 0;
    return DS_OK;
  }
  int64_t pending = pendingFrame_.load();
  uint64_t frame = pending >= 0 ? static_cast<uint64_t>(pending) : (pos_.load() >> 32);
  uint32_t frames = frameCount();
  if (playCursor) *playCursor = static_cast<uint32_t>(frame) * format_.blockAlign();
  if (writeCursor) {
    uint64_t lead = 0;
    if (playing_) {
      // What the mixer may already have read: one mixing step and the converter's feed.
      lead =
          (uint64_t{SoundOutput::kMixStep} + 2 * kChunkFrames) * frequency_.load() / kOutputRate +
          kPrimeFrames;
      // The stretcher reads further ahead still: its latency.
      lead += stretchLead_.load(std::memory_order_relaxed);
    }
    *writeCursor = static_cast<uint32_t>((frame + lead) % frames) * format_.blockAlign();
  }
  return DS_OK;
}

DsResult SoundBuffer::setCurrentPosition(uint32_t offset) {
  if (primary_) return DSERR_INVALIDCALL;
  if (offset >= bytes_) return DSERR_INVALIDPARAM;
  pendingFrame_ = offset / format_.blockAlign();
  return DS_OK;
}

DsResult SoundBuffer::setFrequency(uint32_t hz) {
  if (!(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
  if (hz == DSBFREQUENCY_ORIGINAL) hz = format_.sampleRate;
  if (hz < DSBFREQUENCY_MIN || hz > kMaxPlayFrequency) return DSERR_INVALIDPARAM;
  frequency_ = hz;
  return DS_OK;
}

DsResult SoundBuffer::getFrequency(uint32_t* hz) const {
  if (!hz) return DSERR_INVALIDPARAM;
  if (!(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
  *hz = frequency_;
  return DS_OK;
}

DsResult SoundBuffer::setVolume(int32_t volume) {
  if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  volume_ = volume;
  return DS_OK;
}

DsResult SoundBuffer::getVolume(int32_t* volume) const {
  if (!volume) return DSERR_INVALIDPARAM;
  if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  *volume = volume_;
  return DS_OK;
}

DsResult SoundBuffer::setPan(int32_t pan) {
  if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
  if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
  pan_ = pan;
  return DS_OK;
}

DsResult SoundBuffer::getPan(int32_t* pan) const {
  if (!pan) return DSERR_INVALIDPARAM;
  if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
  *pan = pan_;
  return DS_OK;
}

DsResult SoundBuffer::getStatus(uint32_t* status) const {
  if (!status) return DSERR_INVALIDPARAM;
  *status = 0;
  if (playing_) *status = DSBSTATUS_PLAYING | (looping_ ? DSBSTATUS_LOOPING : 0);
  return DS_OK;
}

DsResult SoundBuffer::setNotificationPositions(std::span<const NotifyPosition> positions) {
  if (primary_ || !(flags_ & DSBCAPS_CTRLPOSITIONNOTIFY)) return DSERR_CONTROLUNAVAIL;
  if (playing_) return DSERR_INVALIDCALL;
  for (const auto& p : positions) {
    if (!p.event || (p.offset != DSBPN_OFFSETSTOP && p.offset >= bytes_)) return DSERR_INVALIDPARAM;
  }
  std::vector<NotifyPosition> copy(positions.begin(), positions.end());
  std::lock_guard lock(output_->structureLock());
  notify_.swap(copy);
  return DS_OK;
}

DsResult SoundBuffer::restore() {
  lost_ = false;
  return DS_OK;
}

DsResult SoundBuffer::setFormat(const PcmFormat& format) {
  if (!primary_) return DSERR_INVALIDCALL;
  if (DsResult f = SoundSystem::instance().takeFault(Fault::SetFormat); Failed(f)) return f;
  if (format.formatTag != kFormatPcm || !format.isSupported()) return DSERR_BADFORMAT;
  format_ = format;
  return DS_OK;
}

DsResult SoundBuffer::getFormat(PcmFormat* format) const {
  if (!format) return DSERR_INVALIDPARAM;
  *format = format_;
  return DS_OK;
}

// ---- Callback side ----

void SoundBuffer::readFrames(uint32_t first, uint32_t count, float* out) {
  const uint32_t samples = count * format_.channels;
  if (format_.formatTag == kFormatFloat) {
    std::memcpy(out, data_.get() + size_t{first} * format_.blockAlign(), samples * sizeof(float));
  } else if (format_.bitsPerSample == 16) {
    const uint8_t* p = data_.get() + size_t{first} * format_.blockAlign();
    for (uint32_t i = 0; i < samples; ++i) {
      int16_t s;
      std::memcpy(&s, p + 2 * i, 2);
      out[i] = static_cast<float>(s) * (1.0f / 32768.0f);
    }
  } else {
    const uint8_t* p = data_.get() + size_t{first} * format_.blockAlign();
    for (uint32_t i = 0; i < samples; ++i) out[i] = (static_cast<float>(p[i]) - 128.0f) / 128.0f;
  }
}

uint32_t SoundBuffer::renderDirect(float* out, uint32_t frames) {
  const uint32_t total = frameCount();
  uint32_t at = static_cast<uint32_t>(pos_.load(std::memory_order_relaxed) >> 32);
  uint32_t done = 0;
  while (done < frames) {
    if (at >= total) {
      if (!looping_) break;
      at = 0;
    }
    uint32_t n = std::min(frames - done, total - at);
    readFrames(at, n, out + size_t{done} * format_.channels);
    done += n;
    at += n;
  }
  std::fill(out + size_t{done} * format_.channels, out + size_t{frames} * format_.channels, 0.0f);
  return frames;
}

void SoundBuffer::renderLinear(float* out, uint32_t frames, uint64_t pos, uint64_t step) {
  const uint32_t total = frameCount();
  const uint32_t ch = format_.channels;
  float a[2], b[2];
  for (uint32_t i = 0; i < frames; ++i, pos += step) {
    uint64_t at = (pos >> 32) % total;
    uint64_t next = at + 1;
    if (next >= total) next = 0;
    readFrames(static_cast<uint32_t>(at), 1, a);
    if (next == 0 && !looping_) {
      b[0] = b[1] = 0.0f;
    } else {
      readFrames(static_cast<uint32_t>(next), 1, b);
    }
    float frac = static_cast<float>(pos & (kOne - 1)) / static_cast<float>(kOne);
    for (uint32_t c = 0; c < ch; ++c) out[size_t{i} * ch + c] = a[c] + (b[c] - a[c]) * frac;
  }
}

void SoundBuffer::readInput(int64_t* at, uint32_t count, float* out) {
  const int64_t total = frameCount();
  const uint32_t ch = format_.channels;
  uint32_t done = 0;
  while (done < count) {
    int64_t from = *at;
    uint32_t n = count - done;
    if (looping_) {
      from = ((from % total) + total) % total;
      n = static_cast<uint32_t>(std::min<int64_t>(n, total - from));
      readFrames(static_cast<uint32_t>(from), n, out + size_t{done} * ch);
    } else if (from < 0 || from >= total) {
      // Before the start or past the end of a one-shot buffer: silence.
      int64_t limit = from < 0 ? -from : int64_t{n};
      n = static_cast<uint32_t>(std::min<int64_t>(n, limit));
      std::fill_n(out + size_t{done} * ch, size_t{n} * ch, 0.0f);
    } else {
      n = static_cast<uint32_t>(std::min<int64_t>(n, total - from));
      readFrames(static_cast<uint32_t>(from), n, out + size_t{done} * ch);
    }
    done += n;
    *at = looping_ ? (from + n) % total : *at + n;
  }
}

void SoundBuffer::fillInputChunk() {
  readInput(&readFrame_, kChunkFrames, inChunk_.data());
  inChunkFrames_ = kChunkFrames;
  inChunkUsed_ = 0;
}

uint32_t SoundBuffer::renderConverted(float* out, uint32_t frames, uint32_t freq) {
  const uint32_t ch = format_.channels;
  uint32_t produced = 0;
  for (int guard = 0; produced < frames && guard < 4096; ++guard) {
    if (inChunkUsed_ == inChunkFrames_) fillInputChunk();
    SRC_DATA d{};
    d.data_in = inChunk_.data() + size_t{inChunkUsed_} * ch;
    d.input_frames = inChunkFrames_ - inChunkUsed_;
    d.data_out = out + size_t{produced} * ch;
    d.output_frames = frames - produced;
    d.src_ratio = static_cast<double>(kOutputRate) / freq;
    if (src_process(src_, &d) != 0) break;
    inChunkUsed_ += static_cast<uint32_t>(d.input_frames_used);
    produced += static_cast<uint32_t>(d.output_frames_gen);
  }
  std::fill(out + size_t{produced} * ch, out + size_t{frames} * ch, 0.0f);
  return frames;
}

void SoundBuffer::restartConverter(uint64_t pos) {
  src_reset(src_);
  inChunkFrames_ = inChunkUsed_ = 0;
  readFrame_ = static_cast<int64_t>(pos >> 32) - kPrimeFrames;
  if (looping_) {
    const int64_t total = frameCount();
    readFrame_ = ((readFrame_ % total) + total) % total;
  }
  // Run the history through the converter and drop its output, so the first frame that is
  // heard continues the signal instead of rising from a zero history.
  uint32_t freq = std::max(frequency_.load(), kSlowestConverted);
  src_set_ratio(src_, static_cast<double>(kOutputRate) / freq);
  uint64_t discard = (uint64_t{kPrimeFrames} * kOutputRate + freq / 2) / freq;
  while (discard > 0) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(discard, SoundOutput::kMixStep));
    renderConverted(work_.data(), n, freq);
    discard -= n;
  }
}

void SoundBuffer::restartStretcher(uint64_t pos, uint32_t freq) {
  RubberBand::RubberBandStretcher* st = stretcher_.load(std::memory_order_acquire);
  st->reset();
  stretchRatio_ = static_cast<double>(format_.sampleRate) / freq;
  st->setTimeRatio(stretchRatio_);
  // The stretcher's start pad comes from the ring itself, the frames before the cursor, and
  // its start delay is trimmed from the output: the first frame heard is the cursor's.
  const auto pad = static_cast<uint32_t>(st->getPreferredStartPad());
  stretchTrim_ = static_cast<uint32_t>(st->getStartDelay());
  stretchOwed_ = 0;
  lockMix_ = 0.0f;
  int64_t start = static_cast<int64_t>(pos >> 32);
  if (stretchSrc_) {
    // The converter after it is primed like the plain one: it starts a little earlier, on
    // stretched history, whose converted frames are dropped.
    src_reset(stretchSrc_);
    stretchChunkFrames_ = stretchChunkUsed_ = 0;
    start -= std::lrint(kPrimeFrames / stretchRatio_);
    stretchOwed_ = static_cast<uint32_t>((kPrimeFrames * kOutputRate + format_.sampleRate / 2) /
                                         format_.sampleRate);
  }
  stretchRead_ = start - pad;
  if (looping_) {
    const int64_t total = frameCount();
    stretchRead_ = ((stretchRead_ % total) + total) % total;
  }
  for (uint32_t left = pad; left > 0;) {
    const uint32_t n = std::min(left, kStretchFeed);
    feedStretcher(st, n);
    left -= n;
  }
}

void SoundBuffer::dropStretched(uint32_t frames, uint32_t freq) {
  const uint32_t trim = std::min(frames, stretchTrim_);
  pullStretched(nullptr, trim);
  stretchTrim_ -= trim;
  for (uint32_t left = std::min(frames - trim, stretchOwed_); left > 0;) {
    const uint32_t n = std::min(left, SoundOutput::kMixStep);
    renderStretched(stretchWork_.data(), n, freq);
    stretchOwed_ -= n;
    left -= n;
  }
}

void SoundBuffer::feedStretcher(RubberBand::RubberBandStretcher* st, uint32_t frames) {
  const uint32_t ch = format_.channels;
  readInput(&stretchRead_, frames, stretchIn_.data());
  for (uint32_t c = 0; c < ch; ++c) {
    for (uint32_t i = 0; i < frames; ++i)
      stretchPlanar_[size_t{c} * kStretchFeed + i] = stretchIn_[size_t{i} * ch + c];
  }
  const float* planes[2] = {stretchPlanar_.data(), stretchPlanar_.data() + kStretchFeed};
  st->process(planes, frames, false);
}

void SoundBuffer::pullStretched(float* out, uint32_t frames) {
  RubberBand::RubberBandStretcher* st = stretcher_.load(std::memory_order_acquire);
  const uint32_t ch = format_.channels;
  float* planes[2] = {stretchOut_.data(), stretchOut_.data() + SoundOutput::kMixStep};
  uint32_t produced = 0;
  for (int guard = 0; produced < frames && guard < 256; ++guard) {
    const int available = st->available();
    if (available <= 0) {
      feedStretcher(st, std::clamp<uint32_t>(static_cast<uint32_t>(st->getSamplesRequired()), 1,
                                             kStretchFeed));
      continue;
    }
    const auto got = static_cast<uint32_t>(st->retrieve(
        planes,
        std::min({static_cast<uint32_t>(available), frames - produced, SoundOutput::kMixStep})));
    stretchGiven_.store(stretchGiven_.load(std::memory_order_relaxed) + got,
                        std::memory_order_relaxed);
    if (!out) {
      produced += got;
      continue;
    }
    for (uint32_t i = 0; i < got; ++i) {
      for (uint32_t c = 0; c < ch; ++c)
        out[size_t{produced + i} * ch + c] = stretchOut_[size_t{c} * SoundOutput::kMixStep + i];
    }
    produced += got;
  }
  if (out) std::fill(out + size_t{produced} * ch, out + size_t{frames} * ch, 0.0f);
}

void SoundBuffer::renderStretched(float* out, uint32_t frames, uint32_t freq) {
  const double ratio = static_cast<double>(format_.sampleRate) / freq;
  if (ratio != stretchRatio_) {
    stretchRatio_ = ratio;
    stretcher_.load(std::memory_order_relaxed)->setTimeRatio(ratio);
  }
  if (!stretchSrc_) {
    pullStretched(out, frames);
    return;
  }
  const uint32_t ch = format_.channels;
  uint32_t produced = 0;
  for (int guard = 0; produced < frames && guard < 4096; ++guard) {
    if (stretchChunkUsed_ == stretchChunkFrames_) {
      pullStretched(stretchChunk_.data(), kChunkFrames);
      stretchChunkFrames_ = kChunkFrames;
      stretchChunkUsed_ = 0;
    }
    SRC_DATA d{};
    d.data_in = stretchChunk_.data() + size_t{stretchChunkUsed_} * ch;
    d.input_frames = stretchChunkFrames_ - stretchChunkUsed_;
    d.data_out = out + size_t{produced} * ch;
    d.output_frames = frames - produced;
    d.src_ratio = static_cast<double>(kOutputRate) / format_.sampleRate;
    if (src_process(stretchSrc_, &d) != 0) break;
    stretchChunkUsed_ += static_cast<uint32_t>(d.input_frames_used);
    produced += static_cast<uint32_t>(d.output_frames_gen);
  }
  std::fill(out + size_t{produced} * ch, out + size_t{frames} * ch, 0.0f);
}

void SoundBuffer::signalCrossings(uint64_t oldPos, uint64_t advance) {
  const uint64_t from = oldPos >> 32;
  const uint64_t moved = ((oldPos + advance) >> 32) - from;
  if (moved == 0 || notify_.empty()) return;
  const uint64_t total = frameCount();
  for (const auto& n : notify_) {
    if (n.offset == DSBPN_OFFSETSTOP) continue;
    uint64_t at = n.offset / format_.blockAlign();
    uint64_t dist = (at + total - from % total) % total;
    if (dist == 0) dist = total;
    if (dist <= moved) n.event->set();
  }
}

void SoundBuffer::mixInto(float* mix, uint32_t frames) {
  if (!playing_.load(std::memory_order_acquire)) return;
  std::atomic_thread_fence(std::memory_order_acquire);
  const uint64_t total = uint64_t{frameCount()} << 32;
  if (total == 0) return;

  bool restart = false;
  uint32_t generation = playGeneration_.load();
  if (generation != seenGeneration_) {
    seenGeneration_ = generation;
    restart = true;
  }
  uint64_t pos = pos_.load(std::memory_order_relaxed);
  int64_t pending = pendingFrame_.exchange(-1);
  if (pending >= 0) {
    pos = static_cast<uint64_t>(pending) << 32;
    restart = true;
    // The same point again soon after: a paused deck's repeat. Each repeat would restart the
    // stretcher (about 1 ms of work) for a snippet that is over before it has caught up, so
    // repeats play plain; once the buffer plays on past them the stretcher takes over again.
    repeating_ = pending == lastJump_ && sinceJump_ < kRepeatWindow;
    lastJump_ = pending;
    sinceJump_ = 0;
    if (repeating_) lockMix_ = 0.0f;  // a jump: nothing to fade from
  }
  if (pos >= total) pos = 0;
  if (repeating_ && sinceJump_ >= kRepeatWindow) repeating_ = false;
  sinceJump_ = std::min(sinceJump_ + frames, kRepeatWindow);

  const uint32_t freq = frequency_.load(std::memory_order_relaxed);
  // Key lock: the stretcher plays instead of the plain path below, the two crossfaded while
  // it is engaged or released. A buffer at silence (a monitor whose cue switch is off) spares
  // the stretcher's work and restarts it when it is heard again.
  const double speed = static_cast<double>(freq) / format_.sampleRate;
  const bool lockWanted = keyLock_.load(std::memory_order_relaxed) && !repeating_ &&
                          stretcher_.load(std::memory_order_acquire) && speed >= kSlowestStretch &&
                          speed <= kFastestStretch;
  const bool heard = volume_.load(std::memory_order_relaxed) > DSBVOLUME_MIN;
  if (!heard) lockMix_ = lockWanted ? 1.0f : 0.0f;
  const bool stretch = heard && (lockWanted || lockMix_ > 0.0f);
  if (restart || !stretch) stretching_ = false;
  if (stretch && !stretching_) {
    restartStretcher(pos, freq);
    stretching_ = true;
  }
  const bool plainHeard = !lockWanted || lockMix_ < 1.0f;

  // Below the converter's ratio limit (a few extreme pitches of low-rate buffers) linear
  // interpolation takes over.
  const bool linear = freq < kSlowestConverted;
  const bool convert = plainHeard && freq != kOutputRate && !linear;
  if (restart || linear || !plainHeard) converting_ = false;
  if (convert && !converting_) {
    pos_.store(pos, std::memory_order_relaxed);
    restartConverter(pos);
    converting_ = true;
  } else if (!convert && converting_) {
    converting_ = false;
    pos = (pos + kOne / 2) & ~(kOne - 1);  // continue from the nearest whole frame
    if (pos >= total) pos = looping_ ? pos - total : total - kOne;
  }
  if (convert) src_set_ratio(src_, static_cast<double>(kOutputRate) / freq);

  const uint64_t step = freq != kOutputRate ? StepFor(freq) : kOne;
  uint32_t n = frames;
  bool ends = false;
  if (!looping_) {
    uint64_t left = (total - pos + step - 1) / step;  // output frames until the end
    if (left <= frames) {
      n = static_cast<uint32_t>(left);
      ends = true;
    }
  }

  pos_.store(pos, std::memory_order_relaxed);
  if (n > 0) {
    float* w = work_.data();
    if (!plainHeard) {
      std::fill_n(w, size_t{n} * format_.channels, 0.0f);
    } else if (convert) {
      renderConverted(w, n, freq);
    } else if (linear) {
      renderLinear(w, n, pos, step);
    } else {
      renderDirect(w, n);
    }
    // A restarted stretcher still catching up is not heard (its mix is 0 since the restart):
    // this step's frames join what it owes.
    bool behind = false;
    if (const uint32_t due = stretch ? stretchTrim_ + stretchOwed_ : 0; due > 0) {
      behind = due > kCatchUpFrames;
      dropStretched(behind ? kCatchUpFrames + n : due, freq);
      if (behind) stretchOwed_ += n;
    }
    if (stretch && !behind) {
      float* stretched = stretchWork_.data();
      renderStretched(stretched, n, freq);
      if (!plainHeard) {
        w = stretched;
      } else {
        const float target = lockWanted ? 1.0f : 0.0f;
        const float delta = 1.0f / kLockFadeFrames;
        const uint32_t ch = format_.channels;
        for (uint32_t i = 0; i < n; ++i) {
          lockMix_ = target > lockMix_ ? std::min(target, lockMix_ + delta)
                                       : std::max(target, lockMix_ - delta);
          for (uint32_t c = 0; c < ch; ++c) {
            const size_t k = size_t{i} * ch + c;
            w[k] += (stretched[k] - w[k]) * lockMix_;
          }
        }
      }
    }
    int32_t volume = volume_.load(std::memory_order_relaxed);
    int32_t pan = pan_.load(std::memory_order_relaxed);
    if (volume != gainVolume_ || pan != gainPan_) {
      VolumePanToGains(volume, pan, &gainLeft_, &gainRight_);
      gainVolume_ = volume;
      gainPan_ = pan;
    }
    const float gl = gainLeft_, gr = gainRight_;
    if (format_.channels == 2) {
      for (uint32_t i = 0; i < n; ++i) {
        mix[2 * i] += w[2 * i] * gl;
        mix[2 * i + 1] += w[2 * i + 1] * gr;
      }
    } else {
      for (uint32_t i = 0; i < n; ++i) {
        mix[2 * i] += w[i] * gl;
        mix[2 * i + 1] += w[i] * gr;
      }
    }
  }

  const uint64_t advance = uint64_t{n} * step;
  uint64_t next = pos + advance;
  if (ends) {
    // A one-shot buffer stops at its end and rewinds, ready to play again.
    next = 0;
    converting_ = false;
    stretching_ = false;
    playing_.store(false, std::memory_order_release);
  } else if (next >= total) {
    next %= total;
  }
  uint32_t lead = 0;
  if (stretching_) {
    const int64_t frames64 = frameCount();
    lead = static_cast<uint32_t>(
        ((stretchRead_ - static_cast<int64_t>(next >> 32)) % frames64 + frames64) % frames64);
  }
  stretchLead_.store(lead, std::memory_order_relaxed);
  // The cursor is published before the events, so a woken waiter reads where it now is.
  pos_.store(next, std::memory_order_release);
  signalCrossings(pos, ends ? total - pos : advance);
  if (ends) {
    for (const auto& e : notify_) {
      if (e.offset == DSBPN_OFFSETSTOP) e.event->set();
    }
  }
}

}  // namespace vx::audio
