// The collection's table in the console: found, sorted and read by page from the database;
// driven from the keyboard; pictured for the README.
#include "library/library_view.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

#include "library/library_fixture.h"
#include "librarydb/track_query.h"
#include "support/temp_dir.h"

namespace vx {
namespace {

// Opens a database in a temporary folder and fills it with 300 tracks. Every track is analysed
// except those with i % 7 == 6, each has a rating of i % 6, and every fifth track has a play on
// air.
class LibraryViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.Open(dir_.file("library.db")));
    const char* artists[] = {"Kim Lavelle", "Ann Sorel", "The Nightbus", "Bo Carter",  "Cyra",
                             "Dune Radio",  "Mira Holm", "Sunset Crew",  "Theo Vance", "Ula"};
    const char* titles[] = {"Rain on Glass", "Slow Motion",     "Last Train", "Blue Hour",
                            "Mirrors",       "Northern Lights", "Undertow",   "Paper Moon",
                            "Static",        "Open Road"};
    const char* genres[] = {"House", "Deep House", "Techno", "Disco", "Electro"};
    const char* formats[] = {"mp3", "flac", "ogg", "wav"};
    std::vector<CollectionTrack> tracks;
    for (int i = 0; i < kTracks; ++i) {
      CollectionTrack t;
      t.artist = artists[i % 10];
      // Titles repeat every ten tracks, so from i=10 on an " (i)" suffix keeps each path distinct.
      t.title = std::string(titles[(i * 3) % 10]) + (i >= 10 ? " (" + std::to_string(i) + ")" : "");
      t.album = i % 4 ? "Night Drive Vol. " + std::to_string(1 + i % 3) : "";
      t.genre = genres[i % 5];
      t.format = formats[i % 4];
      t.path = "/music/" + t.genre + "/" + t.artist + " - " + t.title + "." + t.format;
      t.seconds = 240 + (i * 37) % 200;
      // Only mp3 gets 320; other formats get 900 + i, so track 1 (flac) shows "flac 901k".
      t.bitRate = t.format == "mp3" ? 320 : 900 + i;
      t.year = 2000 + i % 24;
      // addedAt grows by one hour per track, so kAdded in ascending order gives rows in the order
      // of i.
      t.addedAt = 1700000000 + i * 3600;
      tracks.push_back(t);
    }
    Collection c(db_);
    ASSERT_TRUE(c.PutTracks(tracks));
    const int64_t session = c.StartSession(1760000000);
    for (int i = 0; i < kTracks; ++i) {
      if (i % 7 != 6) {
        analysis::TrackAnalysis a;
        a.audioHash = static_cast<uint64_t>(i + 1);
        // Track 0 gets 118 + 0/10 = 118, shown as "118.00", and key 0, which the row shows as "8B"
        // with "C major" as its tooltip.
        a.grid.bpm = 118 + (i * 13 % 120) / 10.0;
        a.key.key = (i * 5) % 24;
        ASSERT_TRUE(db_.Store(tracks[static_cast<size_t>(i)].path, a));
      }
      c.SetRating(tracks[static_cast<size_t>(i)].id, i % 6);
      // Tracks with i % 5 == 0 get one play each, so row 0 shows "1".
      if (i % 5 == 0)
        c.PlayedOnAir(session, tracks[static_cast<size_t>(i)].id, i % 2, 1760000000 + i);
    }
  }

  // Waits for the rows of the last search or order (the search runs on a worker).
  static void Settle(TrackTableModel& m) {
    // The spy exists before the wait begins, so a Refreshed sent later by the worker is caught;
    // the wait gives up after 10 seconds.
    QSignalSpy spy(&m, &TrackTableModel::Refreshed);
    ASSERT_TRUE(spy.wait(10000));
  }

  static constexpr int kTracks = 300;
  test::TempDir dir_;
  LibraryDb db_;
};

