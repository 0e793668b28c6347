// Text conversions between the Windows-1252 bytes of track files and links, and the UTF-8 text
// the program works with. Field widths in those files count characters, so lengths and cuts
// here count Unicode code points, never bytes.
#pragma once

#include <string>
#include <string_view>

namespace vx {

// Every byte maps to one character (the five bytes 1252 leaves undefined map to the C1 control
// of the same value, so nothing read is ever lost).
std::string Cp1252ToUtf8(std::string_view bytes);
// A character that Windows-1252 cannot hold becomes '?'; invalid UTF-8 bytes become '?'.
std::string Utf8ToCp1252(std::string_view text);

// Number of code points; a byte that does not start a valid sequence counts as one.
size_t Utf8Length(std::string_view text);
// The first `maxChars` code points of `text`.
std::string Utf8Left(std::string_view text, size_t maxChars);

// UTF-16LE <-> UTF-8, for the Unicode strings of shell links. Unpaired surrogates become U+FFFD.
std::string Utf16LeToUtf8(std::string_view bytes);
std::string Utf8ToUtf16Le(std::string_view text);

}  // namespace vx
