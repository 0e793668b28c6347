// What the Record case needs from the console and the decks, which come later in the build
// order: the console implements it; tests use a recording one.
#pragma once

#include <QString>
#include <string>

#include "analysis/track_analysis.h"

namespace vx {

class AnalysisService;
class LibraryDb;

class LibraryHost {
 public:
  virtual ~LibraryHost() = default;

  // A short message in the console's message panel.
  virtual void FlashMessage(const QString& text) = 0;
  // The console's application-wide keyboard shortcuts, detached while a library dialog runs so
  // that typing a name does not drive the decks.
  virtual void DetachKeyHook() = 0;
  virtual void AttachKeyHook() = 0;
  // Deck 0 is Player A, 1 Player B. Whether the deck's load button (btnOpen) is enabled.
  virtual bool DeckOpenEnabled(int deck) const = 0;
  // Presses and releases the deck's load button with the right mouse button: the deck then
  // loads the track the Record case offers (RecordCase::TrackForDeck).
  virtual void PressDeckOpen(int deck) = 0;

  // The background analysis for whole groups (null: none, the menu items stay disabled), and
  // where each result goes: the console fills an empty tempo in the track's facts, through
  // the deck that holds the track, if one does.
  virtual AnalysisService* LibraryAnalysis() { return nullptr; }
  virtual void TrackAnalysed(const std::string& /*path*/, const analysis::TrackAnalysis& /*a*/) {}
  // The library database holding the collection (null: none, the Library page says so).
  virtual LibraryDb* CollectionDb() { return nullptr; }
};

}  // namespace vx
