// The Manual backend: outputs that render only when asked, on the calling thread. Tests call
// render(frames) directly, or install a virtual clock before opening the device: advancing
// the clock then renders every open manual output in whole periods at their due times. The
// output is kept (16-bit, and optionally float before quantisation) for inspection.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/sound_system.h"
#include "platform/audio/wav_writer.h"
#include "platform/clock.h"

namespace vx::audio {

class ManualBackend;

class ManualStream final : public OutputStream, public ClockTicker {
 public:
  ManualStream(SoundOutput& output, Clock& clock, ManualBackend* owner);
  ~ManualStream() override;

  DsResult start() override;
  void stop() override;

  // Renders `frames` frames now on the calling thread.
  void render(uint32_t frames);
  // Kept output, interleaved stereo.
  const std::vector<int16_t>& captured() const { return captured_; }
  const std::vector<float>& capturedFloat() const { return capturedFloat_; }
  void clearCapture();
  void setCapture(bool int16, bool floatMix);
  uint64_t framesRendered() const { return rendered_; }
  SoundOutput& output() { return output_; }
  // Writes what was kept as a 16-bit stereo 44100 Hz WAV file.
  bool writeWav(const std::string& path) const;
  // From now on every rendered period goes straight to a 16-bit stereo WAV file instead of
  // being kept, so long renders need no memory for their output. False when it cannot be
  // created. A write that fails (or passes the 4 GB WAV limit) stops the file there; see
  // streamFailed().
  bool streamToWav(const std::string& path);
  // Patches the file's sizes and closes it; false when any write failed.
  bool finishWav();
  bool streamFailed() const { return !sink_.Error().empty(); }
  const std::string& streamError() const { return sink_.Error(); }

  // The output's sample clock runs `ppm` parts per million faster (negative: slower) than the
  // virtual clock, as two real devices never agree exactly. Set before rendering starts.
  void setClockRatePpm(double ppm) { ratePpm_ = ppm; }
  double clockRatePpm() const { return ratePpm_; }

  Clock::Duration nextDue() const override;
  void tick() override;

 private:
  SoundOutput& output_;
  Clock& clock_;
  ManualBackend* owner_;
  bool started_ = false;
  bool registered_ = false;
  Clock::Duration startTime_{0};
  uint64_t rendered_ = 0;
  uint64_t clockPeriods_ = 0;
  double ratePpm_ = 0;
  bool keep16_ = true;
  bool keepFloat_ = false;
  std::vector<int16_t> captured_;
  std::vector<float> capturedFloat_;
  WavWriter sink_;
  std::vector<int16_t> scratch16_;
  std::vector<float> scratchFloat_;
};

class ManualBackend final : public AudioBackend {
 public:
  // Devices "Manual 1" .. "Manual n" (n = 2 unless set); the first is the default.
  void setDeviceCount(int count);
  DsResult enumerate(std::vector<DeviceInfo>* devices) override;
  DsResult openStream(const std::string& id, SoundOutput& output,
                      std::unique_ptr<OutputStream>* stream) override;

  // The open stream of a device ("" = default), or null.
  ManualStream* stream(const std::string& id);
  // Renders every open manual output by `frames` frames.
  void renderAll(uint32_t frames);

  static std::string idOf(int number) { return "Manual/Manual " + std::to_string(number); }

 private:
  friend class ManualStream;
  void forget(ManualStream* stream);
  std::mutex mutex_;
  int count_ = 2;
  std::map<std::string, ManualStream*> streams_;
};

}  // namespace vx::audio
