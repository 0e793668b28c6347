// The find page's index: every entry of every group not excluded from find, as a record-case
// line, searched as the DJ types. Built when the page opens, so that a keystroke only scans
// memory and never opens a file.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace vx {

class SettingsStore;
struct GroupEntry;

class TrackFind {
 public:
  // Reads the group files of every group in "Groups" whose "InFind" flag is not set.
  void Build(const SettingsStore& settings);
  void Add(const GroupEntry& entry);
  void Clear() { entries_.clear(); }
  int Size() const { return static_cast<int>(entries_.size()); }

  // Indexes of the entries whose artist, title, version or fifth column contain every word of
  // `text` (blank-separated, any order, case ignored), in index order. No words, no results.
  std::vector<int> Search(const QString& text) const;
  // The record-case line of entry i (without sort key).
  const QString& Line(int i) const { return entries_[static_cast<size_t>(i)].line; }

 private:
  struct Entry {
    QString line;
    QString folded;  // the four columns, case-folded, separated so no word spans two
  };
  std::vector<Entry> entries_;
};

}  // namespace vx
