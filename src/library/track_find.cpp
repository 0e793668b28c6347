/*
 * Reads every group not excluded from find, turns each entry into its record-case line and one
 * case-folded string of four columns, and keeps both in entries_. Search then only scans those
 * strings in memory, keeping each entry whose string holds every typed word.
 */
#include "library/track_find.h"

#include "controls/notebook.h"
#include "library/group_file.h"
#include "platform/settings_store.h"

namespace vx {

void TrackFind::Build(const SettingsStore& settings) {
  entries_.clear();
  for (const QString& group : ReadGroupNames(settings)) {
    if (ExcludedFromFind(settings, group)) continue;
    for (const SubGroup& sub : ReadGroupFile(GroupFilePath(settings, group), settings))
      for (const GroupEntry& e : sub.entries) Add(e);
  }
}

void TrackFind::Add(const GroupEntry& e) {
  Entry entry;
  entry.line =
      TVxNotebook::BuildLine(e.bpm, e.artist, e.serial, e.Path(), e.fifth, e.version, e.title);
  const QChar gap(QChar::LineFeed);
  // The line feed between columns stops a word from matching across two of them: an artist ending
  // in "ab" and a title starting with "c" give "ab\nc", which does not contain "abc".
  entry.folded = (e.artist + gap + e.title + gap + e.version + gap + e.fifth).toCaseFolded();
  entries_.push_back(std::move(entry));
}

std::vector<int> TrackFind::Search(const QString& text) const {
  std::vector<int> hits;
  const QStringList words =
      text.simplified().toCaseFolded().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (words.isEmpty()) return hits;
  for (size_t i = 0; i < entries_.size(); ++i) {
    bool all = true;
    for (const QString& w : words) {
      if (!entries_[i].folded.contains(w)) {
        all = false;
        break;
      }
    }
    if (all) hits.push_back(static_cast<int>(i));
  }
  return hits;
}

}  // namespace vx