TEST_F(LibraryViewTest, FindsSortsAndReadsRowsOfTheDatabase) {
  // Building the model starts a search over all tracks.
  TrackTableModel m(db_);
  Settle(m);
  EXPECT_EQ(m.rowCount(), kTracks);
  EXPECT_EQ(m.columnCount(), TrackTableModel::kColumnCount);

  m.SetQuery(QStringLiteral("bpm:120-128 genre:house"));
  Settle(m);
  // The model's row count must match a direct FindTracks call with the same parsed query.
  const auto expected = FindTracks(db_, TrackQuery::Parse("bpm:120-128 genre:house"));
  ASSERT_EQ(m.rowCount(), static_cast<int>(expected.size()));
  ASSERT_GT(m.rowCount(), 5);

  m.SortBy(TrackTableModel::kBpm, Qt::DescendingOrder);
  Settle(m);
  ASSERT_EQ(m.rowCount(), static_cast<int>(expected.size()));
  // Neighbouring rows are compared in pairs, which proves that the whole list is in descending BPM
  // order.
  for (int r = 1; r < m.rowCount(); ++r) EXPECT_GE(m.TrackAt(r - 1)->bpm, m.TrackAt(r)->bpm) << r;
  // Genre first, tempo within a genre.
  m.SortBy(TrackTableModel::kGenre, Qt::AscendingOrder);
  // The third argument adds BPM as the next key instead of replacing the genre key.
  m.SortBy(TrackTableModel::kBpm, Qt::AscendingOrder, true);
  Settle(m);
  ASSERT_EQ(m.rowCount(), static_cast<int>(expected.size()));
  for (int r = 1; r < m.rowCount(); ++r) {
    const auto* a = m.TrackAt(r - 1);
    const auto* b = m.TrackAt(r);
    EXPECT_LE(a->genre, b->genre);
    if (a->genre == b->genre) {
      EXPECT_LE(a->bpm, b->bpm) << r;
    }
  }

  // What a row shows.
  m.SetQuery(QString());
  m.SortBy(TrackTableModel::kAdded, Qt::AscendingOrder);
  Settle(m);
  ASSERT_EQ(m.rowCount(), kTracks);
  // Every column sorts (each order is SQL of its own).
  for (int c = 0; c < TrackTableModel::kColumnCount; ++c) {
    // A fresh model for each column, so each column's own ORDER BY is run against the full table.
    TrackTableModel each(db_);
    each.SortBy(c, Qt::DescendingOrder);
    Settle(each);
    EXPECT_EQ(each.rowCount(), kTracks) << c;
  }
  // Row 0 is track 0: Kim Lavelle, 240 seconds (shown as 4:00), and one play.
  EXPECT_EQ(m.data(m.index(0, TrackTableModel::kArtist)).toString(), QStringLiteral("Kim Lavelle"));
  EXPECT_EQ(m.data(m.index(0, TrackTableModel::kBpm)).toString(), QStringLiteral("118.00"));
  EXPECT_EQ(m.data(m.index(0, TrackTableModel::kKey)).toString(), QStringLiteral("8B"));
  EXPECT_EQ(m.data(m.index(0, TrackTableModel::kKey), Qt::ToolTipRole).toString(),
            QStringLiteral("C major"));
  EXPECT_EQ(m.data(m.index(0, TrackTableModel::kLength)).toString(), QStringLiteral("4:00"));
  EXPECT_EQ(m.data(m.index(0, TrackTableModel::kPlays)).toString(), QStringLiteral("1"));
  // Track 6 has i % 7 == 6, so it has no analysis and its BPM cell is empty.
  EXPECT_EQ(m.data(m.index(6, TrackTableModel::kBpm)).toString(), QString());  // not analysed
  // Track 3 has a rating of 3 % 6 = 3, shown as three star characters.
  EXPECT_EQ(m.data(m.index(3, TrackTableModel::kRating)).toString(), QString(3, QChar(0x2605)));
  EXPECT_EQ(m.data(m.index(1, TrackTableModel::kFormat)).toString(), QStringLiteral("flac 901k"));
  // Rows far apart come from their own pages.
  EXPECT_EQ(m.TrackAt(kTracks - 1)->addedAt, 1700000000 + (kTracks - 1) * 3600);
  // An index past the end gives nullptr instead of a row.
  EXPECT_EQ(m.TrackAt(kTracks), nullptr);

  // A query that cannot be read in part says so and searches the rest.
  m.SetQuery(QStringLiteral("bpm:fast techno"));
  Settle(m);
  EXPECT_EQ(m.rowCount(), kTracks / 5);
  EXPECT_NE(m.Problems().indexOf(QStringLiteral("at 1: bpm:")), -1);
}

