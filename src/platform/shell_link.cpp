/*
 * Reads and writes Windows shell link files as little-endian bytes. ParseShellLink checks the
 * header and skips the item list. It then takes the local path and suffix from the link
 * information (UTF-16 when present, else code page 1252), keeps only the working directory and
 * relative path from the counted strings, and steps over the extra data blocks to measure the
 * link. BuildShellLink writes a minimal link that this parser reads back.
 */
#include "platform/shell_link.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/files.h"
#include "platform/text_codec.h"

namespace vx {
namespace {

constexpr uint32_t kHeaderSize = 0x4C;
// {00021401-0000-0000-C000-000000000046} as stored.
constexpr unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// These are bits of the header's flags word at offset 20; the counted strings follow in this bit
// order.
enum LinkFlag : uint32_t {
  kHasLinkTargetIdList = 0x1,
  kHasLinkInfo = 0x2,
  kHasName = 0x4,
  kHasRelativePath = 0x8,
  kHasWorkingDir = 0x10,
  kHasArguments = 0x20,
  kHasIconLocation = 0x40,
  kIsUnicode = 0x80,
};
// These are bits of the link information's own flags word, at offset 8 within it.
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr uint32_t kCommonNetworkRelativeLink = 0x2;

class Reader {
 public:
  explicit Reader(std::string_view d) : d_(d) {}
  // The check is written as n <= size - pos so that a huge n taken from the file cannot wrap the
  // sum. U16 and U32 index the data directly, so every read is preceded by a Has over its range.
  bool Has(size_t pos, size_t n) const { return pos <= d_.size() && n <= d_.size() - pos; }
  uint16_t U16(size_t pos) const { return static_cast<uint16_t>(B(pos) | (B(pos + 1) << 8)); }
  uint32_t U32(size_t pos) const {
    return B(pos) | (B(pos + 1) << 8) | (B(pos + 2) << 16) |
           (static_cast<uint32_t>(B(pos + 3)) << 24);
  }
  // A zero-terminated byte string starting at pos and ending before `limit`.
  std::optional<std::string_view> CString(size_t pos, size_t limit) const {
    if (pos >= limit || limit > d_.size()) return std::nullopt;
    size_t end = d_.find('\0', pos);
    if (end == std::string_view::npos || end >= limit) return std::nullopt;
    return d_.substr(pos, end - pos);
  }
  // Scans whole 16-bit units from pos for a zero unit. If there is no terminator before limit, or
  // pos is at or past limit, the result is nullopt.
  std::optional<std::string_view> WString(size_t pos, size_t limit) const {
    if (limit > d_.size()) return std::nullopt;
    for (size_t p = pos; p + 1 < limit; p += 2) {
      if (B(p) == 0 && B(p + 1) == 0) return d_.substr(pos, p - pos);
    }
    return std::nullopt;
  }
  std::string_view Bytes(size_t pos, size_t n) const { return d_.substr(pos, n); }

