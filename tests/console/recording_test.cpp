// Recording the mix from the console: the file holds exactly what the main output got, the
// track list has the tracks that went on air when they did, failures end in the message line
// with the music playing on, and closing while recording asks and finishes the file.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>

#include "console_fixture.h"

namespace vx::test {
namespace {

constexpr int kSecondFrames = 44100;

std::vector<int16_t> Decode(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << path;
  if (!f) return {};
  std::vector<int16_t> all(static_cast<size_t>(info.frames) * 2);
  EXPECT_EQ(sf_readf_short(f, all.data(), info.frames), info.frames);
  sf_close(f);
  return all;
}

// Seconds of each "INDEX 01 mm:ss:ff" in a cue sheet.
std::vector<double> IndexTimes(const std::string& cue) {
  std::vector<double> times;
  for (size_t at = cue.find("INDEX 01 "); at != std::string::npos;
       at = cue.find("INDEX 01 ", at + 1)) {
    unsigned m = 0, s = 0, f = 0;
    if (std::sscanf(cue.c_str() + at, "INDEX 01 %u:%u:%u", &m, &s, &f) == 3)
      times.push_back(m * 60.0 + s + f / 75.0);
  }
  return times;
}

class RecordingTest : public ConsoleTest {
 protected:
  // Both decks loaded, work mode 1: deck A's fader open, deck B's at the bottom.
  TfrmMain& StartLoaded() {
    Configure(1);
    const std::string a = Track("Alpha - First.wav", SquareTrack(5 * kSecondFrames, 12000));
    const std::string b = Track("Beta - Second.wav", IndexTrack(5 * kSecondFrames));
    TfrmMain& m = Start({QString::fromStdString(a), QString::fromStdString(b)});
    EXPECT_TRUE(RunUntil([&] { return (m.PlayerB->State() & stStopped) != 0; }, 500ms));
    m.MainVolume->SetValue(100);
    m.sliderMixPlayerA->SetPosition(10000);
    return m;
  }
  void Rec(TfrmMain& m) {
    m.btnRec->SetDown(!m.btnRec->Down());
    m.btnMixCtrlClick(m.btnRec);
  }
};

TEST_F(RecordingTest, TheFileIsTheMainOutputAndTheListHasTheTracksThatWentOnAir) {
  TfrmMain& m = StartLoaded();
  m.PlayerB->btnControlClick(m.PlayerB->btnControl);  // playing, but its fader is down
  clock->advance(200ms);
  const size_t from = Output(1)->captured().size();
  Rec(m);
  ASSERT_TRUE(m.RecordingMix());
  EXPECT_TRUE(m.ledRec->Lit());
  const std::string path = m.Recorder()->Path();
  EXPECT_EQ(std::filesystem::path(path).parent_path(), dir.path() / "Recordings");
  EXPECT_EQ(std::filesystem::path(path).extension(), ".flac");
  clock->advance(500ms);
  m.PlayerA->btnControlClick(m.PlayerA->btnControl);
  clock->advance(1000ms);
  m.sliderMixPlayerB->SetPosition(9000);
  clock->advance(1000ms);
  EXPECT_EQ(m.lblRec->Caption().left(10), QStringLiteral("00:00:02  "));
  Rec(m);
  EXPECT_FALSE(m.RecordingMix());
  EXPECT_FALSE(m.ledRec->Lit());

  const std::vector<int16_t> sent(Output(1)->captured().begin() + static_cast<long>(from),
                                  Output(1)->captured().end());
  const std::vector<int16_t> recorded = Decode(path);
  ASSERT_EQ(recorded.size(), sent.size());
  EXPECT_TRUE(recorded == sent);

  // Deck A went on air half a second in, deck B when its fader came up 1.5 s in (the console
  // looks ten times a second).
  const std::string stem = std::filesystem::path(path).replace_extension().string();
  const std::string cue = TempDir::Read(stem + ".cue");
  const std::vector<double> at = IndexTimes(cue);
  ASSERT_EQ(at.size(), 2u) << cue;
  EXPECT_NEAR(at[0], 0.5, 0.12);
  EXPECT_NEAR(at[1], 1.5, 0.12);
  EXPECT_NE(cue.find("TITLE \"First\"\n    PERFORMER \"Alpha\""), std::string::npos) << cue;
  EXPECT_NE(cue.find("TITLE \"Second\"\n    PERFORMER \"Beta\""), std::string::npos) << cue;
  EXPECT_EQ(TempDir::Read(stem + ".txt"),
            "01  00:00:00  Alpha - First\n02  00:00:01  Beta - Second\n");
}

TEST_F(RecordingTest, FailuresEndInTheMessageLineAndTheMusicPlaysOn) {
  const std::string blocker = dir.Write("not-a-folder", "x");
  settings->WriteString(kRecording, kRecordFolder, blocker + "/Sets");
  TfrmMain& m = StartLoaded();
  m.PlayerA->btnControlClick(m.PlayerA->btnControl);
  Rec(m);
  EXPECT_FALSE(m.RecordingMix());
  EXPECT_FALSE(m.btnRec->Down());
  ASSERT_TRUE(RunUntil(
      [&] {
        return m.MessageShown() == QString::fromStdString("Cannot record: the folder " + blocker +
                                                          "/Sets cannot be created.");
      },
      3s));

  // The file deleted under the recording.
  m.Settings().WriteString(kRecording, kRecordFolder, dir.file("Sets"));
  m.Settings().WriteInteger(kRecording, kRecordFormat, 1);
  Rec(m);
  ASSERT_TRUE(m.RecordingMix());
  EXPECT_EQ(std::filesystem::path(m.Recorder()->Path()).extension(), ".wav");
  clock->advance(300ms);
  std::filesystem::remove(m.Recorder()->Path());
  ASSERT_TRUE(RunUntil(
      [&] {
        return m.MessageShown() == QStringLiteral("Recording stopped: its file was deleted.");
      },
      3s));
  EXPECT_FALSE(m.RecordingMix());
  EXPECT_FALSE(m.btnRec->Down());
  EXPECT_FALSE(m.ledRec->Lit());
  EXPECT_TRUE(m.PlayerA->State() & stPlaying);
}

TEST_F(RecordingTest, ClosingWhileRecordingAsksAndFinishesTheFile) {
  TfrmMain& m = StartLoaded();
  m.PlayerA->btnControlClick(m.PlayerA->btnControl);
  Rec(m);
  clock->advance(400ms);
  const std::string path = m.Recorder()->Path();
  dialogs.answers.push_back(QMessageBox::No);
  EXPECT_FALSE(m.FormClose());
  EXPECT_TRUE(m.RecordingMix());
  EXPECT_EQ(dialogs.Texts("ask").back(),
            "The mix is being recorded. Stop recording and exit Vinyra Dj Player ?");
  clock->advance(400ms);
  dialogs.answers.push_back(QMessageBox::Yes);
  EXPECT_TRUE(m.FormClose());
  EXPECT_EQ(dialogs.Texts("ask").size(), 2u);  // one question, not two
  EXPECT_NEAR(static_cast<double>(Decode(path).size()) / 2, 0.8 * kSecondFrames, 1024);
}

}  // namespace
}  // namespace vx::test
