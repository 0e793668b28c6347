/*
 * Runs one live stream per object on a thread of its own. start validates the settings,
 * initialises libshout once per process, hooks the ring onto the output and launches run, which
 * loops connect, stream and close, pausing longer after each loss and ending Failed when retrying
 * cannot help or attempts run out, else Stopped. stream takes 50 ms blocks from the ring, encodes
 * them and hands them to libshout's non-blocking queue, counting bytes as sent only once they
 * leave that queue. Status and title live under statusMutex_, quit_ under waitMutex_ so stop can
 * cut any pause short, and a title change reaches announce through a generation counter checked
 * before each block.
 */
#include "broadcast/stream_connection.h"

#include <pthread.h>
#include <shout/shout.h>
#include <signal.h>

#include <algorithm>
#include <mutex>

#include "broadcast/server_requests.h"
#include "broadcast/stream_encoder.h"
#include "platform/audio/mix_tap.h"
#include "platform/audio/sound_output.h"

namespace vx::broadcast {

namespace {

using Clock = std::chrono::steady_clock;

// Taken from the ring at a time: 50 ms, so that the encoder gets even pieces and a title
// change lands within one of them.
constexpr size_t kBlockFrames = 2205;
// How long the thread sleeps when the ring had no full block or the server is still busy.
constexpr int kIdleMs = 10;
constexpr int kRequestTimeoutMs = 3000;

// Process-wide, so shout_init runs at most once however many connections start.
std::once_flag shoutReady;

const char* ContentType(StreamFormat f) {
  return f == StreamFormat::Mp3 ? "audio/mpeg" : "application/ogg";
}

// Unknown libshout codes keep their number in the text so they can still be told apart.
std::string Describe(int rc) {
  switch (rc) {
    case SHOUTERR_NOCONNECT:
      return "the server cannot be reached";
    case SHOUTERR_SOCKET:
      return "the connection to the server broke";
    case SHOUTERR_UNCONNECTED:
      return "the server closed the connection";
    case SHOUTERR_MALLOC:
      return "out of memory";
    case SHOUTERR_UNSUPPORTED:
      return "this server type cannot carry this format";
    default:
      return "the streaming library failed (" + std::to_string(rc) + ")";
  }
}

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

}  // namespace

// Stopped breaks to the shared return, so a value outside the enum also reads "stopped".
std::string_view StateName(StreamState s) {
  switch (s) {
    case StreamState::Connecting:
      return "connecting";
    case StreamState::OnAir:
      return "on air";
    case StreamState::Retrying:
      return "retrying";
    case StreamState::Failed:
      return "failed";
    case StreamState::Stopped:
      break;
  }
  return "stopped";
}

StreamConnection::StreamConnection(ConnectionSettings settings, RetryPolicy retry)
    : settings_(std::move(settings)),
      retry_(retry),
      tap_(std::make_unique<audio::MixTap>(kRingFrames)) {}

StreamConnection::~StreamConnection() {
  stop();
}

// Validation comes before shout_init and before the tap is attached, so bad settings leave the
// output untouched; an already running stream returns empty without doing anything.
std::string StreamConnection::start(audio::SoundOutput* output) {
  if (running()) return {};
  if (std::string bad = Validate(settings_); !bad.empty()) {
    setState(StreamState::Failed, bad);
    return bad;
  }
  std::call_once(shoutReady, [] { shout_init(); });
  if (output && !output->addTap(tap_.get()))
    return "Stream " + settings_.displayName() + ": the output feeds too many streams already.";
  output_ = output;
  {
    std::lock_guard lock(waitMutex_);
    quit_ = false;
  }
  {
    std::lock_guard lock(statusMutex_);
    status_ = StreamStatus{};
  }
  // Two int16 samples per stereo frame: 2205 frames take 4410 samples.
  block_.assign(kBlockFrames * 2, 0);
  thread_ = std::thread([this] { run(); });
  return {};
}

// The tap goes first so the output's callback stops feeding the ring; quit_ is set under
// waitMutex_ and then notified so a pause in progress wakes at once. A second call, as from the
// destructor, finds no output and no thread to join.
void StreamConnection::stop() {
  if (output_) output_->removeTap(tap_.get());
  output_ = nullptr;
  {
    std::lock_guard lock(waitMutex_);
    quit_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// An unchanged title is ignored; the generation is bumped after the lock is released, and announce
// then reads title_ under the lock, so it always sends the newest text.
void StreamConnection::setTitle(const std::string& title) {
  {
    std::lock_guard lock(statusMutex_);
    if (title == title_) return;
    title_ = title;
  }
  titleGeneration_.fetch_add(1);
}

StreamStatus StreamConnection::status() const {
  std::lock_guard lock(statusMutex_);
  StreamStatus s = status_;
  // The time on air is worked out at each call rather than stored.
  s.onAirMs = s.state == StreamState::OnAir ? MsSince(onAirSince_) : 0;
  s.droppedPeriods = tap_->overflows();
  s.droppedFrames = tap_->framesDropped();
  s.bytesSent = bytesSent_.load();
  return s;
}

bool StreamConnection::quitting() {
  std::lock_guard lock(waitMutex_);
  return quit_;
}

bool StreamConnection::pause(int ms) {
  std::unique_lock lock(waitMutex_);
  // The predicate is checked before waiting, so a stop that came earlier returns true at once.
  return wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return quit_; });
}

void StreamConnection::setState(StreamState state, const std::string& message) {
  StreamStatus copy;
  {
    std::lock_guard lock(statusMutex_);
    if (state == StreamState::OnAir && status_.state != StreamState::OnAir)
      onAirSince_ = Clock::now();
    status_.state = state;
    status_.message = message;
  }
  // status() takes statusMutex_ itself, so it must run after the block above has released it; the
  // listener is called without any lock held.
  copy = status();
  if (listener_) listener_(copy);
}

void StreamConnection::setMessage(const std::string& message) {
  {
    std::lock_guard lock(statusMutex_);
    status_.message = message;
  }
  if (listener_) listener_(status());
}

void StreamConnection::discardRing() {
  // Ends at the first pop that gives less than a full block.
  while (tap_->pop(block_.data(), kBlockFrames) == kBlockFrames) {
  }
}

void StreamConnection::run() {
  // A server that goes away would otherwise end the whole program at the next write.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // pthread_sigmask blocks it for this thread only; a write on a closed socket here then returns
  // an error instead.
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  // Counts losses in a row; a connection that comes on air resets it.
  int losses = 0;
  while (!quitting()) {
    {
      std::lock_guard lock(statusMutex_);
      status_.attempt = losses;
    }
    setState(StreamState::Connecting, {});
    std::string why;
    bool fatal = false;
    if (connect(why, fatal)) {
      losses = 0;
      {
        std::lock_guard lock(statusMutex_);
        status_.attempt = 0;
      }
      setState(StreamState::OnAir, {});
      stream(why);
    }
    // Only the connection is closed; the handle itself is kept for the next attempt.
    closeShout();
    encoder_.reset();
    if (quitting()) break;
    if (fatal) {
      finish();
      setState(StreamState::Failed, why);
      return;
    }
    ++losses;
    // attempts 0 never gives up; with attempts 3 the fourth loss in a row ends the stream.
    if (retry_.attempts > 0 && losses > retry_.attempts) {
      finish();
      setState(StreamState::Failed,
               why + "; given up after " + std::to_string(retry_.attempts) + " attempts");
      return;
    }
    // With firstPauseMs 1000: losses 1, 2, 3 wait 1000, 2000, 4000 ms, and from the fifth the
    // 16000 ms maximum holds; the shift stops at 20 so the int64 cannot overflow. The message
    // rounds up, 1500 ms showing as "2 s".
    const int64_t grown = static_cast<int64_t>(retry_.firstPauseMs) << std::min(losses - 1, 20);
    const int wait = static_cast<int>(std::min<int64_t>(grown, retry_.maxPauseMs));
    {
      std::lock_guard lock(statusMutex_);
      status_.attempt = losses;
    }
    setState(StreamState::Retrying,
             why + "; again in " + std::to_string((wait + 999) / 1000) + " s");
    // What plays meanwhile cannot be sent later: it is let go rather than counted as lost.
    const auto until = Clock::now() + std::chrono::milliseconds(wait);
    while (Clock::now() < until) {
      discardRing();
      // Slices of at most 50 ms keep the ring drained while waiting; a stop breaks out, and the
      // outer loop then sees quitting.
      if (pause(static_cast<int>(std::clamp<int64_t>(-MsSince(until), 1, 50)))) break;
    }
  }
  finish();
  setState(StreamState::Stopped, {});
}

void StreamConnection::finish() {
  closeShout();
  if (shout_) shout_free(shout_);
  shout_ = nullptr;
  encoder_.reset();
}

// A connection that fails while the handle is first made is fatal, since the same settings would
// fail again.
bool StreamConnection::connect(std::string& why, bool& fatal) {
  if (!shout_ && !configure(why)) {
    fatal = true;
    return false;
  }
  int rc = shout_open(shout_);
  const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
  // The non-blocking open answers BUSY or RETRY while the handshake is under way; it is polled
  // every kIdleMs until kConnectTimeoutMs has passed since shout_open returned.
  while (rc == SHOUTERR_BUSY || rc == SHOUTERR_RETRY) {
    discardRing();
    // Stopped while connecting: false with `why` empty and `fatal` unset, and run then leaves its
    // loop.
    if (pause(kIdleMs)) return false;
    if (Clock::now() > deadline) {
      why = "the server does not answer";
      return false;
    }
    rc = shout_get_connected(shout_);
  }
  const ConnectionSettings& c = settings_;
  if (rc != SHOUTERR_SUCCESS && rc != SHOUTERR_CONNECTED) {
    // The same login would be refused again, so retrying is pointless.
    if (rc == SHOUTERR_NOLOGIN) {
      // libshout only knows it was refused; the server says why to the same request.
      fatal = true;
      closeShout();
      why = "refused by the server: " + AskRefusal(c, ContentType(c.format), kRequestTimeoutMs);
    } else {
      why = Describe(rc);
    }
    return false;
  }
  std::string title;
  {
    std::lock_guard lock(statusMutex_);
    title = title_;
  }
  std::string error;
  // A fresh encoder for every connection, so each one starts the stream from its beginning with
  // the current title.
  encoder_ = MakeEncoder(c.format, c.bitrateKbps, title, error);
  if (!encoder_) {
    why = error;
    fatal = true;
    return false;
  }
  encoderDelay_ = encoder_->delayFrames();
  // 125 bytes per second for each kbit/s: at 128 kbit/s that is 16000 bytes, never less than 8192.
  LimitSendBuffers(c.host, c.port, std::max(8192, c.bitrateKbps * 125));  // about a second
  // The listener hears the mix from now on, not what piled up while connecting.
  discardRing();
  // Per-connection accounting for stream restarts at zero; titleSeen_ takes the current generation
  // so the title just given to the encoder is not announced again.
  given_ = 0;
  titleSeen_ = titleGeneration_.load();
  lastTitle_ = title;
  // A refused MP3 title only shows in the message; the connection stays up.
  if (!encoder_->carriesTitle() && !title.empty()) {
    const std::string refused = SendTitle(c, title, kRequestTimeoutMs);
    if (!refused.empty()) setMessage("Title not shown: " + refused);
  }
  return true;
}

bool StreamConnection::configure(std::string& why) {
  // One handle for the connection's whole life, opened again after each loss: the library
  // frees a handle's settings only while it is connected.
  shout_ = shout_new();
  if (!shout_) {
    why = "out of memory";
    return false;
  }
  const ConnectionSettings& c = settings_;
  // Icecast2 speaks HTTP; every other server type gets ICY.
  const bool icecast = c.server == ServerType::Icecast2;
  const std::string bitrate = std::to_string(c.bitrateKbps);
  int rc = SHOUTERR_SUCCESS;
  // Keeps the first failing code while the later settings are still applied.
  auto set = [&rc](int r) {
    if (rc == SHOUTERR_SUCCESS) rc = r;
  };
  set(shout_set_host(shout_, c.host.c_str()));
  set(shout_set_port(shout_, static_cast<unsigned short>(c.port)));
  set(shout_set_protocol(shout_, icecast ? SHOUT_PROTOCOL_HTTP : SHOUT_PROTOCOL_ICY));
  set(shout_set_tls(shout_, SHOUT_TLS_DISABLED));
  set(shout_set_user(shout_, c.user.c_str()));
  set(shout_set_password(shout_, c.password.c_str()));
  set(shout_set_mount(shout_, c.mount.c_str()));
  set(shout_set_content_format(shout_,
                               c.format == StreamFormat::Mp3 ? SHOUT_FORMAT_MP3 : SHOUT_FORMAT_OGG,
                               SHOUT_USAGE_AUDIO, nullptr));
  set(shout_set_nonblocking(shout_, 1));
  set(shout_set_agent(shout_, "Vinyra"));
  set(shout_set_public(shout_, c.isPublic ? 1 : 0));
  if (!c.streamName.empty()) set(shout_set_meta(shout_, SHOUT_META_NAME, c.streamName.c_str()));
  if (!c.description.empty())
    set(shout_set_meta(shout_, SHOUT_META_DESCRIPTION, c.description.c_str()));
  if (!c.genre.empty()) set(shout_set_meta(shout_, SHOUT_META_GENRE, c.genre.c_str()));
  set(shout_set_audio_info(shout_, SHOUT_AI_BITRATE, bitrate.c_str()));
  set(shout_set_audio_info(shout_, SHOUT_AI_SAMPLERATE, "44100"));
  set(shout_set_audio_info(shout_, SHOUT_AI_CHANNELS, "2"));
  if (rc != SHOUTERR_SUCCESS) {
    why = "the streaming library refuses the settings: " + std::string(shout_get_error(shout_));
    return false;
  }
  return true;
}

void StreamConnection::closeShout() {
  if (shout_) shout_close(shout_);  // an unopened handle only answers "not connected"
}

// BUSY and RETRY mean libshout queued the bytes, so they count as given; given_ includes what is
// still queued.
bool StreamConnection::sendBytes(const std::vector<uint8_t>& bytes, std::string& why) {
  if (bytes.empty()) return true;
  const int rc = shout_send(shout_, bytes.data(), bytes.size());
  given_ += bytes.size();
  if (rc == SHOUTERR_SUCCESS || rc == SHOUTERR_BUSY || rc == SHOUTERR_RETRY) return true;
  why = Describe(rc);
  return false;
}

void StreamConnection::announce(std::vector<uint8_t>& out) {
  const uint64_t generation = titleGeneration_.load();
  // A generation change alone is not enough: A, then B, then A again ends with the title on air
  // unchanged, hence the compare below.
  if (generation == titleSeen_) return;
  titleSeen_ = generation;
  std::string title;
  {
    std::lock_guard lock(statusMutex_);
    title = title_;
  }
  if (title == lastTitle_) return;
  lastTitle_ = title;
  if (encoder_->carriesTitle()) {
    // The Ogg stream ends and restarts into `out` before this block's audio is encoded after it.
    encoder_->setTitle(title, out);
  } else {
    const std::string refused = SendTitle(settings_, title, kRequestTimeoutMs);
    setMessage(refused.empty() ? std::string() : "Title not shown: " + refused);
  }
}

void StreamConnection::stream(std::string& why) {
  const size_t maxQueue =
      std::max<size_t>(16384, static_cast<size_t>(settings_.bitrateKbps) * 250);  // ~2 s
  uint64_t taken = 0;  // bytes the network has taken on this connection
  auto lastProgress = Clock::now();
  while (!quitting()) {
    bool worked = false;
    ssize_t queued = shout_queuelen(shout_);
    if (queued > 0) {
      // A null send pushes what libshout already queued without adding to it.
      const int rc = shout_send(shout_, nullptr, 0);
      if (rc != SHOUTERR_SUCCESS && rc != SHOUTERR_BUSY && rc != SHOUTERR_RETRY) {
        why = Describe(rc);
        return;
      }
      queued = shout_queuelen(shout_);
    }
    // Above maxQueue nothing is taken from the ring, which then fills until the output's callback
    // drops periods.
    if (queued >= 0 && static_cast<size_t>(queued) < maxQueue) {
      bytes_.clear();
      announce(bytes_);
      const size_t n = tap_->pop(block_.data(), kBlockFrames);
      if (n > 0 && !encoder_->encode(block_.data(), n, bytes_)) {
        why = encoder_->error();
        return;
      }
      if (!sendBytes(bytes_, why)) return;
      // A short block means the ring is nearly empty, so the thread pauses below.
      worked = n == kBlockFrames;
      queued = shout_queuelen(shout_);
    }
    // Bytes the network took are those handed over minus those still queued: given 50000 with 8000
    // queued makes 42000, and only the growth is added to bytesSent_.
    const uint64_t now = given_ - static_cast<uint64_t>(std::max<ssize_t>(0, queued));
    if (now > taken) {
      bytesSent_.fetch_add(now - taken);
      taken = now;
      lastProgress = Clock::now();
    } else if (queued > 0 && MsSince(lastProgress) > kStallMs) {
      why = "the server stopped taking the stream";
      return;
    }
    if (!worked && pause(kIdleMs)) return;
  }
}

}  // namespace vx::broadcast
