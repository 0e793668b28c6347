/*
 * Linux implementations of path-string helpers, file checks, a case-insensitive suffix lookup, an
 * atomic file replace and volume identification. GetVolumeInfo stats the path, finds its mount in
 * /proc/self/mountinfo by major:minor, looks up the UUID and label links under /dev/disk, and
 * derives a 32-bit serial from the UUID or, without one, from the file system's id.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace vx {

std::string ExtractFileName(std::string_view path) {
  // Any of the three separators counts, so "C:\music\a.wav" and "dir/a.wav" both give "a.wav";
  // ExtractFilePath keeps the separator, giving "dir/".
  size_t pos = path.find_last_of("\\/:");
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string ExtractFilePath(std::string_view path) {
  size_t pos = path.find_last_of("\\/:");
  return pos == std::string_view::npos ? std::string() : std::string(path.substr(0, pos + 1));
}

std::string ExtractFileExt(std::string_view path) {
  std::string name = ExtractFileName(path);
  // Searched in the name only, so a dot in a folder is ignored; "a.tar.gz" gives ".gz", dot
  // included.
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string IncludeTrailingSeparator(std::string_view path) {
  std::string p(path);
  // An empty path becomes the separator alone.
  if (p.empty() || (p.back() != '/' && p.back() != '\\')) p.push_back(kPathSeparator);
  return p;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only ASCII letters change; bytes of multi-byte UTF-8 characters pass through unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // Regular files only: a directory or device gives false, as does an empty path.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsReadOnlyFile(const std::string& path) {
  if (!FileExists(path)) return false;
  // access() answers for this user with its real rights, including read-only mounts.
  return ::access(path.c_str(), W_OK) != 0;
}

std::string FindFileIgnoringSuffixCase(const std::string& path, size_t suffixLength) {
  if (FileExists(path)) return path;
  std::string dir = ExtractFilePath(path);
  std::string name = ExtractFileName(path);
  if (name.size() < suffixLength) return {};
  std::string stem = name.substr(0, name.size() - suffixLength);
  std::string suffix = LowerAscii(name.substr(name.size() - suffixLength));
  // An empty folder part scans the current directory, and the result then stays a bare name.
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    // Same length, stem matched exactly and only the suffix compared case-insensitively: with
    // suffixLength 4, "song.MP3" finds "song.mp3" but not "Song.mp3". The first match in readdir's
    // order wins.
    if (n.size() == name.size() && n.substr(0, stem.size()) == stem &&
        LowerAscii(n.substr(stem.size())) == suffix) {
      std::string candidate = dir + std::string(n);
      if (FileExists(candidate)) {
        found = candidate;
        break;
      }
    }
  }
  ::closedir(d);
  return found;
}

bool WriteFileAtomically(const std::string& path, std::string_view data, std::string* error) {
  // The temporary file sits beside the target so rename stays on one file system and replaces the
  // target in one step; the process id keeps temporaries of different processes apart.
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + " " + path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return false;
  };
  if (fd < 0) return fail("cannot create");
  // Keep the permissions of the file being replaced.
  struct stat st {};
  // A new file keeps 0644 as reduced by the umask.
  if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
  size_t done = 0;
  // write may take less than asked; the loop resumes at the first unwritten byte and retries after
  // a signal interruption.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write");
    }
    done += static_cast<size_t>(n);
  }
  // The contents are flushed to disk before the rename makes them visible under the target's name.
  if (::fsync(fd) != 0) return fail("cannot flush");
  if (::close(fd) != 0) {
    // fd is cleared before fail so close is not called a second time.
    fd = -1;
    return fail("cannot close");
  }
  fd = -1;
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("cannot replace");
  return true;
}

std::string FormatSerial(uint32_t serial) {
  char buf[9];
  // Eight uppercase hex digits, zero-padded: 0x1A2B gives "00001A2B"; buf has room for the
  // terminating NUL.
  std::snprintf(buf, sizeof buf, "%08X", serial);
  return buf;
}

namespace {

struct Mount {
  std::string fsType;
  std::string source;
};

// Undoes the octal escapes (\040 for a space) that mountinfo and by-label names use.
std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // "\040" becomes 0*64 + 4*8 + 0 = 32, a space, and i skips the three digits; the next branch
    // reads two hex digits after "\x".
    if (s[i] == '\\' && i + 3 < s.size() + 0 && s[i + 1] >= '0' && s[i + 1] <= '7') {
      out.push_back(
          static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 2, 2)), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::optional<Mount> FindMount(dev_t dev) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  std::optional<Mount> best;
  const std::string want = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string id, parent, majmin;
    // The first three fields are mount id, parent id and major:minor such as "8:1"; the fields
    // after " - " begin with the file-system type and source.
    ls >> id >> parent >> majmin;
    if (majmin != want) continue;
    size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    Mount m;
    tail >> m.fsType >> m.source;
    m.source = Unescape(m.source);
    // A later matching line replaces an earlier one, so the last mount of the device in the table
    // wins.
    best = m;
  }
  return best;
}

// The name in /dev/disk/<folder> whose link points at the block device `dev`.
std::string LinkNameFor(const char* folder, dev_t dev) {
  DIR* d = ::opendir(folder);
  if (!d) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string p = std::string(folder) + "/" + e->d_name;
    struct stat st {};
    // stat follows the link, so st_rdev is the device it points at.
    if (::stat(p.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == dev) {
      found = Unescape(e->d_name);
      break;
    }
  }
  ::closedir(d);
  return found;
}

uint32_t Fnv1a(std::string_view s) {
  // 32-bit FNV-1a with its standard offset basis and prime, so a serial is the same in every run.
  uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

uint32_t HexPrefix(std::string_view hex, size_t digits, bool fromEnd) {
  std::string clean;
  for (char c : hex) {
    if (std::isxdigit(static_cast<unsigned char>(c))) clean.push_back(c);
  }
  // Non-hex characters such as dashes are dropped first; fewer digits than asked gives 0.
  // "1234-ABCD" with 8 from the start gives 0x1234ABCD.
  if (clean.size() < digits) return 0;
  std::string part = fromEnd ? clean.substr(clean.size() - digits) : clean.substr(0, digits);
  return static_cast<uint32_t>(std::stoul(part, nullptr, 16));
}

}  // namespace

std::optional<VolumeInfo> GetVolumeInfo(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  VolumeInfo info;
  std::optional<Mount> mount = FindMount(st.st_dev);
  if (mount) info.fsType = mount->fsType;

  std::string uuid = LinkNameFor("/dev/disk/by-uuid", st.st_dev);
  info.label = LinkNameFor("/dev/disk/by-label", st.st_dev);

  const std::string& fs = info.fsType;
  if (!uuid.empty() && (fs == "vfat" || fs == "msdos" || fs == "exfat")) {
    // These carry a 32-bit serial that the volume tools print as "XXXX-XXXX".
    info.serial = HexPrefix(uuid, 8, false);
  } else if (!uuid.empty() && (fs == "ntfs" || fs == "ntfs3" || fs == "fuseblk") &&
             uuid.size() == 16) {
    // NTFS keeps 64 bits; the volume tools show the low 32.
    info.serial = HexPrefix(uuid, 8, true);
  } else if (!uuid.empty()) {
    // Hashed lowercased so the serial does not depend on the case of the UUID's hex digits.
    info.serial = Fnv1a(LowerAscii(uuid));
  } else {
    // No UUID (network, overlay, tmpfs): the kernel's file-system id is stable per mount.
    struct statfs sf {};
    // The basis is "type:source", followed by ":v0:v1" from the two ints of f_fsid when statfs
    // succeeds.
    std::string basis = fs;
    basis.append(1, ':').append(mount ? mount->source : std::string());
    if (::statfs(path.c_str(), &sf) == 0) {
      int v[2];
      std::memcpy(v, &sf.f_fsid, sizeof v);
      basis.append(1, ':').append(std::to_string(v[0])).append(1, ':').append(std::to_string(v[1]));
    }
    info.serial = Fnv1a(basis);
  }
  return info;
}

}  // namespace vx
