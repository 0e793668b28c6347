// Analysing a group from the Record case: every playable track of the group goes to the
// background analysis, missing media are listed, the window counts answers as they come, and
// Cancel stops what has not been analysed yet.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "analysis/test_tracks.h"
#include "library/analyse_window.h"
#include "library_fixture.h"
#include "librarydb/analysis_service.h"
#include "librarydb/library_db.h"
#include "platform/ui_thread.h"

namespace vx::test {
namespace {

using namespace std::chrono_literals;

class AnalyseGroupTest : public LibraryTest {
 protected:
  void SetUp() override { ASSERT_TRUE(db.Open(dir.file("library.db"))); }

  // A beat track in the data path and its group line.
  std::string BeatLine(const std::string& name, double bpm, double seconds) {
    BeatTrack t;
    t.bpm = bpm;
    t.seconds = seconds;
    EXPECT_TRUE(WriteStereoWav(dir.file(name), RenderBeatTrack(t)));
    return "0.00;Artist;" + name + ";;;Id=1;|" + name + "||" + dir.path().string() +
           "/|||0000ABCD";
  }

  LibraryDb db;
  AnalysisService service{db};
};

TEST_F(AnalyseGroupTest, AnalysesEveryTrackOfTheGroupAndListsMissingMedia) {
  SetGroups({"Mix"});
  WriteGroup("Mix", "[Warm up]\nTrack1=" + BeatLine("a.wav", 120, 12) + "\nTrack2=" +
                        Entry("0.00", "Gone", "Away") + "\n[Peak]\nTrack1=" +
                        BeatLine("b.wav", 128, 12) + "\n");
  auto rc = MakeCase();
  rc->SelectGroup(0);
  rc->popGrpCtrlClick(100);
  EXPECT_FALSE(rc->mAnalyseGrp->isEnabled());  // no analysis offered by the console

  host.analysis = &service;
  rc->popGrpCtrlClick(100);
  ASSERT_TRUE(rc->mAnalyseGrp->isEnabled());
  rc->popGrpCtrlClick(5);
  AnalyseWindow* w = rc->AnalyseShown();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->lblCount->text(), QStringLiteral("Analysing: 0 of 2 tracks done"));
  EXPECT_EQ(w->lbProblems->count(), 1);  // the track on the absent medium
  ASSERT_TRUE(ProcessMessagesUntil([&] { return w->Finished(); }, 120s));

  EXPECT_EQ(w->Analysed(), 2u);
  EXPECT_EQ(w->lblCount->text(), QStringLiteral("2 of 2 tracks analysed"));
  EXPECT_EQ(w->btnCancel->text(), QStringLiteral("Close"));
  EXPECT_EQ(w->barProgress->value(), w->barProgress->maximum());
  ASSERT_EQ(host.analysed.size(), 2u);
  for (const auto& [path, bpm] : host.analysed) {
    EXPECT_NEAR(bpm, path.ends_with("a.wav") ? 120.0 : 128.0, 0.05) << path;
    EXPECT_TRUE(db.Find(path).has_value()) << path;
  }
}

TEST_F(AnalyseGroupTest, CancelStopsWhatIsLeft) {
  SetGroups({"Long"});
  WriteGroup("Long", "[All]\nTrack1=" + BeatLine("x.wav", 120, 40) + "\nTrack2=" +
                         BeatLine("y.wav", 120, 40) + "\nTrack3=" + BeatLine("z.wav", 120, 40) +
                         "\n");
  host.analysis = &service;
  auto rc = MakeCase();
  rc->SelectGroup(0);
  rc->popGrpCtrlClick(6);
  ASSERT_NE(rc->AnalyseShown(), nullptr);
  rc->AnalyseShown()->btnCancel->click();
  ASSERT_TRUE(ProcessMessagesUntil([&] { return rc->AnalyseShown() == nullptr; }, 10s));
  ASSERT_TRUE(ProcessMessagesUntil([&] { return service.Pending() == 0; }, 120s));
  ProcessMessages();
  EXPECT_TRUE(host.analysed.empty());
  EXPECT_FALSE(db.Find(dir.file("z.wav")).has_value());
}

}  // namespace
}  // namespace vx::test
