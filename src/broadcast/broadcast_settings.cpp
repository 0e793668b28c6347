/*
 * Moves stream settings between text, checks and the settings store. Validate and displayName read
 * one ConnectionSettings, FormatTitle fills the announce template, ParseServerAddress fills server
 * fields from an address, and the name functions map the two enums to text. LoadBroadcastSettings
 * reads the shared section and then each numbered connection section that exists, clamping values
 * that could leave their range. SaveBroadcastSettings writes them back in the same layout, erases
 * numbered sections past the last connection, and narrows the file's permissions before any
 * password is written.
 */
#include "broadcast/broadcast_settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "config/settings_keys.h"
#include "platform/ini_file.h"

namespace vx::broadcast {

namespace {

// Connection index 0 gets the prefix followed by 1, so sections are numbered from 1 while the
// vector counts from 0.
std::string SectionOf(int index) {
  return std::string(kBroadcastConnectionPrefix) + std::to_string(index + 1);
}

// The next search starts after the inserted text, so the replacement is not searched again within
// this call.
void ReplaceAll(std::string& s, std::string_view what, std::string_view with) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

// Accepts only a whole decimal number from 1 to 65535. "8000" passes, while "", "80x", "+80" and
// "70000" fail. On failure `port` keeps its old value.
bool ParsePort(std::string_view text, int& port) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535)
    return false;
  port = value;
  return true;
}

}  // namespace

// With no label, the caption is built from host, port and mount, so the defaults give
// "localhost:8000/live".
std::string ConnectionSettings::displayName() const {
  if (!label.empty()) return label;
  return host + ":" + std::to_string(port) + mount;
}

// The checks run in a fixed order, and only the first failure is reported, prefixed with the
// stream's caption.
std::string Validate(const ConnectionSettings& c) {
  const std::string who = "Stream " + c.displayName() + ": ";
  if (c.host.empty()) return who + "no server is set.";
  if (c.port < 1 || c.port > 65535) return who + "the port must be between 1 and 65535.";
  if (c.server == ServerType::Icecast2 && (c.mount.empty() || c.mount == "/"))
    return who + "an Icecast server needs a mount point (for example /live).";
  if (c.password.empty()) return who + "no password is set.";
  if (c.bitrateKbps < kMinBitrateKbps || c.bitrateKbps > kMaxBitrateKbps)
    return who + "the bit rate must be between " + std::to_string(kMinBitrateKbps) + " and " +
           std::to_string(kMaxBitrateKbps) + " kbit/s.";
  // Both Shoutcast types land here, so Ogg or Opus is refused for either.
  if (c.server != ServerType::Icecast2 && c.format != StreamFormat::Mp3)
    return who + "a Shoutcast server takes MP3 only.";
  return {};
}

std::string FormatTitle(std::string_view tmpl, std::string_view artist, std::string_view title) {
  std::string out(tmpl);
  // The template's text between the two fields belongs to both: it goes with either.
  const size_t a = out.find("$artist");
  const size_t t = out.find("$title");
  // Trimming happens only when both fields occur and one value is empty. For "$artist - $title"
  // with no artist, a is 0 and t is 10, so from is 7 and to is 10. That erases " - " before the
  // replacements, leaving just the title.
  if (a != std::string::npos && t != std::string::npos && (artist.empty() || title.empty())) {
    const bool artistFirst = a < t;
    const size_t from = artistFirst ? a + 7 : t + 6;
    const size_t to = artistFirst ? t : a;
    if (from <= to) out.erase(from, to - from);
  }
  ReplaceAll(out, "$artist", artist);
  ReplaceAll(out, "$title", title);
  return out;
}

std::string ParseServerAddress(std::string_view address, ConnectionSettings& c) {
  const std::string bad = "The server address must look like icecast://USER@HOST:PORT/MOUNT.";
  const size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return bad;
  const std::string_view kind = address.substr(0, scheme);
  if (kind == "icecast")
    c.server = ServerType::Icecast2;
  else if (kind == "shoutcast")
    c.server = ServerType::Shoutcast1;
  else if (kind == "shoutcast2")
    c.server = ServerType::Shoutcast2;
  else
    return "Unknown server type '" + std::string(kind) + "': icecast, shoutcast or shoutcast2.";
  std::string_view rest = address.substr(scheme + 3);
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  c.mount = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
  // The last "@" ends the user part, so the user itself may contain "@". A ":" inside it is taken
  // for a password and refused.
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    if (user.find(':') != std::string_view::npos)
      return "No password in the address: others can read a command line. Use a password "
             "file or the environment.";
    c.user = std::string(user);
    authority = authority.substr(at + 1);
  }
  // With no colon, the port stays as it was. A colon followed by anything but a valid port gives
  // the generic error.
  const size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    if (!ParsePort(authority.substr(colon + 1), c.port)) return bad;
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return bad;
  c.host = std::string(authority);
  return {};
}

// Mp3 breaks out to the shared return, so any value outside the three named members also reads as
// "mp3".
std::string_view FormatName(StreamFormat f) {
  switch (f) {
    case StreamFormat::Ogg:
      return "ogg";
    case StreamFormat::Opus:
      return "opus";
    case StreamFormat::Mp3:
      break;
  }
  return "mp3";
}

// On no match, `f` is left unchanged.
bool ParseFormat(std::string_view name, StreamFormat& f) {
  for (StreamFormat each : {StreamFormat::Mp3, StreamFormat::Ogg, StreamFormat::Opus}) {
    if (EqualsNoCase(name, FormatName(each))) {
      f = each;
      return true;
    }
  }
  return false;
}

