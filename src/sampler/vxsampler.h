// TVxSampler: four slots of short sounds held completely in memory, each a sound buffer on the
// main device and, when there is one, a second buffer with the same content on the monitor
// device. The track info window uses slot 1 for the metronome click or a loop cut from the
// track, and slots 3 and 4 for the previews of the two cue places it shows.
// Threads: every call comes from the UI thread. A load processes pending events between its
// reads; the BUSY flag keeps the other operations away from that slot meanwhile.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/vx_sound_device.h"
#include "engine/vxmpeg.h"
#include "platform/audio/sound_buffer.h"

namespace vx {

// Slot state flags.
enum TSlotFlag : uint8_t {
  ssEmpty = 1,
  ssLoading = 2,
  ssStopped = 4,
  ssPlaying = 8,
  ssBusy = 16,  // a load runs: every operation except reading the state refuses the slot
  ssBend = 32,
};

// Where a slot's sound came from.
struct TSampleInfo {
  std::string Id;  // "S:_" + date and time without separators
  std::string Dir;
  std::string Name;
  int FirstFrame = 0;
  int LastFrame = 0;
  int FirstOffset = 0;
  int LastOffset = 0;
  std::string BpmText;  // the five characters after "{B}" in the file name
  double Bpm = 0;
};

class TVxSampler {
 public:
  static constexpr int kSlots = 4;
  static constexpr int kMinPitch = -5200;
  static constexpr int kMaxPitch = 5200;
  static constexpr int kMaxSampleBytes = 10000000;
  static constexpr uint32_t kBufferFlags = 0x80E0;
  static constexpr const char* ClassName = "TVxSampler";

  // MonitorDevice may be null.
  TVxSampler(TVxSoundDev* MainDevice, TVxSoundDev* MonitorDevice);
  ~TVxSampler();
  TVxSampler(const TVxSampler&) = delete;
  TVxSampler& operator=(const TVxSampler&) = delete;

  // Slots are 1..4; every operation ignores other numbers (GetState gives 0).
  uint8_t GetState(int Slot) const;
  void SetState(int Slot, uint8_t Flags);

  // Cuts the bytes StartPos .. EndPos of the decoded track into the slot: the slot's first
  // sample is the decoded track's sample at byte StartPos. Raises EVXMMedia (30001 missing
  // file, 30002 impossible range, sound-layer refusals); the slot ends STOPPED either way.
  void LoadSample(int Slot, int StartPos, const std::string& FileName, int EndPos);
  // Copies Length bytes of PCM in Format into the slot. Raises EVXMMedia.
  void LoadBuffSample(int Slot, const uint8_t* Data, const TWaveFormat& Format, int Length);
  void Play(int Slot, bool Loop);
  void Stop(int Slot);
  // Play position of both buffers of a slot, in bytes (previews start at their cue place).
  void SetPosition(int Slot, int Pos);
  int GetPitch(int Slot) const;
  void SetPitch(int Slot, int Pitch);
  void BendOn(int Slot, int Delta);
  void BendOff(int Slot, int Delta);

  // The slot's buffers (null when it has none), for the console's mixer, which sets their
  // volume and pan directly.
  audio::SoundBuffer* MainBufferOf(int Slot) const;
  audio::SoundBuffer* MonitorBufferOf(int Slot) const;
  const TSampleInfo& Sample(int Slot) const { return Samples[Index(Slot < 1 ? 1 : Slot)]; }

  // Where a byte position of the decoded track lies for the track source: the frame to seek,
  // the decoded address that frame starts at, the position's offset from there, and the
  // source's frame size in bytes (the read unit).
  struct SourceSpot {
    int64_t frame = 0;
    int64_t address = 0;
    int offset = 0;
    int chunk = 4608;
  };
  static SourceSpot Locate(const TVxMpegFile& source, int64_t pos);

  TVxMpegFile Source;
  TVxSoundDev* MainDevice;
  TVxSoundDev* MonitorDevice;
  std::array<int, kSlots> BendBase{};
  std::vector<uint8_t> ReadBuffer;
  std::array<uint8_t, kSlots> SlotState{};
  std::array<std::unique_ptr<audio::SoundBuffer>, kSlots> MainBuffer;
  std::array<std::unique_ptr<audio::SoundBuffer>, kSlots> MonitorBuffer;
  std::array<TSampleInfo, kSlots> Samples;
  // The format of the last LoadBuffSample (all zero until then).
  TWaveFormat Format{0, 0, 0, 0, 0, 0};
  std::function<void(int Slot, uint8_t State)> OnChange;

 private:
  static bool Valid(int Slot) { return Slot >= 1 && Slot <= kSlots; }
  static size_t Index(int Slot) { return static_cast<size_t>(Slot - 1); }
  bool Has(int Slot, uint8_t flags) const { return (SlotState[Index(Slot)] & flags) != 0; }
  void ReleaseBuffers(int Slot);
  // The rate a slot's pitch is counted against: the rate of the sound it holds.
  int RateOf(int Slot) const;
  std::unique_ptr<audio::SoundBuffer> CreateOn(TVxSoundDev* device, const TWaveFormat& format,
                                               int bytes, const char* proc);
  void WriteToBuffer(audio::SoundBuffer& buffer, const uint8_t* data, int bytes);
  void ReadCut(int64_t from, int bytes, int* offset);
};

}  // namespace vx
