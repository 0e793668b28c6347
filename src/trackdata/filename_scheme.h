// Artist and title carried in a track's file name. Two read-only conventions: the plain
// scheme "Artist<sep>Title.ext" (separator and order are settings) and the tagged scheme
// "1,{A}...,{B}...,". The settings are read at every call, never cached.
#pragma once

#include <string>
#include <string_view>

namespace vx {

class IniFile;

// Plain-scheme split. Both results are trimmed and either may be empty.
void SplitTrackName(const IniFile& settings, std::string_view fileName, std::string& artist,
                    std::string& title);

// Value of one tagged-scheme field ("{A}" to "{E}"), or "" when the tag does not occur.
std::string GetNameField(std::string_view fileName, std::string_view tag);

// True when the file name (without directory) begins with exactly "1,{A}".
bool IsTaggedName(std::string_view fileName);

}  // namespace vx