TEST_F(LibraryViewTest, KeysLoadQueueAndSearch) {
  LibraryView v(db_, nullptr);
  v.resize(1000, 500);
  v.show();
  Settle(v.Model());
  QTableView* t = v.Table();
  t->setFocus();
  t->selectRow(2);
  const QString third =
      v.Model().data(v.Model().index(2, 0), TrackTableModel::kPathRole).toString();
  ASSERT_FALSE(third.isEmpty());
  QSignalSpy load(&v, &LibraryView::LoadIntoDeck);
  QSignalSpy wait(&v, &LibraryView::AddToWaitList);
  // Shift+Right loads the selected row into deck 1, Down moves the selection, Shift+Left loads the
  // new row into deck 0, and Insert sends it to the Wait list.
  QTest::keyClick(t, Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(t, Qt::Key_Down);
  QTest::keyClick(t, Qt::Key_Left, Qt::ShiftModifier);
  QTest::keyClick(t, Qt::Key_Insert);
  ASSERT_EQ(load.size(), 2);
  EXPECT_EQ(load[0][0].toInt(), 1);
  EXPECT_EQ(load[0][1].toString(), third);
  EXPECT_EQ(load[1][0].toInt(), 0);
  EXPECT_NE(load[1][1].toString(), third);
  ASSERT_EQ(wait.size(), 1);
  EXPECT_EQ(wait[0][0].toString(), load[1][1].toString());

  // Typing in the table goes to the search box.
  QSignalSpy refreshed(&v.Model(), &TrackTableModel::Refreshed);
  // Letters typed while the table has focus go to the search box. Artists repeat every ten tracks,
  // so the search should settle at 30 Cyra rows; the loop waits through refreshes until then.
  QTest::keyClicks(t, QStringLiteral("cyra"));
  EXPECT_EQ(v.SearchBox()->text(), QStringLiteral("cyra"));
  while (v.Model().rowCount() != kTracks / 10) ASSERT_TRUE(refreshed.wait(10000));
  for (int r = 0; r < v.Model().rowCount(); ++r) EXPECT_EQ(v.Model().TrackAt(r)->artist, "Cyra");

  // Shift-click on a second header adds it as the next key.
  QHeaderView* h = t->horizontalHeader();
  // The signal is sent directly, as a header click would send it. One click sorts by genre; a
  // second click on the same header turns that key to descending.
  h->sectionClicked(TrackTableModel::kGenre);
  ASSERT_EQ(v.Model().Sorting().size(), 1u);
  EXPECT_EQ(v.Model().Sorting()[0].column, TrackTableModel::kGenre);
  h->sectionClicked(TrackTableModel::kGenre);
  EXPECT_EQ(v.Model().Sorting()[0].order, Qt::DescendingOrder);
}

TEST_F(LibraryViewTest, WritesPicturesAtBothScreenSizes) {
  struct Picture {
    int w, h;
    const char* file;
  };
  for (const Picture p : {Picture{1280, 720, "library-view-1280x720.png"},
                          Picture{1920, 1080, "library-view-1920x1080.png"}}) {
    LibraryView v(db_, nullptr);
    v.resize(p.w, p.h);
    v.show();
    // The query is typed into the box itself, so the picture shows the search the view runs.
    v.SearchBox()->setText(QStringLiteral("key:~8A bpm:118-130"));
    Settle(v.Model());
    v.Model().SortBy(TrackTableModel::kBpm, Qt::AscendingOrder);
    Settle(v.Model());
    v.Table()->selectRow(3);
    // At least eleven rows are needed so that the picture is not empty; Problems is printed if the
    // query failed in part.
    ASSERT_GT(v.Model().rowCount(), 10) << v.Model().Problems().toStdString();
    const QImage image = v.grab().toImage();
    // The grab must have the window size exactly, so each picture matches its file name.
    ASSERT_EQ(image.size(), QSize(p.w, p.h));
    const QString path = QStringLiteral(VINYRA_SOURCE_DIR "/docs/") + QString::fromLatin1(p.file);
    ASSERT_TRUE(image.save(path)) << path.toStdString();
  }
}

}  // namespace
}  // namespace vx

