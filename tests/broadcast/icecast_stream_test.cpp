// Live streams against a real Icecast 2 server started by the test on 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "broadcast/icecast_server.h"
#include "broadcast/stream_connection.h"
#include "broadcast/stream_rig.h"

namespace vx::broadcast {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits (polling, up to `limit`) for `done`; returns how long it took, or limit + 1 ms.
std::chrono::milliseconds TimeUntil(const std::function<bool()>& done,
                                    std::chrono::milliseconds limit) {
  const auto begin = Clock::now();
  while (Clock::now() - begin <= limit) {
    if (done()) return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    std::this_thread::sleep_for(10ms);
  }
  return limit + 1ms;
}

ConnectionSettings Local(int port, const std::string& mount, StreamFormat format, int kbps) {
  ConnectionSettings c;
  c.host = "127.0.0.1";
  c.port = port;
  c.mount = mount;
  c.password = test::IcecastServer::kSourcePassword;
  c.format = format;
  c.bitrateKbps = kbps;
  c.streamName = "Vinyra test";
  return c;
}

RetryPolicy QuickRetry() {
  RetryPolicy r;
  r.firstPauseMs = 250;
  r.maxPauseMs = 2000;
  return r;
}

// The title a listener joining now finds in the stream's own comments (Ogg formats).
std::string ListenerTitle(const std::string& url) {
  std::string out;
  test::RunCommand(
      "timeout 5 ffprobe -v error -show_entries stream_tags=title -of "
      "default=noprint_wrappers=1:nokey=1 '" +
          url + "' 2>/dev/null",
      &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Icecast 2.4 reads neither an Opus stream's comments nor title updates for Ogg mounts: its
// listeners' players show the title, its status page cannot.
bool StatusShowsTitles(const test::IcecastServer& server, StreamFormat f) {
  const QString id = server.status().value("server_id").toString();
  return f != StreamFormat::Opus || !id.startsWith("Icecast 2.4");
}

struct FormatCase {
  StreamFormat format;
  int kbps;
  const char* mount;
};

class IcecastStream : public ::testing::TestWithParam<FormatCase> {};

TEST_P(IcecastStream, GoesOnAirAtOnceCarriesTheMixAndShowsEachTitle) {
  const FormatCase& fc = GetParam();
  test::IcecastServer server;
  ASSERT_TRUE(server.start());
  test::OutputRig rig;
  rig.startCallbacks();
  StreamConnection conn(Local(server.port(), fc.mount, fc.format, fc.kbps), QuickRetry());
  conn.setTitle("Ànne Träume - Dawn ✓");
  ASSERT_EQ(conn.start(&rig.output()), "");
  const auto onAir = TimeUntil([&] { return conn.status().state == StreamState::OnAir; }, 3s);
  EXPECT_LE(onAir, 3000ms) << conn.status().message;
  ASSERT_EQ(conn.status().state, StreamState::OnAir) << conn.status().message;

  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + fc.mount;
  // The status page shows each title within 2 s; the listeners of an Ogg stream find it in
  // the stream's comments.
  const bool statusShows = StatusShowsTitles(server, fc.format);
  auto check = [&](const std::string& title) {
    if (statusShows) {
      EXPECT_LE(TimeUntil([&] { return server.title(fc.mount) == title; }, 2s), 2000ms)
          << "shown: " << server.title(fc.mount);
    }
    if (fc.format != StreamFormat::Mp3) {
      // Each look takes ffprobe a second or so of its own.
      EXPECT_LE(TimeUntil([&] { return ListenerTitle(url) == title; }, 6s), 6000ms)
          << "a listener reads: " << ListenerTitle(url);
    }
  };
  check("Ànne Träume - Dawn ✓");
  const std::vector<int16_t> heard = test::Listen(url, 4.0);
  conn.setTitle("Bo - Second Track");
  check("Bo - Second Track");

  conn.stop();
  rig.stopCallbacks();
  ASSERT_GE(heard.size(), size_t{44100} * 2 * 3) << "the listener got too little";
  const test::Match m = test::FindIn(rig.sent(), heard);
  EXPECT_GT(m.correlation, 0.9) << "at frame " << m.offset;
  EXPECT_EQ(conn.status().droppedPeriods, 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, IcecastStream,
                         ::testing::Values(FormatCase{StreamFormat::Mp3, 192, "/live.mp3"},
                                           FormatCase{StreamFormat::Ogg, 128, "/live.ogg"},
                                           FormatCase{StreamFormat::Opus, 128, "/live.opus"}),
                         [](const auto& info) {
                           return std::string(FormatName(info.param.format));
                         });

TEST(IcecastStreamLoss, ComesBackByItselfWhenTheServerIsBack) {
  test::IcecastServer server;
  ASSERT_TRUE(server.start());
  test::OutputRig rig;
  rig.startCallbacks();
  StreamConnection conn(Local(server.port(), "/back.mp3", StreamFormat::Mp3, 128), QuickRetry());
  ASSERT_EQ(conn.start(&rig.output()), "");
  ASSERT_LE(TimeUntil([&] { return conn.status().state == StreamState::OnAir; }, 3s), 3000ms);

  server.stop();
  EXPECT_LE(TimeUntil([&] { return conn.status().state == StreamState::Retrying; }, 5s), 5000ms);
  std::this_thread::sleep_for(3s);  // a few pauses grow meanwhile
  ASSERT_TRUE(server.start());
  const auto back = TimeUntil(
      [&] { return conn.status().state == StreamState::OnAir && server.hasMount("/back.mp3"); },
      10s);
  EXPECT_LE(back, 10000ms) << conn.status().message;
  conn.stop();
}

struct Refusal {
  const char* name;
  std::function<void(ConnectionSettings&)> change;
  const char* says;
};

TEST(IcecastStreamRefusal, ARefusedLoginStopsWithTheServersReasonAndIsNotRetried) {
  test::IcecastServer server;
  ASSERT_TRUE(server.start());
  StreamConnection taken(Local(server.port(), "/taken.mp3", StreamFormat::Mp3, 128), QuickRetry());
  ASSERT_EQ(taken.start(nullptr), "");
  ASSERT_LE(TimeUntil([&] { return taken.status().state == StreamState::OnAir; }, 3s), 3000ms);

  const Refusal cases[] = {
      {"wrong password", [](ConnectionSettings& c) { c.password = "not-it"; }, "401"},
      {"mount in use", [](ConnectionSettings& c) { c.mount = "/taken.mp3"; }, "in use"},
  };
  for (const Refusal& r : cases) {
    ConnectionSettings c = Local(server.port(), "/refused.mp3", StreamFormat::Mp3, 128);
    r.change(c);
    StreamConnection conn(c, QuickRetry());
    int changes = 0;
    conn.setListener([&](const StreamStatus&) { ++changes; });
    ASSERT_EQ(conn.start(nullptr), "");
    EXPECT_LE(TimeUntil([&] { return conn.status().state == StreamState::Failed; }, 5s), 5000ms)
        << r.name;
    std::this_thread::sleep_for(1500ms);  // longer than the first pauses: nothing is retried
    const StreamStatus s = conn.status();
    EXPECT_EQ(s.state, StreamState::Failed) << r.name;
    EXPECT_NE(s.message.find(r.says), std::string::npos) << r.name << ": " << s.message;
    EXPECT_EQ(s.message.find(c.password), std::string::npos) << "the password shows";
    EXPECT_EQ(changes, 2) << r.name << ": connecting, failed";
    conn.stop();
  }
  taken.stop();
}

// A server that answers the handshake and then never reads another byte.
class DeafServer {
 public:
  DeafServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The smallest receive window the kernel allows (taken by every accepted connection), so
    // that the sender's buffers fill soon.
    int small = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::listen(listener_, 4);
    thread_ = std::thread([this] {
      // The library first asks without its login and logs in on a new connection after the
      // refusal; the stream then goes on the one that logged in.
      for (;;) {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        std::string request;
        char ch;
        while (request.find("\r\n\r\n") == std::string::npos && ::recv(client, &ch, 1, 0) == 1)
          request += ch;
        if (request.find("Authorization:") == std::string::npos) {
          const char no[] = "HTTP/1.0 401 Authentication Required\r\n\r\n";
          ::send(client, no, sizeof no - 1, MSG_NOSIGNAL);
          ::close(client);
          continue;
        }
        const char ok[] = "HTTP/1.0 200 OK\r\n\r\n";
        ::send(client, ok, sizeof ok - 1, MSG_NOSIGNAL);
        clients_.push_back(client);
      }
    });
  }
  ~DeafServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    for (int c : clients_) ::close(c);
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1, port_ = 0;
  std::vector<int> clients_;
  std::thread thread_;
};

TEST(IcecastStreamStall, AServerThatStopsReadingCostsTheDecksNothingAndPeriodsAreCounted) {
  // Without a stream first: how many callbacks run late on this machine now.
  uint64_t lateAlone = 0;
  {
    test::OutputRig rig;
    rig.startCallbacks();
    std::this_thread::sleep_for(8s);
    rig.stopCallbacks();
    lateAlone = rig.late();
  }
  DeafServer deaf;
  test::OutputRig rig;
  rig.startCallbacks();
  ConnectionSettings c = Local(deaf.port(), "/deaf.mp3", StreamFormat::Mp3, 320);
  StreamConnection conn(c, QuickRetry());
  ASSERT_EQ(conn.start(&rig.output()), "");
  ASSERT_LE(TimeUntil([&] { return conn.status().state == StreamState::OnAir; }, 3s), 3000ms);
  // The socket's buffers, libshout's queue and the ring of four seconds fill first.
  EXPECT_LE(TimeUntil([&] { return conn.status().droppedPeriods > 0; }, 30s), 30000ms);
  rig.stopCallbacks();
  const StreamStatus s = conn.status();
  conn.stop();
  EXPECT_GT(s.droppedPeriods, 0u);
  EXPECT_EQ(s.droppedFrames, s.droppedPeriods * test::OutputRig::kPeriod);
  EXPECT_LE(rig.late(), lateAlone + 1) << "longest callback " << rig.longest().count() << " ns";
}

}  // namespace
}  // namespace vx::broadcast
