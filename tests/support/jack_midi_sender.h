// JACK MIDI ports of the test's own, for tests that drive a MIDI input, or read a MIDI output,
// through a real JACK server (scripts/test.sh starts one and names it in VINYRA_JACK_SERVER).
// The clients are named after the process, so that test processes running side by side never
// meet.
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

class JackMidiReceiver {
 public:
  // RtMidi queues what arrives; room for every lamp of a mapping many times over.
  JackMidiReceiver() : in_(RtMidi::UNIX_JACK, clientName(), 4096) { in_.openVirtualPort("in"); }
  static std::string clientName() { return "vxrecv" + std::to_string(::getpid()); }
  std::string portName() const { return clientName() + ":in"; }
  // The messages received since the last call.
  std::vector<std::vector<unsigned char>> take() {
    std::vector<std::vector<unsigned char>> all;
    std::vector<unsigned char> message;
    for (;;) {
      in_.getMessage(&message);
      if (message.empty()) return all;
      all.push_back(message);
    }
  }

 private:
  RtMidiIn in_;
};

}  // namespace vx::test
