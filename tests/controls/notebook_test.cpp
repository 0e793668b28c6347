/*
 * Checks the notebook's record lines: fixed-width text with a sort key in front, and the path and
 * serial after "||" and "|||" markers. It also checks how pages, sorting and the selection act on
 * those lines. Entries and the selection count from 1, with 0 meaning nothing selected, and
 * nothing is added until a page exists.
 */
#include <gtest/gtest.h>

#include <QListWidget>
#include <QTabBar>
#include <vector>

#include "controls/notebook.h"
#include "qt_env.h"

namespace vx {
namespace {

struct Track {
  const char* bpm;
  const char* artist;
  const char* title;
  const char* version;
  const char* fifth;
  const char* path;
  const char* serial;
};

// AddEntry takes BPM, artist, serial, path, fifth, version, title, an order unlike Track's, so
// every test adds through this helper.
void Add(TVxNotebook& nb, const Track& t) {
  nb.AddEntry(QString::fromUtf8(t.bpm), QString::fromUtf8(t.artist), QString::fromUtf8(t.serial),
              QString::fromUtf8(t.path), QString::fromUtf8(t.fifth), QString::fromUtf8(t.version),
              QString::fromUtf8(t.title));
}

const Track kRain{"120.50", "Kim", "Rain", "Radio edit", "Live", "D:\\Music\\Rain.mp3", "1A2B3C4D"};

TEST(Notebook, BuildsTheFixedWidthRecordCaseLine) {
  TVxNotebook nb;
  nb.AddPage(QStringLiteral("House"));
  Add(nb, kRain);
  const QString line = nb.EntryFileName(1);
  // The key is the BPM padded to 31. The BPM then takes 7, artist 25, title 28, version 13 and the
  // fifth 10, all space-padded, before " ||path|||serial".
  const QString expected =
      QStringLiteral("120.50").leftJustified(31) +  // key: BPM mode
      QStringLiteral("120.50 ") + QStringLiteral("Kim").leftJustified(25) +
      QStringLiteral("Rain").leftJustified(28) + QStringLiteral("Radio edit").leftJustified(13) +
      QStringLiteral("Live      ") + QStringLiteral(" ||D:\\Music\\Rain.mp3|||1A2B3C4D");
  EXPECT_EQ(line, expected);
  // Columns without the key: BPM at 1, artist at 8, title at 33, version at 61, fifth at 74.
  const QString rest = line.mid(31);
  EXPECT_EQ(rest.mid(7, 3), QStringLiteral("Kim"));
  EXPECT_EQ(rest.mid(32, 4), QStringLiteral("Rain"));
  EXPECT_EQ(rest.mid(60, 10), QStringLiteral("Radio edit"));
  EXPECT_EQ(rest.mid(73, 4), QStringLiteral("Live"));
}

// Each cut column keeps one trailing space: 30 artist characters show 24, 40 title characters 27
// and 20 version characters 12. The fifth column is never shortened, so it pushes the markers
// right.
TEST(Notebook, CutsLongFieldsAndKeepsALongFifthColumn) {
  const QString line = TVxNotebook::BuildLine(
      QStringLiteral("99.00"), QString(30, QLatin1Char('a')), QStringLiteral("00000001"),
      QStringLiteral("/m/x.mp3"), QStringLiteral("a long comment"), QString(20, QLatin1Char('v')),
      QString(40, QLatin1Char('t')));
  EXPECT_EQ(line.mid(7, 25), QString(24, QLatin1Char('a')) + QLatin1Char(' '));
  EXPECT_EQ(line.mid(32, 28), QString(27, QLatin1Char('t')) + QLatin1Char(' '));
  EXPECT_EQ(line.mid(60, 13), QString(12, QLatin1Char('v')) + QLatin1Char(' '));
  EXPECT_EQ(line.mid(73), QStringLiteral("a long comment ||/m/x.mp3|||00000001"));
}

TEST(Notebook, SelectedFileNameAndSerialComeFromTheMarkers) {
  TVxNotebook nb;
  nb.AddPage(QStringLiteral("House"));
  Add(nb, kRain);
  EXPECT_EQ(nb.SelectedIndex(), 0);
  EXPECT_TRUE(nb.SelectedFileName().isEmpty());
  nb.SelectFirst();
  EXPECT_EQ(nb.SelectedIndex(), 1);
  EXPECT_EQ(nb.SelectedFileName(), QStringLiteral("D:\\Music\\Rain.mp3"));
  EXPECT_EQ(nb.GetSelectedSerial(), QStringLiteral("1A2B3C4D"));
}

TEST(Notebook, WithoutAPageNothingIsAdded) {
  TVxNotebook nb;
  // Without a page AddEntry gives -1 and the list stays empty, so moving the selection and reading
  // entry 1 find nothing.
  EXPECT_EQ(nb.AddEntry({}, {}, {}, {}, {}, {}, {}), -1);
  EXPECT_EQ(nb.ItemCount(), 0);
  EXPECT_EQ(nb.SelectedIndex(), 0);
  nb.MoveSelection(1);  // harmless
  EXPECT_TRUE(nb.EntryFileName(1).isEmpty());
}

// 31 skips the key, 32 reaches the title column of the rest, and 27 is the title's cut width.
std::vector<QString> Titles(const TVxNotebook& nb) {
  std::vector<QString> v;
  for (int i = 1; i <= nb.ItemCount(); ++i)
    v.push_back(nb.EntryFileName(i).mid(31 + 32, 27).trimmed());
  return v;
}

TEST(Notebook, SortsByTheChosenColumnAndReSortsOnChange) {
  TVxNotebook nb;
  nb.AddPage(QStringLiteral("House"));
  Add(nb, {"128.00", "Zed", "alpha", "", "", "/a.mp3", "00000001"});
  Add(nb, {"096.00", "Amy", "Gamma", "", "", "/g.mp3", "00000001"});
  Add(nb, {"110.00", "Kim", "beta", "", "", "/b.mp3", "00000001"});
  EXPECT_EQ(Titles(nb), (std::vector<QString>{"Gamma", "beta", "alpha"}));  // by BPM
  nb.SetSortKey(TVxNotebook::kByTitle);
  EXPECT_EQ(nb.SortKey(), TVxNotebook::kByTitle);
  EXPECT_EQ(Titles(nb), (std::vector<QString>{"alpha", "beta", "Gamma"}));  // case ignored
  // New entries go to their place under the page's mode.
  Add(nb, {"140.00", "Bo", "Delta", "", "", "/d.mp3", "00000001"});
  EXPECT_EQ(Titles(nb), (std::vector<QString>{"alpha", "beta", "Delta", "Gamma"}));
  nb.SetSortKey(TVxNotebook::kByArtist);
  EXPECT_EQ(Titles(nb), (std::vector<QString>{"Gamma", "Delta", "beta", "alpha"}));
}

// A 400-character path makes the added line longer than 286; re-sorting rebuilds the lines and
// leaves it at 286.
TEST(Notebook, ReSortingCutsOverlongLines) {
  TVxNotebook nb;
  nb.AddPage(QStringLiteral("Long"));
  Add(nb, {"120.00", "A", "T", "", "", qPrintable(QString(400, QLatin1Char('p'))), "00000001"});
  EXPECT_GT(nb.EntryFileName(1).size(), 286);
  nb.SetSortKey(TVxNotebook::kByTitle);
  EXPECT_EQ(nb.EntryFileName(1).size(), 286);
}

// AddPage adds a tab and makes the new page current in BPM mode. Choosing a tab switches to that
// page and its own sort mode. ClearPages empties the tabs, after which entries are refused.
TEST(Notebook, PagesKeepTheirOwnSortModeAndFollowTheTabs) {
  QTabBar tabs;
  TVxNotebook nb;
  nb.SetNoteBookTab(&tabs);
  nb.AddPage(QStringLiteral("House"));
  nb.SetSortKey(TVxNotebook::kByVersion);
  nb.AddPage(QStringLiteral("Techno"));
  EXPECT_EQ(tabs.count(), 2);
  EXPECT_EQ(nb.PageIndex(), 1);
  EXPECT_EQ(nb.SortKey(), TVxNotebook::kByBpm);
  tabs.setCurrentIndex(0);
  EXPECT_EQ(nb.PageIndex(), 0);
  EXPECT_EQ(nb.SortKey(), TVxNotebook::kByVersion);
  nb.ClearPages();
  EXPECT_EQ(tabs.count(), 0);
  EXPECT_EQ(nb.PageCount(), 0);
  EXPECT_EQ(nb.AddEntry({}, {}, {}, {}, {}, {}, {}), -1);
}

TEST(Notebook, MovingTheSelectionStaysInTheListAndReportsThePosition) {
  TVxNotebook nb;
  nb.resize(300, 200);
  nb.AddPage(QStringLiteral("House"));
  for (int i = 0; i < 5; ++i)
    Add(nb, {qPrintable(QStringLiteral("1%1.00").arg(i, 2, 10, QLatin1Char('0'))), "A", "T", "", "",
             "/x.mp3", "00000001"});
  std::vector<int> positions;
  QObject::connect(&nb, &TVxNotebook::OnListPosChange,
                   [&](Control*, int position) { positions.push_back(position); });
  // Every MoveSelection call reports a position, even when it cannot move: 1, 2, 1, then 1 at the
  // top, 5 from SelectLast, and 5 at the bottom.
  nb.MoveSelection(1);  // nothing selected: the first line
  nb.MoveSelection(1);
  nb.MoveSelection(-1);
  nb.MoveSelection(-1);  // already at the top
  nb.SelectLast();
  nb.MoveSelection(1);    // already at the bottom
  // How far -10 goes depends on the list's layout, so only the bounds are checked.
  nb.MoveSelection(-10);  // a page up
  EXPECT_EQ(positions.size(), 7u);
  EXPECT_EQ(std::vector<int>(positions.begin(), positions.end() - 1),
            (std::vector<int>{1, 2, 1, 1, 5, 5}));
  EXPECT_LT(positions.back(), 5);
  EXPECT_GE(positions.back(), 1);
  nb.ClearList();
  EXPECT_EQ(nb.ItemCount(), 0);
  EXPECT_EQ(nb.SelectedIndex(), 0);
}

}  // namespace
}  // namespace vx