 private:
  uint32_t B(size_t pos) const { return static_cast<unsigned char>(d_[pos]); }
  std::string_view d_;
};

void PutU16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void PutU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

}  // namespace

std::optional<ShellLink> ParseShellLink(std::string_view data, std::string* error) {
  Reader r(data);
  // The first four bytes hold the header size and must equal 0x4C; the 16-byte class identifier
  // follows them.
  if (!r.Has(0, kHeaderSize) || r.U32(0) != kHeaderSize ||
      std::memcmp(data.data() + 4, kLinkClsid, 16) != 0) {
    Fail(error, "not a shell link");
    return std::nullopt;
  }
  const uint32_t flags = r.U32(20);
  size_t pos = kHeaderSize;
  if (flags & kHasLinkTargetIdList) {
    // Fail returns false, and the comma operator discards that value, so the statement returns
    // nullopt.
    if (!r.Has(pos, 2)) return Fail(error, "link cut short in its item list"), std::nullopt;
    // The item list's 2-byte size excludes itself, hence the skip of 2 + n.
    size_t n = r.U16(pos);
    if (!r.Has(pos + 2, n)) return Fail(error, "link cut short in its item list"), std::nullopt;
    pos += 2 + n;
  }

  ShellLink link;
  std::string suffix;
  if (flags & kHasLinkInfo) {
    if (!r.Has(pos, 28)) return Fail(error, "link information cut short"), std::nullopt;
    const size_t infoSize = r.U32(pos);
    const size_t headerSize = r.U32(pos + 4);
    const uint32_t infoFlags = r.U32(pos + 8);
    // infoSize must cover the 28-byte header and lie inside the data; the string reads below are
    // bounded by end.
    if (infoSize < 28 || headerSize < 28 || headerSize > infoSize || !r.Has(pos, infoSize)) {
      Fail(error, "link information damaged");
      return std::nullopt;
    }
    const size_t end = pos + infoSize;
    const size_t localOff = r.U32(pos + 16);
    const size_t suffixOff = r.U32(pos + 24);
    if (infoFlags & kVolumeIdAndLocalBasePath) {
      std::optional<std::string_view> wide;
      // A header of at least 0x24 bytes holds UTF-16 offsets at +28 for the path and +32 for the
      // suffix. These are preferred; an offset of 0 or a string without a terminator falls back to
      // the ANSI form.
      if (headerSize >= 0x24 && r.Has(pos, 0x24)) {
        const size_t wideOff = r.U32(pos + 28);
        if (wideOff != 0) wide = r.WString(pos + wideOff, end);
      }
      if (wide) {
        link.target = Utf16LeToUtf8(*wide);
      } else {
        auto base = r.CString(pos + localOff, end);
        if (!base) return Fail(error, "link local path damaged"), std::nullopt;
        link.target = Cp1252ToUtf8(*base);
      }
    }
    if (suffixOff != 0 && (infoFlags & (kVolumeIdAndLocalBasePath | kCommonNetworkRelativeLink))) {
      std::optional<std::string_view> wideSuffix;
      if (headerSize >= 0x24 && r.Has(pos, 0x24)) {
        const size_t wideOff = r.U32(pos + 32);
        if (wideOff != 0) wideSuffix = r.WString(pos + wideOff, end);
      }
      if (wideSuffix) {
        suffix = Utf16LeToUtf8(*wideSuffix);
      } else if (auto s = r.CString(pos + suffixOff, end)) {
        suffix = Cp1252ToUtf8(*s);
      } else {
        return Fail(error, "link path suffix damaged"), std::nullopt;
      }
    }
    pos = end;
  }
  // Without the local-path bit the target is the suffix alone.
  link.target += suffix;

  // String data: each a count of characters, then the characters.
  const bool unicode = flags & kIsUnicode;
  const uint32_t stringFlags[] = {kHasName, kHasRelativePath, kHasWorkingDir, kHasArguments,
                                  kHasIconLocation};
  std::string relative;
  for (uint32_t f : stringFlags) {
    if (!(flags & f)) continue;
    if (!r.Has(pos, 2)) return Fail(error, "link strings cut short"), std::nullopt;
    const size_t count = r.U16(pos);
    // Counts are in characters, so a Unicode string of 5 characters takes 10 bytes after its
    // 2-byte count.
    const size_t bytes = unicode ? count * 2 : count;
    if (!r.Has(pos + 2, bytes)) return Fail(error, "link strings cut short"), std::nullopt;
    std::string_view raw = r.Bytes(pos + 2, bytes);
    std::string text = unicode ? Utf16LeToUtf8(raw) : Cp1252ToUtf8(raw);
    // Paths end at a NUL even inside a counted string, as every consumer of them reads them.
    if (size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    // The name, arguments and icon location are decoded only to be skipped.
    if (f == kHasWorkingDir) link.workingDir = text;
    if (f == kHasRelativePath) relative = text;
    pos += 2 + bytes;
  }

  // Extra data blocks up to the terminal block (a size below 4).
  while (true) {
    if (!r.Has(pos, 4)) return Fail(error, "link extra data cut short"), std::nullopt;
    const size_t size = r.U32(pos);
    // Each block's 4-byte size includes itself. A size of 0 to 3 marks the terminal block, and its
    // 4 bytes still count toward linkSize.
    if (size < 4) {
      pos += 4;
      break;
    }
    if (!r.Has(pos, size)) return Fail(error, "link extra data cut short"), std::nullopt;
    pos += size;
  }
  // Any data appended after the link starts at this offset.
  link.linkSize = pos;

  if (link.target.empty() && !relative.empty()) {
    // A link without a volume path (rare): the relative path against the working directory.
    link.target =
        link.workingDir.empty() ? relative : IncludeTrailingSeparator(link.workingDir) + relative;
  }
  if (link.target.empty()) {
    Fail(error, "link holds no local path");
    return std::nullopt;
  }
  return link;
}

std::optional<ShellLink> ReadShellLink(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return std::nullopt;
  }
  // Links are small; the facts that may follow are 1155 bytes. Cap what we read all the same.
  constexpr size_t kMaxLink = 1 << 20;
  std::string data(kMaxLink, '\0');
  in.read(data.data(), kMaxLink);
  // The buffer is cut to the bytes actually read; the parser never sees anything beyond 1 MiB.
  data.resize(static_cast<size_t>(in.gcount()));
  return ParseShellLink(data, error);
}

std::string BuildShellLink(std::string_view target, std::string_view workingDir) {
  const std::string ansiTarget = Utf8ToCp1252(target);
  const std::string wideTarget = Utf8ToUtf16Le(target);

  std::string out;
  // The header adds up to 0x4C bytes: 4 size, 16 class identifier, 4 flags, 4 attributes, 24
  // times, 4 target size, 4 icon index, 4 show command, 2 hot key and 10 reserved.
  PutU32(out, kHeaderSize);
  out.append(reinterpret_cast<const char*>(kLinkClsid), 16);
  uint32_t flags = kHasLinkInfo | kIsUnicode;
  if (!workingDir.empty()) flags |= kHasWorkingDir;
  PutU32(out, flags);
  PutU32(out, 0x20);     // file attributes: archive
  out.append(24, '\0');  // creation, access and write times
  PutU32(out, 0);        // target size
  PutU32(out, 0);        // icon index
  PutU32(out, 1);        // show normal
  PutU16(out, 0);        // hot key
  out.append(10, '\0');  // reserved

  // Link information with a volume record and the local path, in ANSI and in Unicode.
  std::string volume;
  // The record has four 4-byte fields plus the empty label's NUL at offset 0x10, padded to 20. Its
  // size fits in the low byte that is patched.
  PutU32(volume, 0);  // size, patched below
  PutU32(volume, 3);  // fixed drive
  PutU32(volume, 0);  // serial
  PutU32(volume, 0x10);
  volume.push_back('\0');  // empty label
  while (volume.size() % 4) volume.push_back('\0');
  volume[0] = static_cast<char>(volume.size());

  constexpr uint32_t kInfoHeader = 0x24;
  const uint32_t volumeOff = kInfoHeader;
  // Offsets count from the start of the link information. For a four-character target (eight bytes
  // in UTF-16) they give local 56, suffix 61, wide local 62, wide suffix 72 and a size of 74.
  const uint32_t localOff = volumeOff + static_cast<uint32_t>(volume.size());
  const uint32_t suffixOff = localOff + static_cast<uint32_t>(ansiTarget.size()) + 1;
  const uint32_t wideLocalOff = suffixOff + 1;
  const uint32_t wideSuffixOff = wideLocalOff + static_cast<uint32_t>(wideTarget.size()) + 2;
  const uint32_t infoSize = wideSuffixOff + 2;
  PutU32(out, infoSize);
  PutU32(out, kInfoHeader);
  PutU32(out, kVolumeIdAndLocalBasePath);
  PutU32(out, volumeOff);
  PutU32(out, localOff);
  PutU32(out, 0);  // no network part
  PutU32(out, suffixOff);
  PutU32(out, wideLocalOff);
  PutU32(out, wideSuffixOff);
  out += volume;
  out += ansiTarget;
  out.push_back('\0');
  out.push_back('\0');  // empty suffix
  out += wideTarget;
  out.append(2, '\0');
  out.append(2, '\0');  // empty wide suffix

  if (!workingDir.empty()) {
    const std::string wide = Utf8ToUtf16Le(workingDir);
    // The count is in UTF-16 units because kIsUnicode is set, and the string carries no
    // terminator.
    PutU16(out, static_cast<uint16_t>(wide.size() / 2));
    out += wide;
  }
  PutU32(out, 0);  // terminal block
  return out;
}

bool WriteShellLink(const std::string& path, std::string_view target, std::string_view workingDir,
                    std::string* error) {
  return WriteFileAtomically(path, BuildShellLink(target, workingDir), error);
}

}  // namespace vx
