// Result codes, formats and flags of the software sound layer. The layer mirrors the sound API
// the engine was designed around: the result codes keep that API's names and values, so the
// engine's error texts and codes stay what its users know.
#pragma once

#include <cstdint>
#include <string>

namespace vx::audio {

// Result of every sound-layer call. 0 is success; failures are negative (HRESULT values).
enum DsResult : int32_t {
  DS_OK = 0,
  DSERR_ALLOCATED = static_cast<int32_t>(0x8878000Au),
  DSERR_CONTROLUNAVAIL = static_cast<int32_t>(0x8878001Eu),
  DSERR_INVALIDPARAM = static_cast<int32_t>(0x80070057u),
  DSERR_INVALIDCALL = static_cast<int32_t>(0x88780032u),
  DSERR_GENERIC = static_cast<int32_t>(0x80004005u),
  DSERR_PRIOLEVELNEEDED = static_cast<int32_t>(0x88780046u),
  DSERR_OUTOFMEMORY = static_cast<int32_t>(0x8007000Eu),
  DSERR_BADFORMAT = static_cast<int32_t>(0x88780064u),
  DSERR_UNSUPPORTED = static_cast<int32_t>(0x80004001u),
  DSERR_NODRIVER = static_cast<int32_t>(0x88780078u),
  DSERR_ALREADYINITIALIZED = static_cast<int32_t>(0x88780082u),
  DSERR_NOAGGREGATION = static_cast<int32_t>(0x80040110u),
  DSERR_BUFFERLOST = static_cast<int32_t>(0x88780096u),
  DSERR_OTHERAPPHASPRIO = static_cast<int32_t>(0x887800A0u),
  DSERR_UNINITIALIZED = static_cast<int32_t>(0x887800AAu),
};

inline bool Failed(int32_t result) {
  return result < 0;
}

// The rate every output runs at; a buffer whose frequency equals it is mixed without
// conversion.
inline constexpr uint32_t kOutputRate = 44100;

// The time stretcher behind key lock: Rubber Band's finer engine (R3, short window) or its
// faster one (R2).
enum class StretchEngine { Finer, Faster };

// Buffer description flags (the values of the API the engine was written for).
inline constexpr uint32_t DSBCAPS_PRIMARYBUFFER = 0x1;
inline constexpr uint32_t DSBCAPS_CTRLFREQUENCY = 0x20;
inline constexpr uint32_t DSBCAPS_CTRLPAN = 0x40;
inline constexpr uint32_t DSBCAPS_CTRLVOLUME = 0x80;
inline constexpr uint32_t DSBCAPS_CTRLPOSITIONNOTIFY = 0x100;
inline constexpr uint32_t DSBCAPS_GLOBALFOCUS = 0x8000;
inline constexpr uint32_t DSBCAPS_GETCURRENTPOSITION2 = 0x10000;

inline constexpr uint32_t DSBPLAY_LOOPING = 0x1;
inline constexpr uint32_t DSBSTATUS_PLAYING = 0x1;
inline constexpr uint32_t DSBSTATUS_LOOPING = 0x4;
inline constexpr uint32_t DSBLOCK_ENTIREBUFFER = 0x2;
inline constexpr uint32_t DSBFREQUENCY_ORIGINAL = 0;
inline constexpr uint32_t DSBFREQUENCY_MIN = 100;
inline constexpr uint32_t DSBFREQUENCY_MAX = 200000;  // the highest rate of a buffer's format
// The highest frequency a buffer plays at: the highest rate with the whole pitch range (+52 %)
// and room for the monitor's drift correction.
inline constexpr uint32_t kMaxPlayFrequency = 320000;
inline constexpr int32_t DSBVOLUME_MIN = -10000;
inline constexpr int32_t DSBVOLUME_MAX = 0;
inline constexpr int32_t DSBPAN_LEFT = -10000;
inline constexpr int32_t DSBPAN_RIGHT = 10000;
// Notification offset meaning "when the buffer stops".
inline constexpr uint32_t DSBPN_OFFSETSTOP = 0xFFFFFFFFu;

inline constexpr uint32_t DSSPEAKER_STEREO = 4;
inline constexpr uint32_t DSSCL_NORMAL = 1;
inline constexpr uint32_t DSSCL_PRIORITY = 2;
inline constexpr uint32_t DSSCL_EXCLUSIVE = 3;
inline constexpr uint32_t DSSCL_WRITEPRIMARY = 4;
// Capability flag of a driver the system only emulates; our devices never set it.
inline constexpr uint32_t DSCAPS_EMULDRIVER = 0x20;

inline constexpr uint16_t kFormatPcm = 1;
// 32-bit float samples: not used by the engine, accepted so that conversion quality can be
// measured without the 16-bit quantisation floor.
inline constexpr uint16_t kFormatFloat = 3;

struct PcmFormat {
  uint16_t formatTag = kFormatPcm;
  uint16_t channels = 2;
  uint32_t sampleRate = 44100;
  uint16_t bitsPerSample = 16;

  uint16_t blockAlign() const { return static_cast<uint16_t>(channels * bitsPerSample / 8); }
  uint32_t avgBytesPerSec() const { return sampleRate * blockAlign(); }
  // 1 or 2 channels; 8 or 16 bit PCM, or 32-bit float; a rate the frequency range allows.
  bool isSupported() const;
  bool operator==(const PcmFormat&) const = default;
};

struct BufferDesc {
  uint32_t flags = 0;
  uint32_t bufferBytes = 0;  // 0 for the primary buffer
  PcmFormat format;          // ignored for the primary buffer
};

struct DeviceCaps {
  uint32_t flags = 0;
  uint32_t maxSecondaryRate = DSBFREQUENCY_MAX;
  uint32_t minSecondaryRate = DSBFREQUENCY_MIN;
};

// One enumerated output device.
struct DeviceInfo {
  std::string id;       // stable: host API and device name
  std::string name;     // as the device reports it
  std::string hostApi;  // "ALSA", "JACK Audio Connection Kit", "Manual", ...
  double defaultLatencySec = 0;
  int maxOutputChannels = 2;
  bool isDefault = false;
};

}  // namespace vx::audio
