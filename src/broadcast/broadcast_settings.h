// What a live stream of the mix needs to know: one connection's server, login, format and
// listing, the text it announces for a track, and how these are kept in the settings store
// (sections "Broadcast" and "Broadcast1".."Broadcast<kMaxConnections>").
// Plain values: any thread; the load and save functions on the thread that owns the store.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vx {

class IniFile;

namespace broadcast {

enum class ServerType { Icecast2 = 0, Shoutcast1 = 1, Shoutcast2 = 2 };
enum class StreamFormat { Mp3 = 0, Ogg = 1, Opus = 2 };

struct ConnectionSettings {
  bool enabled = true;
  std::string label;  // how the DJ calls it (the lamp's caption); empty: the mount
  ServerType server = ServerType::Icecast2;
  std::string host = "localhost";
  int port = 8000;
  std::string mount = "/live";
  std::string user = "source";
  std::string password;
  StreamFormat format = StreamFormat::Mp3;
  int bitrateKbps = 192;
  std::string streamName;
  std::string description;
  std::string genre;
  bool isPublic = false;

  // The caption for lamps and messages: the label, else host and mount (never the login).
  std::string displayName() const;
};

struct BroadcastSettings {
  std::vector<ConnectionSettings> connections;
  // "$artist - $title"; $artist and $title are replaced, the rest kept.
  std::string metadataTemplate = "$artist - $title";
  // A lost connection waits 1 s, then twice as long each time, at most this long.
  int retryMaxSeconds = 16;
  // Attempts after a loss before the connection gives up; 0: never gives up.
  int retryAttempts = 0;
};

inline constexpr int kMaxConnections = 8;
inline constexpr int kMinBitrateKbps = 32;
inline constexpr int kMaxBitrateKbps = 320;

// Empty when the settings can be streamed with, else what is wrong, for the DJ.
std::string Validate(const ConnectionSettings& c);

// The announced text: the template with $artist and $title replaced. When one of the two is
// empty the separator around it goes too ("Title", not " - Title").
std::string FormatTitle(std::string_view tmpl, std::string_view artist, std::string_view title);

// "icecast://USER@HOST:PORT/MOUNT" (also shoutcast:// and shoutcast2://) into the server
// fields of `c`. Empty on success, else the message. A password in the address is refused:
// other users can read a command line.
std::string ParseServerAddress(std::string_view address, ConnectionSettings& c);

std::string_view FormatName(StreamFormat f);  // "mp3", "ogg", "opus"
bool ParseFormat(std::string_view name, StreamFormat& f);
std::string_view ServerTypeName(ServerType t);  // "Icecast 2", "Shoutcast 1", "Shoutcast 2"

BroadcastSettings LoadBroadcastSettings(const IniFile& store);
// Writes every connection (and removes sections of connections no longer there). When a
// password is stored, the file is made readable by its owner only. Empty, or the message.
std::string SaveBroadcastSettings(IniFile& store, const BroadcastSettings& settings);

}  // namespace broadcast
}  // namespace vx
