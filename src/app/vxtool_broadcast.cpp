// vxtool broadcast: streams tracks, in real time, to a streaming server through the same
// connection code the console's live stream uses; each track's tags are its title. Every
// change of the connection's state is one line on standard output, for scripts:
//   connecting | on air | retrying: WHY | failed: WHY | title: TEXT | dropped: N periods
// The password comes from a file or the environment, never from the command line.
#include <samplerate.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/vxtool.h"
#include "broadcast/broadcast_settings.h"
#include "broadcast/stream_connection.h"
#include "engine/vxmpeg.h"
#include "platform/audio/mix_tap.h"
#include "trackdata/file_tags.h"

namespace vx::tool {
namespace {

// The environment variable is read only when no --password-file is given.
constexpr const char* kPasswordVariable = "VINYRA_STREAM_PASSWORD";
// Frames per period pushed to the connection. At 44100 Hz, one period is 1024 × 1e6 / 44100 ≈
// 23219.95 µs, and PlayFile truncates this to a step of 23219 µs.
constexpr uint32_t kPeriodFrames = 1024;
// Every file is resampled to this rate before it reaches the connection.
constexpr double kRate = 44100.0;

int Usage() {
  std::cerr << "usage: vxtool broadcast FILE... --to icecast://USER@HOST:PORT/MOUNT "
               "[--format mp3|ogg|opus] [--bitrate K] [--password-file FILE] [--name TEXT] "
               "[--loop] [--retry-max SECONDS] [--retries N]\n"
               "  the password: the first line of --password-file, else $"
            << kPasswordVariable << "\n";
  return 2;
}

// Say uses this from the main thread, the watcher thread and the connection's listener, so each
// status line is written whole.
std::mutex printMutex;

// endl flushes every line, so a script reading through a pipe sees each change at once.
void Say(const std::string& line) {
  std::lock_guard lock(printMutex);
  std::cout << line << std::endl;
}

// Builds "STATE" or "STATE: MESSAGE"; a retrying state with a message gives "retrying: WHY".
std::string StatusLine(const broadcast::StreamStatus& s) {
  std::string line(broadcast::StateName(s.state));
  if (!s.message.empty()) line += ": " + s.message;
  return line;
}

// When the tags hold an artist or a title, they go through the template. Otherwise the title is
// the file name without folder or extension: "/music/Set 01.mp3" gives "Set 01".
std::string TrackTitle(const std::string& file, const std::string& tmpl) {
  if (auto tags = ReadFileTags(file); tags && (!tags->artist.empty() || !tags->title.empty()))
    return broadcast::FormatTitle(tmpl, tags->artist, tags->title);
  return std::filesystem::path(file).stem().string();
}

// Plays one file into the connection's ring at the pace of the clock (`next` is the time the
// next period is due). False when the stream failed or the file cannot be read.
bool PlayFile(const std::string& file, broadcast::StreamConnection& conn,
              std::chrono::steady_clock::time_point& next) {
  TVxMpegFile source;
  try {
    source.Open(file);
  } catch (const std::exception& e) {
    std::cerr << "vxtool broadcast: " << e.what() << "\n";
    return false;
  }
  const TWaveFormat* fmt = source.WaveFormat();
  // Only 16-bit mono or stereo sources are accepted; anything else ends this file with false.
  if (!fmt || fmt->channels < 1 || fmt->channels > 2 || fmt->bitsPerSample != 16) {
    std::cerr << "vxtool broadcast: no 16-bit audio in " << file << "\n";
    return false;
  }
  const int channels = fmt->channels;
  int err = 0;
  // The converter always works on two channels; mono samples are copied to both sides further
  // down.
  SRC_STATE* converter = src_new(SRC_SINC_FASTEST, 2, &err);
  if (!converter) {
    std::cerr << "vxtool broadcast: " << src_strerror(err) << "\n";
    return false;
  }
  // For a 48000 Hz source the ratio is 44100 / 48000 = 0.91875. The output buffer holds one block
  // of 4096 input frames at that ratio, plus 64 spare frames.
  const double ratio = kRate / fmt->samplesPerSec;
  std::vector<uint8_t> raw(static_cast<size_t>(4096 * fmt->blockAlign));
  std::vector<float> in, out(static_cast<size_t>(4096 * ratio + 64) * 2);
  std::vector<int16_t> pending;
  bool ok = true, end = false;
  while (ok && !end) {
    const int n = source.Read(raw.data(), static_cast<int>(raw.size()), false);
    // A read of exactly four zero bytes that is shorter than asked is the reader's end-of-data
    // mark and carries no audio. A read under four bytes, or one that returns nothing, also ends
    // the file.
    const bool endMark = n == 4 && raw[0] == 0 && raw[1] == 0 && raw[2] == 0 && raw[3] == 0;
    end = n <= 0 || (n < static_cast<int>(raw.size()) && (endMark || n < 4));
    const size_t frames =
        end && endMark ? 0 : static_cast<size_t>(std::max(0, n)) / fmt->blockAlign;
    in.resize(frames * 2);
    const auto* samples = reinterpret_cast<const int16_t*>(raw.data());
    for (size_t i = 0; i < frames; ++i) {
      // For mono, channels - 1 is 0, so left and right both take the one sample. For stereo they
      // take indices 2i and 2i+1 of the interleaved block.
      in[2 * i] = samples[i * channels] / 32768.0f;
      in[2 * i + 1] = samples[i * channels + channels - 1] / 32768.0f;
    }
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = static_cast<long>(frames);
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size() / 2);
    data.src_ratio = ratio;
    data.end_of_input = end ? 1 : 0;
    // The loop repeats while input is left because the output buffer filled. At the end of the
    // file it keeps going while the converter still yields frames, which flushes out its tail.
    do {
      if (src_process(converter, &data) != 0) break;
      for (long i = 0; i < data.output_frames_gen * 2; ++i)
        pending.push_back(static_cast<int16_t>(
            std::clamp(std::lrint(out[static_cast<size_t>(i)] * 32768.0f), -32768L, 32767L)));
      data.data_in += data.input_frames_used * 2;
      data.input_frames -= data.input_frames_used;
    } while (data.input_frames > 0 || (end && data.output_frames_gen > 0));
    // Whole periods go out as a sound card would take them.
    size_t at = 0;
    while (ok && pending.size() - at >= kPeriodFrames * 2) {
      // next is shared by reference across files, so the pacing clock runs on from one track to
      // the next without restarting.
      std::this_thread::sleep_until(next);
      next += std::chrono::microseconds(static_cast<int64_t>(kPeriodFrames * 1e6 / kRate));
      conn.tap().push(pending.data() + at, kPeriodFrames);
      at += kPeriodFrames * 2;
      // The state is checked after every period, and the file stops as soon as the connection has
      // failed.
      ok = conn.status().state != broadcast::StreamState::Failed;
    }
    // Samples short of a whole period stay in pending and are joined to the next read.
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(at));
  }
  src_delete(converter);
  return ok;
}

}  // namespace