namespace vx::test {
namespace {

class RecordCaseLibraryTest : public LibraryTest {};

// The Library page of the Record case: a deck's load button, the Wait list and the arrows take
// the collection's selected track.
TEST_F(RecordCaseLibraryTest, LoadsAndQueuesFromTheCollection) {
  LibraryDb db;
  ASSERT_TRUE(db.Open(dir.file("library.db")));
  // The Record case's load and Wait list take the track facts from this file, because the
  // collection rows below carry only a path and an artist.
  const std::string a = TrackWithFacts("a.mp3", "Ana", "Deep One", 12400, "Dub", "");
  const std::string b = TrackWithFacts("b.mp3", "Bob", "Peak Time", 12800, "", "");
  std::vector<CollectionTrack> tracks(2);
  tracks[0].path = a;
  tracks[0].artist = "Ana";
  tracks[1].path = b;
  tracks[1].artist = "Bob";
  ASSERT_TRUE(Collection(db).PutTracks(tracks));
  // Set before MakeCase, so that the case builds its Library page on this database.
  host.collection = &db;
  auto rc = MakeCase();
  ASSERT_NE(rc->libraryView, nullptr);
  rc->show();
  QSignalSpy refreshed(&rc->libraryView->Model(), &TrackTableModel::Refreshed);
  while (rc->libraryView->Model().rowCount() != 2) ASSERT_TRUE(refreshed.wait(10000));
  // With the Library button down, control 25 switches the case to the Library page.
  rc->btnLibrary->SetDown(true);
  rc->btnCaseCtrlClick(25);
  ASSERT_EQ(rc->nbRecCase->currentWidget(), rc->pgLibrary);
  rc->libraryView->Table()->selectRow(0);
  // Down arrow moves the selection from row 0 to row 1 (Bob). The Shift+Left that follows presses
  // deck 0, and RecordingHost resolves b through the case.
  rc->btnCaseCtrlClick(11);  // the Record case's down arrow
  QTest::keyClick(rc->libraryView->Table(), Qt::Key_Left, Qt::ShiftModifier);
  ASSERT_EQ(host.pressed, (std::vector<int>{0}));
  ASSERT_EQ(host.loaded.size(), 1u);
  EXPECT_EQ(host.loaded[0].toStdString(), b);
  QTest::keyClick(rc->libraryView->Table(), Qt::Key_Insert);
  ASSERT_EQ(rc->lbWaitlist->count(), 1);
  // The Wait list shows the track's facts, not its path.
  EXPECT_NE(rc->lbWaitlist->item(0)->text().indexOf(QStringLiteral("Peak Time")), -1);
  // Back to the groups: the load button takes the group's line again.
  rc->btnLibrary->SetDown(false);
  // Back on the groups page, with no group line selected, there is no selected track.
  rc->btnCaseCtrlClick(25);
  EXPECT_EQ(rc->nbRecCase->currentWidget(), rc->pgGroups);
  EXPECT_TRUE(rc->SelectedTrack().path.isEmpty());
  // The console closes the database: the page lets go of it first.
  rc->ReleaseCollection();
  EXPECT_EQ(rc->libraryView, nullptr);
  rc->btnLibrary->SetDown(true);
  rc->btnCaseCtrlClick(25);
  EXPECT_TRUE(rc->SelectedTrack().path.isEmpty());
}

TEST_F(RecordCaseLibraryTest, SaysSoWithoutADatabase) {
  auto rc = MakeCase();
  // Without a database there is no view; the page holds a label instead.
  EXPECT_EQ(rc->libraryView, nullptr);
  EXPECT_NE(rc->pgLibrary->findChild<QLabel*>(), nullptr);
}

}  // namespace
}  // namespace vx::test
