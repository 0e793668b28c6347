// What the MIDI input and output share of RtMidi: the mapping of our MIDI systems to its APIs,
// the client name, and its errors as our result codes and texts. Internal to src/midi.
#pragma once

#include <cstdint>
#include <string>

#include <rtmidi/RtMidi.h>

#include "midi/midiin.h"

namespace vx::midi_detail {

inline constexpr const char* kClientName = "Vinyra";

inline RtMidi::Api ToRtMidi(MidiApi api) {
  switch (api) {
    case MidiApi::Alsa:
      return RtMidi::LINUX_ALSA;
    case MidiApi::Jack:
      return RtMidi::UNIX_JACK;
    case MidiApi::None:
      break;
  }
  return RtMidi::RTMIDI_DUMMY;
}

// RtMidi's error type doubles as our result code: 0 is success, every error type is above 0.
inline uint16_t CodeOf(const RtMidiError& e) {
  int type = static_cast<int>(e.getType());
  return static_cast<uint16_t>(type > 0 ? type : RtMidiError::UNSPECIFIED);
}

inline std::string TextOf(const RtMidiError& e) {
  return e.getMessage().empty() ? "Specified error number is out of range" : e.getMessage();
}

}  // namespace vx::midi_detail
