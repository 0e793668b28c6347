/*
 * Renders the Record case and the group editor into one image for the docs folder. A group file of
 * three sections, each with ten form-1 entries, is shown in the case with the third line selected,
 * and the editor is opened on the data path. Both grabs are stacked on black with an 8-pixel gap,
 * saved under VINYRA_SOURCE_DIR, and read back to check the size.
 */
#include <QImage>
#include <QPainter>
#include <QTabBar>

#include "library/group_editor.h"
#include "library/library_fixture.h"

namespace vx::test {
namespace {

class Screenshot : public LibraryTest {};

// The Record case with a group of several sub-groups and a selected line, and the group
// editor, for the README.
TEST_F(Screenshot, WritesTheRecordCaseAndTheGroupEditor) {
  SetGroups({"House classics", "Warm-up", "Peak time", "Afterhours"});
  const char* artists[] = {"Kim Lavelle", "Ann Sorel", "The Nightbus", "Bo Carter",  "Cyra",
                           "Dune Radio",  "Mira Holm", "Sunset Crew",  "Theo Vance", "Ula"};
  const char* titles[] = {"Rain on Glass",   "Slow Motion", "Last Train", "Blue Hour", "Mirrors",
                          "Northern Lights", "Undertow",    "Paper Moon", "Static",    "Open Road"};
  const char* versions[] = {"Radio edit", "Club mix", "Dub", "Extended", "Original"};
  std::string content;
  const char* sections[] = {"Vocal", "Instrumental", "Classics"};
  for (int s = 0; s < 3; ++s) {
    content += std::string("[") + sections[s] + "]\r\n";
    for (int i = 0; i < 10; ++i) {
      // Because 7 and 10 share no factor, k takes each value 0 to 9 once per section, so each
      // artist appears once; for example s=1, i=1 gives k=0.
      const int k = (i * 7 + s * 3) % 10;
      // k=2 gives 118 + 6 and 10 + 8, so the BPM is "124.18".
      const std::string bpm = std::to_string(118 + (k * 3) % 12) + "." + std::to_string(10 + k * 4);
      content += "Track" + std::to_string(i) + "=" +
                 Entry(bpm, artists[k], titles[(k + s) % 10], versions[(k + s) % 5],
                       k % 3 == 0 ? "Vinyl" : "") +
                 "\r\n";
    }
  }
  WriteGroup("House classics", content);
  auto rc = MakeCase();
  rc->resize(1100, 380);
  rc->show();
  rc->SelectGroup(0);
  // SelectFirst followed by two moves leaves the third line selected.
  rc->nbGroups->SelectFirst();
  rc->nbGroups->MoveSelection(1);
  rc->nbGroups->MoveSelection(1);
  ASSERT_EQ(rc->tabCase->count(), 3);
  const QImage caseImage = rc->grab().toImage();

  TfrmGroups editor(settings);
  editor.setWindowTitle(QStringLiteral("Edit group:House classics"));
  editor.FormShow();
  editor.SetFolder(QString::fromStdString(dir.path().string()));
  editor.show();
  const QImage editorImage = editor.grab().toImage();

  QImage both(std::max(caseImage.width(), editorImage.width()),
              caseImage.height() + editorImage.height() + 8, QImage::Format_RGB32);
  both.fill(Qt::black);
  {
    // The painter lives in its own scope, so it has finished drawing before the image is saved.
    QPainter p(&both);
    p.drawImage(0, 0, caseImage);
    p.drawImage(0, caseImage.height() + 8, editorImage);
  }
  const QString path = QStringLiteral(VINYRA_SOURCE_DIR) + QStringLiteral("/docs/library.png");
  ASSERT_TRUE(both.save(path)) << path.toStdString();
  EXPECT_EQ(QImage(path).size(), both.size());
}

}  // namespace
}  // namespace vx::test
