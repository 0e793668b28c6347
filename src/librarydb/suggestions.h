// Tracks that mix with the one on a deck: the tempo within the pitch range (or at half or
// double), the key a neighbour on the wheel, the loudness close, not played yet this session.
// Ranked by how little has to change, each with its reason ("8A->9A, +2.1 %": the wheel step and
// the pitch change that matches the tempo).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "librarydb/collection.h"

namespace vx {

struct Suggestion {
  CollectionTrack track;
  double pitchPercent = 0;  // the change to the suggestion's tempo that matches the deck's
  std::string reason;
};

struct SuggestionRules {
  double pitchRangePercent = 8;  // the decks' pitch range
  double loudnessLu = 4;         // at most this far from the deck's loudness
  int64_t sessionId = 0;         // tracks of this session's history are left out (0: none)
  size_t limit = 50;
};

// Nothing when `playing` has no analysed tempo.
std::vector<Suggestion> SuggestFor(LibraryDb& db, const CollectionTrack& playing,
                                   const SuggestionRules& rules = {});

}  // namespace vx
