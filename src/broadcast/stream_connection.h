// One live stream of the mix to one server: its own ring fed by the main output's callback
// (a MixTap, as the recording has), and its own thread that encodes what the ring holds and
// sends it, connects, announces titles, and reconnects with growing pauses after a loss.
// The callback never waits for it: when the network is slow the thread stops taking from the
// ring, the ring fills, and the callback drops whole periods and counts them.
// Threads: start, stop and the destructor on the control thread (the UI, or vxtool's main);
// setTitle, status and the counters on any thread; the listener is called on the
// connection's own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "broadcast/broadcast_settings.h"

typedef struct shout shout_t;

namespace vx {
namespace audio {
class MixTap;
class SoundOutput;
}  // namespace audio

namespace broadcast {

class StreamEncoder;

enum class StreamState { Stopped, Connecting, OnAir, Retrying, Failed };
std::string_view StateName(StreamState s);  // "stopped", "connecting", "on air", ...

struct StreamStatus {
  StreamState state = StreamState::Stopped;
  // Why the stream is retrying or failed (the server's own words when it gave any), or what
  // else the DJ should know (a title the server did not take).
  std::string message;
  int64_t onAirMs = 0;  // since the connection came up; 0 when not on air
  uint64_t droppedPeriods = 0;
  uint64_t droppedFrames = 0;
  uint64_t bytesSent = 0;  // taken by the network, all connections of this stream together
  int attempt = 0;         // reconnection attempts since the last time on air
};

struct RetryPolicy {
  int firstPauseMs = 1000;
  int maxPauseMs = 16000;
  int attempts = 0;  // 0: retries for ever
};

class StreamConnection {
 public:
  // Four seconds of room: what a slow network may hold back before periods are lost.
  static constexpr uint32_t kRingFrames = 44100 * 4;
  // A connection whose server takes nothing for this long is given up and made again.
  static constexpr int kStallMs = 15000;
  // The time a server has to accept the stream.
  static constexpr int kConnectTimeoutMs = 10000;

  StreamConnection(ConnectionSettings settings, RetryPolicy retry);
  ~StreamConnection();  // stops
  StreamConnection(const StreamConnection&) = delete;
  StreamConnection& operator=(const StreamConnection&) = delete;

  using Listener = std::function<void(const StreamStatus&)>;
  // Before start: told every change of state (on the connection's thread).
  void setListener(Listener listener) { listener_ = std::move(listener); }

  // Attaches the ring to `output` (null: the caller pushes into tap() itself) and starts the
  // thread. Empty, or why the stream cannot start (bad settings, no room on the output).
  std::string start(audio::SoundOutput* output);
  // Detaches from the output, closes the connection and ends the thread.
  void stop();
  bool running() const { return thread_.joinable(); }

  audio::MixTap& tap() { return *tap_; }
  // The text announced for what goes on air (UTF-8); sent when it differs from the last.
  void setTitle(const std::string& title);
  StreamStatus status() const;
  const ConnectionSettings& settings() const { return settings_; }
  // What a decoder puts before the first frame sent (known once on air).
  int encoderDelayFrames() const { return encoderDelay_.load(); }

 private:
  void run();
  // Opens the connection; false with `why` set (and `fatal` when retrying cannot help).
  bool connect(std::string& why, bool& fatal);
  // Sends until the connection is lost (`why` set) or the stream is stopped.
  void stream(std::string& why);
  bool sendBytes(const std::vector<uint8_t>& bytes, std::string& why);
  void announce(std::vector<uint8_t>& out);
  bool configure(std::string& why);
  void closeShout();
  void finish();  // closes and frees the connection and the encoder
  void discardRing();
  // Waits up to `ms` for stop(); true when stopping.
  bool pause(int ms);
  bool quitting();
  void setState(StreamState state, const std::string& message);
  void setMessage(const std::string& message);

  const ConnectionSettings settings_;
  const RetryPolicy retry_;
  Listener listener_;
  std::unique_ptr<audio::MixTap> tap_;
  audio::SoundOutput* output_ = nullptr;
  std::thread thread_;

  // Connection thread only.
  shout_t* shout_ = nullptr;
  std::unique_ptr<StreamEncoder> encoder_;
  std::vector<int16_t> block_;
  std::vector<uint8_t> bytes_;
  uint64_t given_ = 0;  // bytes handed to libshout on this connection
  uint64_t titleSeen_ = 0;
  std::string lastTitle_;

  std::mutex waitMutex_;
  std::condition_variable wake_;
  bool quit_ = false;

  mutable std::mutex statusMutex_;
  StreamStatus status_;
  std::chrono::steady_clock::time_point onAirSince_;
  std::string title_;
  std::atomic<uint64_t> titleGeneration_{0};
  std::atomic<uint64_t> bytesSent_{0};
  std::atomic<int> encoderDelay_{0};
};

}  // namespace broadcast
}  // namespace vx
