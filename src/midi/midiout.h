// The MIDI output component: one output port of the ALSA sequencer or of JACK MIDI (through
// RtMidi), chosen by name as the input is, for the messages that light a controller's lamps.
// UI thread only: RtMidi hands a message to the system at once (ALSA) or through its own ring
// to the JACK process thread, so sending never waits for the device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "midi/midiin.h"

class RtMidiOut;

namespace vx {

// The output ports of api (the ports messages can be sent to). Throws EMidiInputError when the
// system cannot be reached.
std::vector<std::string> MidiOutputPorts(MidiApi api);

class TMidiOutput {
 public:
  TMidiOutput();
  ~TMidiOutput();
  TMidiOutput(const TMidiOutput&) = delete;
  TMidiOutput& operator=(const TMidiOutput&) = delete;

  // Opens the port of this name on api; throws EMidiInputError when it is not there or does
  // not open.
  void Open(MidiApi api, const std::string& portName);
  void Close();
  bool isOpen() const { return out_ != nullptr; }
  const std::string& portName() const { return portName_; }

  // False when the system refused the message (the port went away).
  bool Send(uint8_t status, uint8_t data1, uint8_t data2);

 private:
  std::unique_ptr<RtMidiOut> out_;
  std::string portName_;
  std::vector<unsigned char> message_;
};

}  // namespace vx
