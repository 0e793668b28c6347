#include "midi/midiout.h"

#include <rtmidi/RtMidi.h>

#include "midi/rtmidi_api.h"

namespace vx {

using midi_detail::kClientName;
using midi_detail::TextOf;
using midi_detail::ToRtMidi;

namespace {
constexpr const char* kPortName = "MIDI out";
}  // namespace

std::vector<std::string> MidiOutputPorts(MidiApi api) {
  if (api == MidiApi::None) throw EMidiInputError("No MIDI system");
  std::vector<std::string> ports;
  try {
    RtMidiOut probe(ToRtMidi(api), kClientName);
    const unsigned count = probe.getPortCount();
    for (unsigned i = 0; i < count; ++i) ports.push_back(probe.getPortName(i));
  } catch (const RtMidiError& e) {
    throw EMidiInputError(TextOf(e));
  }
  return ports;
}

TMidiOutput::TMidiOutput() : message_(3) {}

TMidiOutput::~TMidiOutput() {
  Close();
}

void TMidiOutput::Open(MidiApi api, const std::string& portName) {
  Close();
  if (api == MidiApi::None) throw EMidiInputError("No MIDI system");
  try {
    auto out = std::make_unique<RtMidiOut>(ToRtMidi(api), kClientName);
    // RtMidi opens by number while other clients' ports come and go: the opened port is
    // checked by name and the opening tried again, as for the input.
    for (int attempt = 0; attempt < 5; ++attempt) {
      const unsigned count = out->getPortCount();
      unsigned port = count;
      for (unsigned i = 0; i < count; ++i)
        if (out->getPortName(i) == portName) port = i;
      if (port == count) break;
      out->openPort(port, kPortName);
      if (out->isPortOpen() && out->getPortName(port) == portName) {
        out_ = std::move(out);
        portName_ = portName;
        return;
      }
      out->closePort();
    }
  } catch (const RtMidiError& e) {
    throw EMidiInputError(TextOf(e));
  }
  throw EMidiInputError("MIDI Output Device " + portName + " not installed");
}

void TMidiOutput::Close() {
  if (!out_) return;
  try {
    out_->closePort();
  } catch (const RtMidiError&) {
    // A port that does not close is gone with its client below.
  }
  out_.reset();
  portName_.clear();
}

bool TMidiOutput::Send(uint8_t status, uint8_t data1, uint8_t data2) {
  if (!out_) return false;
  message_[0] = status;
  message_[1] = data1;
  message_[2] = data2;
  try {
    out_->sendMessage(&message_);
  } catch (const RtMidiError&) {
    return false;
  }
  return true;
}

}  // namespace vx
