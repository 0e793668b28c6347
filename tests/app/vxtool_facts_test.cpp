// vxtool facts, run as a separate process the way users and scripts run it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <QJsonDocument>
#include <QJsonObject>

#include "support/run_command.h"
#include "support/temp_dir.h"
#include "trackdata/mp3info.h"

namespace vx {
namespace {

using test::TempDir;

struct ToolRun {
  int status = -1;
  std::string out;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs vxtool with `args`, as `user` when given (only possible for root).
ToolRun Vxtool(const std::string& config, const std::string& args, const std::string& user = "") {
  std::string cmd = "env VINYRA_CONFIG=" + Quote(config) + " ASAN_OPTIONS=detect_leaks=0 ";
  if (!user.empty()) cmd = "runuser -u " + user + " -- " + cmd;
  cmd += std::string(VXTOOL_PATH) + " facts " + args + " 2>&1";
  ToolRun r;
  r.status = test::RunCommand(cmd, &r.out);
  return r;
}

class VxtoolFactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    track = dir.Write("Kim - Rain.wav", std::string(4000, 'a'));
    config = dir.file("Vinyra.ini");
  }
  TempDir dir;
  std::string track, config;
};

TEST_F(VxtoolFactsTest, ShowsAndSetsFieldsAndSavesThemInTheTrack) {
  ToolRun r = Vxtool(config, Quote(track) +
                                 " --set title=Rain artist=Kim bpm=116.1 trackid=7 locked=1"
                                 " stage1.position=4608 stage1.name=Intro stage1.bpm=11600"
                                 " stage20.locked=true");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(TempDir::Read(track).size(), 4000 + kFactsTailSize);
  r = Vxtool(config, Quote(track));
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* part :
       {"\"title\":\"Rain\"", "\"artist\":\"Kim\"", "\"bpm\":11610", "\"bpmText\":\"116.10\"",
        "\"trackId\":7", "\"trackNo\":7", "\"locked\":true", "\"hasStages\":true",
        "{\"index\":1,\"position\":4608,\"bpm\":11600,\"bpmText\":\"116.00\",\"name\":\"Intro\"",
        "{\"index\":20,\"position\":0,\"bpm\":0,\"bpmText\":\"000.00\",\"name\":\"\",\"locked\":"
        "true,"
        "\"flags\":2147483648}"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
}

TEST_F(VxtoolFactsTest, ExitStatusTellsBadArgumentsFromFailedSaves) {
  EXPECT_EQ(Vxtool(config, "").status, 2);
  EXPECT_EQ(Vxtool(config, Quote(track) + " --set nonsense=1").status, 2);
  EXPECT_EQ(Vxtool(config, Quote(track) + " --set stage21.name=x").status, 2);
  EXPECT_EQ(Vxtool(config, Quote(track) + " --set bpm=fast").status, 2);
  ToolRun missing = Vxtool(config, Quote(dir.file("missing.wav")) + " --set title=x");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("no such file"), std::string::npos);
  EXPECT_EQ(TempDir::Read(track).size(), 4000u);  // nothing saved by the refused calls
}

TEST_F(VxtoolFactsTest, OutputIsValidJsonWhateverBytesATextHolds) {
  // Bytes that are not UTF-8, a control character and a quote.
  ToolRun r = Vxtool(config, Quote(track) + " --set " + Quote("title=A\xff\xfe\x01\"B") +
                                 " " + Quote("artist=Caf\xc3\xa9"));
  ASSERT_EQ(r.status, 0) << r.out;
  for (const std::string& out : {r.out, Vxtool(config, Quote(track)).out}) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << out;
    // The tail holds Windows-1252: a byte sequence that is no character is saved as "?".
    EXPECT_EQ(doc.object()["title"].toString(), QString("A??\x01\"B"));
    EXPECT_EQ(doc.object()["artist"].toString(), QString::fromUtf8("Caf\xc3\xa9"));
  }
}

// A track the user cannot write: its facts go to a companion link in the data path, the track
// is never touched, and later reads come from the link. CI runs as root, who can write every
// file, so there the case runs as the unprivileged user 'nobody'.
TEST_F(VxtoolFactsTest, ReadOnlyTrackKeepsItsFactsInACompanionLink) {
  std::string user;
  if (::geteuid() == 0) {
    if (std::system("runuser -u nobody -- true >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "runuser cannot switch to 'nobody' here";
    }
    user = "nobody";
    ::chmod(dir.path().c_str(), 0755);
  } else {
    ::chmod(track.c_str(), 0444);
  }
  const std::string data = dir.file("data");
  std::filesystem::create_directories(data);
  ::chmod(data.c_str(), 0777);
  dir.Write("Vinyra.ini", "[Directory]\nDataPath=" + data + "\n");
  ::chmod(config.c_str(), 0644);
  const std::string before = TempDir::Read(track);

  ToolRun r = Vxtool(config, Quote(track) + " --set title=FromCD stage3.position=99", user);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(TempDir::Read(track), before);
  const std::string link = data + "/Kim - Rain.wav.lnk";
  const std::string linkBytes = TempDir::Read(link);
  ASSERT_GT(linkBytes.size(), kFactsTailSize);
  EXPECT_EQ(linkBytes.substr(0, 4), std::string("\x4C\0\0\0", 4));
  EXPECT_EQ(linkBytes.substr(linkBytes.size() - 128, 9), "TAGFromCD");

  // A later read of the track (the link's extension in another case) finds the facts.
  std::filesystem::rename(link, data + "/Kim - Rain.wav.LNK");
  r = Vxtool(config, Quote(track), user);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\"title\":\"FromCD\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"position\":99"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"readOnly\":true"), std::string::npos) << r.out;

  // A damaged link is reported, never fatal.
  dir.Write("data/Kim - Rain.wav.LNK", "garbage");
  r = Vxtool(config, Quote(track), user);
  EXPECT_NE(r.out.find("Error reading trackinfo.\nError type:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("File damaged or truncated."), std::string::npos) << r.out;
  EXPECT_EQ(TempDir::Read(track), before);
}

}  // namespace
}  // namespace vx
