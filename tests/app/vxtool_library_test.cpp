// vxtool library as scripts run it: a music folder added, scanned, searched, put in a crate and
// a playlist, exported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/run_command.h"
#include "support/temp_dir.h"

namespace vx {
namespace {

// Fixture: each test gets a fresh temporary dir with a "My Music" folder holding two tagged MP3s
// encoded from one second of 440 Hz tone, so the sox and lame commands must be available.
class VxtoolLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name has a space, so every command line built from it wraps the path in single
    // quotes.
    music_ = dir_.file("My Music");
    std::filesystem::create_directories(music_ + "/House");
    const std::string wav = dir_.file("tone.wav");
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + wav +
                           "' synth 1 sine 440 vol 0.3 >/dev/null 2>&1")
                              .c_str()),
              0);
    // deep.mp3 sits one folder down, so the scan below counts 2 files only by descending into
    // House.
    ASSERT_EQ(std::system(("lame --quiet --ta Ana --tt 'Deep One' --tg House '" + wav + "' '" +
                           music_ + "/House/deep.mp3'")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("lame --quiet --ta Bob --tt 'Peak Time' --tg Techno '" + wav + "' '" +
                           music_ + "/peak.mp3'")
                              .c_str()),
              0);
  }
  // Runs vxtool's library subcommand on lib.db in the temp dir, stderr merged into out, and
  // returns the exit status.
  int Run(const std::string& args, std::string* out) {
    return test::RunCommand(
        std::string(VXTOOL_PATH) + " library --db '" + dir_.file("lib.db") + "' " + args + " 2>&1",
        out);
  }
  // Any exit status but 0 fails the test with the args and output; the output is returned either
  // way.
  std::string Ok(const std::string& args) {
    std::string out;
    EXPECT_EQ(Run(args, &out), 0) << args << "\n" << out;
    return out;
  }
  test::TempDir dir_;
  std::string music_;
};

TEST_F(VxtoolLibraryTest, AddScanSearchCrateAndExport) {
  Ok("add '" + music_ + "'");
  EXPECT_NE(Ok("scan --json").find("\"files\":2,\"unchanged\":0,\"added\":2"), std::string::npos);
  // A second scan of the same files finds both unchanged and adds none.
  EXPECT_NE(Ok("scan --json").find("\"files\":2,\"unchanged\":2,\"added\":0"), std::string::npos);
  const std::string found = Ok("search 'artist:ana' --json");
  EXPECT_NE(found.find("\"title\":\"Deep One\""), std::string::npos) << found;
  EXPECT_EQ(found.find("Peak Time"), std::string::npos) << found;
  // A malformed term is reported with its position in the query, here "at 1: bpm:".
  EXPECT_NE(Ok("search 'bpm:x techno'").find("at 1: bpm:"), std::string::npos);

  Ok("crate create Warm");
  EXPECT_NE(Ok("crate add Warm 'genre:house | genre:techno'").find("2 tracks added"),
            std::string::npos);
  EXPECT_NE(Ok("crate list").find("Warm\t2"), std::string::npos);
  Ok("playlist create Set");
  // Techno is added first, so the check below expects Peak Time before Deep One.
  Ok("playlist add Set techno");
  Ok("playlist add Set house");
  const std::string set = Ok("playlist list Set");
  EXPECT_LT(set.find("Peak Time"), set.find("Deep One")) << set;
  Ok("export playlist Set '" + dir_.file("set.m3u8") + "'");
  // Each entry is "#EXTINF:<seconds>,<artist> - <title>" then the path, in playlist order.
  EXPECT_EQ(test::TempDir::Read(dir_.file("set.m3u8")),
            "#EXTM3U\n#EXTINF:1,Bob - Peak Time\n" + music_ +
                "/peak.mp3\n#EXTINF:1,Ana - Deep One\n" + music_ + "/House/deep.mp3\n");
  Ok("smart create Techno genre:techno");
  Ok("export smart Techno '" + dir_.file("t.csv") + "'");
  EXPECT_NE(test::TempDir::Read(dir_.file("t.csv")).find("Bob,Peak Time,,Techno,"),
            std::string::npos);

  std::string out;
  // A crate that already exists gives exit status 1; an unknown subcommand gives 2.
  EXPECT_EQ(Run("crate create Warm", &out), 1);
  EXPECT_EQ(Run("frobnicate", &out), 2);
}

}  // namespace
}  // namespace vx
