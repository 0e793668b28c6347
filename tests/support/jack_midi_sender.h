// A JACK MIDI output port of the test's own, for tests that drive a MIDI input through a real
// JACK server (scripts/test.sh starts one and names it in VINYRA_JACK_SERVER). The client is
// named after the process, so that test processes running side by side never meet.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include <rtmidi/RtMidi.h>

namespace vx::test {

class JackMidiSender {
 public:
  JackMidiSender() : out_(RtMidi::UNIX_JACK, clientName()) { out_.openVirtualPort("out"); }
  static std::string clientName() { return "vxsend" + std::to_string(::getpid()); }
  std::string portName() const { return clientName() + ":out"; }
  void send(const std::vector<unsigned char>& message) { out_.sendMessage(&message); }

 private:
  RtMidiOut out_;
};

}  // namespace vx::test
