// The few plain requests a live stream makes beside its audio connection: the title update
// of an MP3 stream, and, when the server refuses the stream, asking it why. Each is one short
// exchange on a connection of its own, bounded in time, so that a silent server costs the
// stream's thread at most the time-out. Connection thread only.
#pragma once

#include <string>
#include <string_view>

#include "broadcast/broadcast_settings.h"

namespace vx::broadcast {

struct ServerReply {
  bool answered = false;  // false: no connection or no reply; `error` says which
  int status = 0;         // the HTTP status, 0 when the reply was not HTTP
  std::string statusLine;
  std::string content;  // the body as sent (at most a few kilobytes)
  std::string body;     // the same as one line of text, markup removed
  std::string error;
};

// Sends `request` to host:port and reads the reply until the server closes or `maxBytes`
// have come, within `timeoutMs` overall.
ServerReply Exchange(const std::string& host, int port, std::string_view request, int timeoutMs,
                     size_t maxBytes = 4096);

// What a server's reply says (the status line, the status, the body as text); `raw` is what
// came, whole or cut short.
ServerReply ParseReply(const std::string& raw);
// Whether `raw` holds a whole reply: servers may keep the line open after it.
bool ReplyComplete(const std::string& raw);

// Tells the server `title` is playing (MP3 streams; the server's metadata update). Empty when
// the server took it, else why not.
std::string SendTitle(const ConnectionSettings& c, const std::string& title, int timeoutMs);

// After a refused login: what the server says to the same request, as one line for the DJ
// ("401 Authentication Required: You need to authenticate").
std::string AskRefusal(const ConnectionSettings& c, std::string_view contentType, int timeoutMs);

// Bounds the kernel's send buffer of this process's connections to host:port at `bytes`.
// libshout does not hand out its socket, and the kernel would otherwise let a stalled server
// hold back minutes of audio (its buffers grow to megabytes); bounded, a stall shows within
// seconds. Returns how many connections it found.
int LimitSendBuffers(const std::string& host, int port, int bytes);

std::string Base64(std::string_view data);
std::string UrlEncode(std::string_view text);

}  // namespace vx::broadcast