std::string_view ServerTypeName(ServerType t) {
  switch (t) {
    case ServerType::Shoutcast1:
      return "Shoutcast 1";
    case ServerType::Shoutcast2:
      return "Shoutcast 2";
    case ServerType::Icecast2:
      break;
  }
  return "Icecast 2";
}

// A missing key falls back to the value of a default-built ConnectionSettings or the store's
// default constant. Retry values are clamped to 1..3600 s and no fewer than 0 attempts, while port
// and bit rate are kept as read and left for Validate.
BroadcastSettings LoadBroadcastSettings(const IniFile& store) {
  BroadcastSettings s;
  s.metadataTemplate = store.ReadString(kBroadcast, kBroadcastTemplate, kBroadcastTemplateDefault);
  s.retryMaxSeconds = std::clamp<int>(
      store.ReadInteger(kBroadcast, kBroadcastRetryMax, kBroadcastRetryMaxDefault), 1, 3600);
  s.retryAttempts = std::max<int>(
      0, store.ReadInteger(kBroadcast, kBroadcastRetryAttempts, kBroadcastRetryAttemptsDefault));
  const ConnectionSettings d;
  for (int i = 0; i < kMaxConnections; ++i) {
    const std::string sec = SectionOf(i);
    // Missing sections are skipped rather than kept as gaps. With only sections 1 and 3 present,
    // the vector holds two entries, and a later save writes them to sections 1 and 2.
    if (!store.SectionExists(sec)) continue;
    ConnectionSettings c;
    c.enabled = store.ReadBool(sec, kBcEnabled, d.enabled);
    c.label = store.ReadString(sec, kBcLabel, d.label);
    // The stored number is clamped to 0..2 before the cast, so 7 becomes Shoutcast2; format is
    // handled the same way below.
    c.server = static_cast<ServerType>(
        std::clamp<int>(store.ReadInteger(sec, kBcServer, static_cast<int>(d.server)), 0, 2));
    c.host = store.ReadString(sec, kBcHost, d.host);
    c.port = store.ReadInteger(sec, kBcPort, d.port);
    c.mount = store.ReadString(sec, kBcMount, d.mount);
    c.user = store.ReadString(sec, kBcUser, d.user);
    c.password = store.ReadString(sec, kBcPassword, d.password);
    c.format = static_cast<StreamFormat>(
        std::clamp<int>(store.ReadInteger(sec, kBcFormat, static_cast<int>(d.format)), 0, 2));
    c.bitrateKbps = store.ReadInteger(sec, kBcBitrate, d.bitrateKbps);
    c.streamName = store.ReadString(sec, kBcName, d.streamName);
    c.description = store.ReadString(sec, kBcDescription, d.description);
    c.genre = store.ReadString(sec, kBcGenre, d.genre);
    c.isPublic = store.ReadBool(sec, kBcPublic, d.isPublic);
    s.connections.push_back(std::move(c));
  }
  return s;
}

// The first failed write clears `ok`, which ends the loop, and the store's last error becomes the
// message. Connections past kMaxConnections are not saved.
std::string SaveBroadcastSettings(IniFile& store, const BroadcastSettings& s) {
  bool ok = store.WriteString(kBroadcast, kBroadcastTemplate, s.metadataTemplate) &&
            store.WriteInteger(kBroadcast, kBroadcastRetryMax, s.retryMaxSeconds) &&
            store.WriteInteger(kBroadcast, kBroadcastRetryAttempts, s.retryAttempts);
  bool secret = false;
  const int count = std::min<int>(static_cast<int>(s.connections.size()), kMaxConnections);
  for (int i = 0; ok && i < kMaxConnections; ++i) {
    const std::string sec = SectionOf(i);
    // Slots past the saved connections lose their section, so a longer earlier list leaves nothing
    // behind to be loaded again.
    if (i >= count) {
      if (store.SectionExists(sec)) ok = store.EraseSection(sec);
      continue;
    }
    const ConnectionSettings& c = s.connections[static_cast<size_t>(i)];
    secret = secret || !c.password.empty();
    // The password goes in last, once the file is known to be writable and can be closed to
    // others before it holds a secret.
    ok = store.WriteBool(sec, kBcEnabled, c.enabled) && store.WriteString(sec, kBcLabel, c.label) &&
         store.WriteInteger(sec, kBcServer, static_cast<int>(c.server)) &&
         store.WriteString(sec, kBcHost, c.host) && store.WriteInteger(sec, kBcPort, c.port) &&
         store.WriteString(sec, kBcMount, c.mount) && store.WriteString(sec, kBcUser, c.user) &&
         store.WriteInteger(sec, kBcFormat, static_cast<int>(c.format)) &&
         store.WriteInteger(sec, kBcBitrate, c.bitrateKbps) &&
         store.WriteString(sec, kBcName, c.streamName) &&
         store.WriteString(sec, kBcDescription, c.description) &&
         store.WriteString(sec, kBcGenre, c.genre) && store.WriteBool(sec, kBcPublic, c.isPublic);
    // A failed chmod returns at once, before this password or any later connection is written.
    if (ok && !c.password.empty()) {
      if (::chmod(store.FileName().c_str(), S_IRUSR | S_IWUSR) != 0)
        return "The settings file cannot be closed to other users (" +
               std::string(std::strerror(errno)) + "); the password was not saved.";
    }
    ok = ok && store.WriteString(sec, kBcPassword, c.password);
  }
  if (!ok) return "The stream settings cannot be saved: " + store.LastError();
  // Repeated once all writes have succeeded, whenever any saved connection had a password.
  if (secret && ::chmod(store.FileName().c_str(), S_IRUSR | S_IWUSR) != 0)
    return "The settings file cannot be closed to other users: " +
           std::string(std::strerror(errno));
  return {};
}

}  // namespace vx::broadcast
