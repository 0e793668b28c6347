/*
 * Output streams that render only when driven: by render directly, by ManualBackend::renderAll, or
 * by tick from a virtual clock once start has registered the stream as a ticker. Each pass runs
 * the output in pieces of at most one period through scratch buffers sized in the constructor. The
 * 16-bit and float results are then kept, written to a WAV sink or dropped, as the capture flags
 * say. ManualBackend lists numbered devices, opens streams for them and maps each open stream by
 * its output's device id; a stream leaves that map in its destructor through forget.
 */
#include "platform/audio/manual_backend.h"

#include <cmath>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace vx::audio {

ManualStream::ManualStream(SoundOutput& output, Clock& clock, ManualBackend* owner)
    : output_(output), clock_(clock), owner_(owner) {
  // Each scratch buffer holds one period of interleaved stereo, and render never asks the output
  // for more than that at once.
  scratch16_.resize(size_t{output.periodFrames()} * 2);
  scratchFloat_.resize(size_t{output.periodFrames()} * 2);
}

ManualStream::~ManualStream() {
  stop();
  if (owner_) owner_->forget(this);
}

DsResult ManualStream::start() {
  if (started_) return DS_OK;
  started_ = true;
  // With a clock that is not virtual nothing is registered, and the stream renders only when
  // render is called.
  if (clock_.isVirtual()) {
    startTime_ = clock_.now();
    clockPeriods_ = 0;
    static_cast<VirtualClock&>(clock_).addTicker(this);
    registered_ = true;
  }
  return DS_OK;
}

void ManualStream::stop() {
  if (registered_) {
    static_cast<VirtualClock&>(clock_).removeTicker(this);
    registered_ = false;
  }
  started_ = false;
}

void ManualStream::render(uint32_t frames) {
  const uint32_t period = output_.periodFrames();
  while (frames > 0) {
    uint32_t n = std::min(frames, period);
    // The float scratch is passed only while float capture is on, so the output fills it only
    // then.
    output_.process(n, scratch16_.data(), keepFloat_ ? scratchFloat_.data() : nullptr);
    if (keep16_) captured_.insert(captured_.end(), scratch16_.begin(), scratch16_.begin() + 2 * n);
    // Each frame is 4 bytes, two 16-bit samples; after the sink reports an error, no later period
    // is written.
    if (sink_.IsOpen() && !streamFailed()) sink_.Write(scratch16_.data(), size_t{n} * 4);
    if (keepFloat_) {
      capturedFloat_.insert(capturedFloat_.end(), scratchFloat_.begin(),
                            scratchFloat_.begin() + 2 * n);
    }
    rendered_ += n;
    frames -= n;
  }
}

void ManualStream::clearCapture() {
  captured_.clear();
  capturedFloat_.clear();
}

void ManualStream::setCapture(bool int16, bool floatMix) {
  keep16_ = int16;
  keepFloat_ = floatMix;
}

Clock::Duration ManualStream::nextDue() const {
  // A period is rendered when its last frame is due, exactly in frames, rounded up to ns.
  uint64_t frames = (clockPeriods_ + 1) * output_.periodFrames();
  // Rounds up to whole nanoseconds. For example, a 512-frame period with no period ticked yet is
  // due 512e9 / 44100 = 11609977.3, so 11609978 ns after start.
  int64_t ns = static_cast<int64_t>((frames * 1000000000ull + kOutputRate - 1) / kOutputRate);
  // A positive ppm divides the span, so periods fall due earlier on the virtual clock, as from a
  // faster device.
  if (ratePpm_ != 0) ns = static_cast<int64_t>(std::ceil(double(ns) / (1.0 + ratePpm_ * 1e-6)));
  return startTime_ + Clock::Duration(ns);
}

void ManualStream::tick() {
  // The count goes up before rendering, so nextDue moves on to the end of the following period.
  ++clockPeriods_;
  render(output_.periodFrames());
}

bool ManualStream::streamToWav(const std::string& path) {
  // The file is stereo, 16-bit, at the output rate; 16-bit keeping stops and what was kept is
  // discarded.
  if (!sink_.Open(path, 2, kOutputRate, 16)) return false;
  keep16_ = false;
  captured_.clear();
  return true;
}

bool ManualStream::finishWav() {
  return sink_.Close();
}

bool ManualStream::writeWav(const std::string& path) const {
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  // Two bytes per kept sample; the header that follows is a 16-byte PCM fmt chunk with 2 channels,
  // a byte rate of the output rate times 4 and a block of 4 bytes.
  uint32_t dataBytes = static_cast<uint32_t>(captured_.size() * 2);
  out.write("RIFF", 4);
  put32(36 + dataBytes);
  out.write("WAVEfmt ", 8);
  put32(16);
  put16(1);
  put16(2);
  put32(kOutputRate);
  put32(kOutputRate * 4);
  put16(4);
  put16(16);
  out.write("data", 4);
  put32(dataBytes);
  out.write(reinterpret_cast<const char*>(captured_.data()), dataBytes);
  return static_cast<bool>(out);
}

void ManualBackend::setDeviceCount(int count) {
  std::lock_guard lock(mutex_);
  count_ = std::max(count, 0);
}

DsResult ManualBackend::enumerate(std::vector<DeviceInfo>* devices) {
  std::lock_guard lock(mutex_);
  devices->clear();
  for (int i = 1; i <= count_; ++i) {
    DeviceInfo d;
    d.id = idOf(i);
    d.name = "Manual " + std::to_string(i);
    d.hostApi = "Manual";
    // Every listed device reports 512 frames of latency.
    d.defaultLatencySec = 512.0 / kOutputRate;
    d.isDefault = i == 1;
    devices->push_back(d);
  }
  return DS_OK;
}

DsResult ManualBackend::openStream(const std::string& id, SoundOutput& output,
                                   std::unique_ptr<OutputStream>* stream) {
  std::lock_guard lock(mutex_);
  // The default output exists even when no device is enumerated, as a system default does.
  bool known = id.empty() || id == idOf(1);
  for (int i = 2; i <= count_; ++i) known = known || id == idOf(i);
  if (!known) return DSERR_NODRIVER;
  auto s = std::make_unique<ManualStream>(output, Clock::current(), this);
  // The map is keyed by the output's device id, not by the id asked for; a second stream with the
  // same key replaces the first in the map.
  streams_[output.deviceId()] = s.get();
  *stream = std::move(s);
  return DS_OK;
}

ManualStream* ManualBackend::stream(const std::string& id) {
  std::lock_guard lock(mutex_);
  // An empty id looks up device 1's entry.
  auto it = streams_.find(id.empty() ? idOf(1) : id);
  return it == streams_.end() ? nullptr : it->second;
}

void ManualBackend::renderAll(uint32_t frames) {
  // The pointers are copied under the lock and rendered after it is released, so the mutex is not
  // held while outputs process.
  std::vector<ManualStream*> all;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, s] : streams_) all.push_back(s);
  }
  for (auto* s : all) s->render(frames);
}

void ManualBackend::forget(ManualStream* stream) {
  std::lock_guard lock(mutex_);
  // The map is keyed by id, so the stream is found by searching for its pointer.
  for (auto it = streams_.begin(); it != streams_.end(); ++it) {
    if (it->second == stream) {
      streams_.erase(it);
      return;
    }
  }
}

}  // namespace vx::audio