int Broadcast(const Args& args) {
  std::vector<std::string> files;
  std::string to, passwordFile, name;
  broadcast::ConnectionSettings c;
  broadcast::RetryPolicy retry;
  bool loop = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the option's value. It returns false when the option is the last
    // argument, which leads to the usage text.
    auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    std::string v;
    try {
      if (a == "--to") {
        if (!value(to)) return Usage();
      } else if (a == "--format") {
        if (!value(v) || !broadcast::ParseFormat(v, c.format)) return Usage();
      } else if (a == "--bitrate") {
        if (!value(v)) return Usage();
        // Numbers that std::stoi or std::stod cannot parse throw, and the catch below turns that
        // into the usage text with status 2.
        c.bitrateKbps = std::stoi(v);
      } else if (a == "--password-file") {
        if (!value(passwordFile)) return Usage();
      } else if (a == "--password") {
        std::cerr << "vxtool broadcast: no password on the command line (other users can read "
                     "it); use --password-file or $"
                  << kPasswordVariable << "\n";
        return 2;
      } else if (a == "--name") {
        if (!value(c.streamName)) return Usage();
      } else if (a == "--loop") {
        loop = true;
      } else if (a == "--retry-max") {
        if (!value(v)) return Usage();
        // Seconds become milliseconds: "2.5" gives 2500.
        retry.maxPauseMs = static_cast<int>(std::stod(v) * 1000);
      } else if (a == "--retries") {
        if (!value(v)) return Usage();
        retry.attempts = std::stoi(v);
      } else if (!a.empty() && a[0] == '-') {
        return Usage();
      } else {
        files.push_back(a);
      }
    } catch (const std::exception&) {
      return Usage();
    }
  }
  if (files.empty() || to.empty()) return Usage();
  // Returns an error text, which is empty when the address was parsed into c.
  if (std::string bad = broadcast::ParseServerAddress(to, c); !bad.empty()) {
    std::cerr << "vxtool broadcast: " << bad << "\n";
    return 2;
  }
  if (!passwordFile.empty()) {
    std::ifstream in(passwordFile);
    // Only the first line of the file is used. A file that cannot be opened, or has no line to
    // read, gives status 1.
    if (!in || !std::getline(in, c.password)) {
      std::cerr << "vxtool broadcast: cannot read the password file " << passwordFile << "\n";
      return 1;
    }
    // Strips the carriage return a CRLF file leaves at the end of the line.
    if (!c.password.empty() && c.password.back() == '\r') c.password.pop_back();
  } else if (const char* env = std::getenv(kPasswordVariable)) {
    c.password = env;
  }
  if (c.password.empty()) {
    std::cerr << "vxtool broadcast: no password: give --password-file FILE or set $"
              << kPasswordVariable << "\n";
    return 2;
  }

  broadcast::StreamConnection conn(c, retry);
  const std::string tmpl = broadcast::BroadcastSettings{}.metadataTemplate;
  // The first track's title is in the stream from its first byte.
  conn.setTitle(TrackTitle(files[0], tmpl));
  // Counts entries into the on-air state; the wait below polls it until the first one or until the
  // connection fails.
  std::atomic<int> onAirCount{0};
  conn.setListener([&](const broadcast::StreamStatus& s) {
    if (s.state == broadcast::StreamState::OnAir) ++onAirCount;
    Say(StatusLine(s));
  });
  if (std::string bad = conn.start(nullptr); !bad.empty()) {
    std::cerr << "vxtool broadcast: " << bad << "\n";
    return 1;
  }
  // The tracks start once the server takes the stream: a listener hears each from its start.
  while (onAirCount == 0 && conn.status().state != broadcast::StreamState::Failed)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  std::atomic<bool> playing{true};
  // Polls the dropped-period count every 100 ms and prints the running total only when it has
  // grown since the last line.
  std::thread watcher([&] {
    uint64_t told = 0;
    while (playing) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const uint64_t dropped = conn.status().droppedPeriods;
      if (dropped > told) {
        told = dropped;
        Say("dropped: " + std::to_string(dropped) + " periods");
      }
    }
  });
  // If the connection failed while waiting for the server, no file is played.
  bool ok = conn.status().state != broadcast::StreamState::Failed;
  // The first period is due at once, and each later one is one period step after the last.
  auto next = std::chrono::steady_clock::now();
  do {
    // The first file that fails stops both the list and any looping.
    for (size_t i = 0; ok && i < files.size(); ++i) {
      const std::string title = TrackTitle(files[i], tmpl);
      conn.setTitle(title);
      Say("title: " + title);
      ok = PlayFile(files[i], conn, next);
    }
  } while (ok && loop);
  // The watcher is stopped and joined before the connection is stopped, because it reads
  // conn.status().
  playing = false;
  watcher.join();
  // The final state is read before stop().
  const bool failed = conn.status().state == broadcast::StreamState::Failed;
  conn.stop();
  // The status is 0 only when every file played and the connection did not end up failed.
  return ok && !failed ? 0 : 1;
}

}  // namespace vx::tool
