// What the collection knows of a track file before any analysis: its tags and audio properties,
// read by TagLib without decoding. Reading never writes to the file.
#pragma once

#include <string>
#include <string_view>

#include "librarydb/collection.h"

namespace vx {

// True for the extensions the decks can play (case does not matter).
bool IsTrackFileName(std::string_view name);
// The lower-case extension without the dot, "" when there is none.
std::string FileFormat(std::string_view name);

// Fills the tags, length, sample rate, bit rate and cover flag of `t` from the file at t.path;
// on failure sets t.unreadable to the reason and leaves the tags empty. Texts longer than
// kMaxTagBytes are cut (at a character boundary): a tag of a megabyte is not a title.
void ReadTrackFile(CollectionTrack& t);
constexpr size_t kMaxTagBytes = 4096;

}  // namespace vx
