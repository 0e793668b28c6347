// Every live stream of the mix at once: starts a connection per enabled entry of the
// settings on the main output, hands each the title of what goes on air (through the
// template), stops them together. Threads: all on the control thread (the UI).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "broadcast/broadcast_settings.h"
#include "broadcast/stream_connection.h"

namespace vx::broadcast {

class Broadcaster {
 public:
  Broadcaster() = default;
  ~Broadcaster() { stop(); }
  Broadcaster(const Broadcaster&) = delete;
  Broadcaster& operator=(const Broadcaster&) = delete;

  // Starts every enabled connection. Messages for those that cannot start (the others
  // start anyway); no connection at all is a message too.
  std::vector<std::string> start(const BroadcastSettings& settings, audio::SoundOutput& output);
  void stop();
  bool active() const { return !connections_.empty(); }

  // The track going on air: each connection announces the template's text.
  void setTrack(const std::string& artist, const std::string& title);

  const std::vector<std::unique_ptr<StreamConnection>>& connections() const { return connections_; }

 private:
  std::vector<std::unique_ptr<StreamConnection>> connections_;
  std::string template_;
};

}  // namespace vx::broadcast
