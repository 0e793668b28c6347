// A temporary data path with its settings store, a recording console, scripted dialogs, and
// helpers that write group files and small track files with facts.
#pragma once

#include <gtest/gtest.h>

#include <QListWidget>
#include <memory>
#include <string>
#include <vector>

#include "config/settings_keys.h"
#include "controls/dialogs.h"
#include "library/library_host.h"
#include "library/record_case.h"
#include "platform/settings_store.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "trackdata/mp3info.h"

// Readable failure messages for text.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace vx::test {

// Stands in for the console and the decks: records what the library asked for; a pressed
// load button takes the Record case's track the way a deck does.
class RecordingHost : public LibraryHost {
 public:
  std::vector<QString> flashes;
  std::vector<int> pressed;
  std::vector<QString> loaded;
  int detached = 0;
  int attached = 0;
  int hookDepthSeen = 0;  // detached minus attached, highest while a dialog was asked
  bool open[2] = {true, true};
  RecordCase* recordCase = nullptr;

  void FlashMessage(const QString& text) override { flashes.push_back(text); }
  void DetachKeyHook() override { ++detached; }
  void AttachKeyHook() override { ++attached; }
  bool DeckOpenEnabled(int deck) const override { return open[deck]; }
  void PressDeckOpen(int deck) override {
    pressed.push_back(deck);
    if (recordCase == nullptr) return;
    QString message;
    const QString path = recordCase->ResolveTrack(recordCase->SelectedTrack(), &message);
    if (!message.isEmpty())
      FlashMessage(message);
    else if (!path.isEmpty())
      loaded.push_back(path);
  }
  AnalysisService* LibraryAnalysis() override { return analysis; }
  void TrackAnalysed(const std::string& path, const analysis::TrackAnalysis& a) override {
    analysed.emplace_back(path, a.grid.bpm);
  }
  LibraryDb* CollectionDb() override { return collection; }
  AnalysisService* analysis = nullptr;
  LibraryDb* collection = nullptr;
  std::vector<std::pair<std::string, double>> analysed;
};

class LibraryTest : public ::testing::Test {
 protected:
  LibraryTest() : settings(dir.file("Vinyra.ini")) {
    settings.WriteString(kDirectory, kDataPath, dir.path().string());
  }

  std::unique_ptr<RecordCase> MakeCase() {
    auto rc = std::make_unique<RecordCase>(settings, host);
    rc->resize(1000, 420);
    host.recordCase = rc.get();
    rc->LoadGroupList();
    return rc;
  }

  // Group names in "Groups", in order.
  void SetGroups(const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size(); ++i)
      settings.WriteString(kGroups, "Name" + std::to_string(i), names[i]);
  }
  std::string GroupPath(const std::string& name) const { return dir.file(name + ".ini"); }
  void WriteGroup(const std::string& name, const std::string& content) {
    dir.Write(name + ".ini", content);
  }
  // A form-1 entry on a POSIX path.
  static std::string Entry(const std::string& bpm, const std::string& artist,
                           const std::string& title, const std::string& version = "",
                           const std::string& fifth = "", const std::string& file = "") {
    const std::string name = file.empty() ? artist + " - " + title + ".mp3" : file;
    return bpm + ";" + artist + ";" + title + ";" + version + ";" + fifth + ";Id=1;|" + name +
           "||/music/|||0000ABCD";
  }

  // A small file that carries track facts (no audio is needed to read them).
  std::string TrackWithFacts(const std::string& name, const std::string& artist,
                             const std::string& title, int32_t bpm, const std::string& version,
                             const std::string& stamp, const std::string& comment = "") {
    const std::string path = dir.Write(name, std::string(4096, '\x55'));
    TVXMP3Info info(&settings);
    info.FileName = path;
    info.Artist = artist;
    info.Title = title;
    info.Bpm = bpm;
    info.Version = version;
    info.Stamp = stamp;
    info.Comment = comment;
    info.TrackId = 7;
    EXPECT_TRUE(info.Save()) << path;
    return path;
  }
  std::string PlainFile(const std::string& name) { return dir.Write(name, std::string(64, 'x')); }

  static QStringList Lines(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
  }

  TempDir dir;
  SettingsStore settings;
  RecordingHost host;
  ScriptedDialogs dialogs;
  ScopedDialogs scoped{&dialogs};
};

}  // namespace vx::test
