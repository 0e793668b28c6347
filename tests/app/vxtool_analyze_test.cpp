// vxtool analyze as users run it: several files and a folder on two threads, one JSON line per
// track, failures counted in the exit status, results in the database, the tempo in the facts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "analysis/test_tracks.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "trackdata/mp3info.h"

namespace vx {
namespace {

using test::TempDir;

int RunAnalyze(const TempDir& dir, const std::string& args, std::string* out) {
  const std::string cmd = "ASAN_OPTIONS=detect_leaks=0 VINYRA_LIBRARY_DB=" + dir.file("lib.db") +
                          " VINYRA_CONFIG=" + dir.file("vinyra.ini") + " " + VXTOOL_PATH +
                          " analyze " + args + " 2>/dev/null";
  return test::RunCommand(cmd, out);
}

std::string LineFor(const std::string& out, const std::string& path) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.find("\"path\":\"" + path + "\"") != std::string::npos) return line;
  return "";
}

TEST(VxtoolAnalyzeTest, PrintsOneLinePerTrackAndCountsFailures) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "crate");
  const std::string a = dir.file("a.wav"), b = dir.file("crate/b.wav"),
                    silent = dir.file("crate/silent.wav");
  ASSERT_TRUE(test::WriteStereoWav(a, test::RenderBeatTrack({124, 0.5, 9, true, false, 20})));
  ASSERT_TRUE(test::WriteStereoWav(b, test::RenderBeatTrack({100, 0.25, 0, false, false, 20})));
  ASSERT_TRUE(test::WriteStereoWav(silent, std::vector<float>(44100 * 15, 0.0f)));
  dir.Write("crate/notes.txt", "not audio");

  const std::string bytesA = TempDir::Read(a), bytesB = TempDir::Read(b);
  std::string out;
  EXPECT_EQ(RunAnalyze(dir, a + " --dir " + dir.file("crate") + " -j 2 --json", &out), 1);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
  const std::string la = LineFor(out, a);
  EXPECT_NE(la.find("\"bpm\":124,"), std::string::npos) << la;
  EXPECT_NE(la.find("\"first_beat_s\":0.5,"), std::string::npos) << la;
  EXPECT_NE(la.find("\"key\":\"A minor\",\"camelot\":\"8A\""), std::string::npos) << la;
  for (const char* field : {"\"loudness_lufs\":", "\"peak_dbtp\":", "\"gain_db\":", "\"seconds\":"})
    EXPECT_NE(la.find(field), std::string::npos) << field;
  EXPECT_EQ(la.find("beats_s"), std::string::npos);  // a steady tempo is a grid
  EXPECT_NE(LineFor(out, b).find("\"bpm\":100,"), std::string::npos) << out;
  EXPECT_NE(LineFor(out, silent).find("\"error\":\"silent\""), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(dir.file("lib.db")));

  // Analysing left the tracks as they were, byte for byte.
  EXPECT_TRUE(TempDir::Read(a) == bytesA);
  EXPECT_TRUE(TempDir::Read(b) == bytesB);

  // Asked to, it writes the tempo into an empty tempo field; a tempo set by the DJ stays.
  out.clear();
  EXPECT_EQ(RunAnalyze(dir, a + " --write-facts", &out), 0);
  TVXMP3Info info;
  info.Load(a);
  EXPECT_EQ(info.Bpm, 12400);
  info.SetValue(ifBpm, 12550);
  ASSERT_TRUE(info.Save());
  out.clear();
  EXPECT_EQ(RunAnalyze(dir, a + " --write-facts", &out), 0);
  info.Load(a);
  EXPECT_EQ(info.Bpm, 12550);

  out.clear();
  EXPECT_EQ(RunAnalyze(dir, "", &out), 2);
}

}  // namespace
}  // namespace vx
