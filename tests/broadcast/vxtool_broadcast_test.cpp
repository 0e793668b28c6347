// vxtool broadcast against a real Icecast 2 server: one line per change of state, the
// tracks' tags as titles, a refused password told and not retried.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "broadcast/icecast_server.h"
#include "broadcast/stream_rig.h"
#include "platform/audio/wav_writer.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

const std::string kVxtool = std::string(VINYRA_BUILD_DIR) + "/src/app/vxtool";

// A WAV of the test tune, `seconds` long.
std::string TuneFile(const test::TempDir& dir, const std::string& name, double seconds,
                     uint32_t seed) {
  const std::string path = dir.file(name);
  const auto tune = test::Tune(static_cast<uint32_t>(seconds * 44100), seed);
  audio::WavWriter w;
  EXPECT_TRUE(w.Open(path, 2, 44100, 16, false));
  EXPECT_TRUE(w.Write(tune.data(), tune.size() * 2));
  EXPECT_TRUE(w.Close());
  return path;
}

// Runs vxtool with its standard output going to `log` (errors beside it); the process id.
pid_t Spawn(const std::string& command, const std::string& log) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", (command + " > '" + log + "' 2> '" + log + ".err'").c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

bool WaitForLine(const std::string& log, const std::string& line, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (("\n" + test::TempDir::Read(log)).find("\n" + line) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(VxtoolBroadcast, StreamsTracksLiveTellingEachStateAndTitle) {
  test::IcecastServer server;
  ASSERT_TRUE(server.start());
  test::TempDir dir;
  const std::string first = TuneFile(dir, "Anne - Dawn.wav", 3, 1);
  const std::string second = TuneFile(dir, "Bo - Dusk.wav", 3, 2);
  const std::string secret =
      dir.Write("pw", std::string(test::IcecastServer::kSourcePassword) + "\n");
  const std::string log = dir.file("log");
  const std::string url =
      "icecast://source@127.0.0.1:" + std::to_string(server.port()) + "/tool.ogg";
  const auto begin = std::chrono::steady_clock::now();
  const pid_t pid = Spawn(kVxtool + " broadcast '" + first + "' '" + second + "' --to " + url +
                              " --format ogg --bitrate 96 --password-file '" + secret + "'",
                          log);
  ASSERT_TRUE(WaitForLine(log, "on air", 3s)) << test::TempDir::Read(log);
  // The file name stands in for missing tags.
  EXPECT_TRUE(WaitForLine(log, "title: Anne - Dawn", 1s));
  EXPECT_TRUE(WaitForLine(log, "title: Bo - Dusk", 5s));
  int st = 0;
  ::waitpid(pid, &st, 0);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << test::TempDir::Read(log);
  EXPECT_GE(took, 5.5) << "six seconds of tracks went faster than real time";
  EXPECT_EQ(test::TempDir::Read(log),
            "connecting\non air\ntitle: Anne - Dawn\ntitle: Bo - Dusk\nstopped\n");
}

TEST(VxtoolBroadcast, AWrongPasswordIsToldOnceAndNotRetried) {
  test::IcecastServer server;
  ASSERT_TRUE(server.start());
  test::TempDir dir;
  const std::string track = TuneFile(dir, "t.wav", 2, 3);
  std::string out;
  const int status = test::RunCommand(
      "VINYRA_STREAM_PASSWORD=nope " + kVxtool + " broadcast '" + track +
          "' --to icecast://source@127.0.0.1:" + std::to_string(server.port()) + "/x.mp3 2>&1",
      &out);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out.rfind("connecting\nfailed: refused by the server: ", 0), 0u) << out;
  EXPECT_NE(out.find("401"), std::string::npos) << out;
  EXPECT_EQ(out.find("nope"), std::string::npos) << "the password shows";
}

TEST(VxtoolBroadcast, APasswordOnTheCommandLineIsRefused) {
  std::string out;
  EXPECT_EQ(test::RunCommand(kVxtool + " broadcast x.wav --to icecast://s@127.0.0.1:9/x "
                                       "--password abc 2>&1",
                             &out),
            2);
  EXPECT_NE(out.find("no password on the command line"), std::string::npos) << out;
  out.clear();
  EXPECT_EQ(
      test::RunCommand(kVxtool + " broadcast x.wav --to icecast://s:abc@127.0.0.1:9/x 2>&1", &out),
      2);
  EXPECT_NE(out.find("No password in the address"), std::string::npos) << out;
}

}  // namespace
}  // namespace vx
