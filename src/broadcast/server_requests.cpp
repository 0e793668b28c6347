/*
 * Short request-and-answer exchanges with streaming servers over plain sockets, each bounded by
 * one deadline. Exchange connects through Connect, sends the whole request, and reads until
 * ReplyComplete says the answer is whole, the deadline passes or the size limit is reached, then
 * hands the bytes to ParseReply. SendTitle and AskRefusal build Icecast HTTP or older Shoutcast
 * requests from a ConnectionSettings and turn the reply into a message. LimitSendBuffers finds
 * this process's sockets to a server and sets their send buffer size.
 */
#include "broadcast/server_requests.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace vx::broadcast {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, so once the deadline has passed poll returns at once instead of waiting without
// limit.
int Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

// A connected socket, or -1 with `error` set.
int Connect(const std::string& host, int port, Clock::time_point deadline, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    error = "the server " + host + " is unknown (" + ::gai_strerror(rc) + ")";
    return -1;
  }
  int fd = -1;
  error = "the server " + host + " does not answer";
  // Tries each resolved address until one connects. `error` describes the last failure, and stays
  // "does not answer" when a wait simply ran out.
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    // The socket is non-blocking, so connect returns EINPROGRESS and poll bounds the wait. It
    // stays non-blocking for Exchange, which polls before every send and recv.
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      error = std::string("cannot reach the server: ") + std::strerror(errno);
      ::close(fd);
      fd = -1;
      continue;
    }
    pollfd p{fd, POLLOUT, 0};
    int soError = 0;
    socklen_t len = sizeof soError;
    // Being writable does not mean the connection succeeded, so SO_ERROR is checked to tell
    // whether it completed.
    if (::poll(&p, 1, Remaining(deadline)) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
      if (soError) error = std::string("cannot reach the server: ") + std::strerror(soError);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

std::string StripMarkup(std::string_view text) {
  std::string out;
  bool inTag = false;
  // Each tag becomes one blank, as do line breaks and tabs: "<p>Bad\r\nlogin</p>" gives " Bad
  // login " here and "Bad login" after tidying.
  for (char ch : text) {
    if (ch == '<') {
      inTag = true;
    } else if (ch == '>') {
      inTag = false;
      out += ' ';
    } else if (!inTag) {
      out += (ch == '\r' || ch == '\n' || ch == '\t') ? ' ' : ch;
    }
  }
  // Runs of blanks into one, none at the ends.
  std::string tidy;
  for (char ch : out) {
    if (ch == ' ' && (tidy.empty() || tidy.back() == ' ')) continue;
    tidy += ch;
  }
  while (!tidy.empty() && tidy.back() == ' ') tidy.pop_back();
  return tidy;
}

std::string IcecastCredentials(const ConnectionSettings& c) {
  return "Authorization: Basic " + Base64(c.user + ":" + c.password) + "\r\n";
}

std::string Mount(const ConnectionSettings& c) {
  // "live" becomes "/live", and an empty mount becomes "/".
  return c.mount.empty() || c.mount[0] != '/' ? "/" + c.mount : c.mount;
}

// A Shoutcast 2 server in its older protocol takes "password:#stream" for stream 2 and up;
// the stream's number is the mount's digits.
std::string ShoutcastPassword(const ConnectionSettings& c) {
  if (c.server != ServerType::Shoutcast2) return c.password;
  std::string digits;
  // A mount "/stream/2" with password pw gives "pw:#2". "/1", or a mount without digits, sends the
  // password alone.
  for (char ch : c.mount)
    if (ch >= '0' && ch <= '9') digits += ch;
  if (digits.empty() || digits == "1") return c.password;
  return c.password + ":#" + digits;
}

}  // namespace

ServerReply Exchange(const std::string& host, int port, std::string_view request, int timeoutMs,
                     size_t maxBytes) {
  ServerReply reply;
  // One deadline covers connecting, sending and reading, so timeoutMs bounds the whole exchange.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const int fd = Connect(host, port, deadline, reply.error);
  if (fd < 0) return reply;
  size_t sent = 0;
  // send may take only part of the request, hence the loop. A stall or error ends sending, but
  // reading still goes on, since the server may already have answered.
  while (sent < request.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, Remaining(deadline)) != 1) break;
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buf[1024];
  // The limit is checked before each read, so the reply can exceed maxBytes by up to 1023 bytes.
  while (raw.size() < maxBytes) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, Remaining(deadline)) != 1) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
    if (ReplyComplete(raw)) break;
  }
  ::close(fd);
  // With no bytes at all, `answered` stays false, and the error tells whether the request was
  // fully sent.
  if (raw.empty()) {
    reply.error = sent < request.size() ? "the server did not take the request"
                                        : "the server closed the connection without a word";
    return reply;
  }
  ServerReply parsed = ParseReply(raw);
  // Any bytes count as an answer, even when reading stopped at the deadline before the reply was
  // complete.
  parsed.answered = true;
  return parsed;
}

bool ReplyComplete(const std::string& raw) {
  // Non-HTTP answers, such as the older Shoutcast login's, are whole at their first line break.
  if (raw.rfind("HTTP/", 0) != 0) return raw.find('\n') != std::string::npos;
  const size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::string lower;
  for (size_t i = 0; i < end; ++i) lower += static_cast<char>(std::tolower(uint8_t(raw[i])));
  const size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) {
    // An accepted stream has no body (the audio would come next); anything else with
    // content runs until the server closes.
    return raw.size() > 9 && raw[9] == '2' && lower.find("\r\ncontent-type:") == std::string::npos;
  }
  // 17 is the length of "\r\ncontent-length:", so strtoull starts at the value. With
  // "Content-Length: 5", the reply is whole once 5 bytes follow the blank line.
  return raw.size() - end - 4 >=
         static_cast<size_t>(std::strtoull(lower.c_str() + at + 17, nullptr, 10));
}

ServerReply ParseReply(const std::string& raw) {
  ServerReply reply;
  const size_t eol = raw.find_first_of("\r\n");
  reply.statusLine = raw.substr(0, eol);
  // "ICY 401 Service Unavailable" gives 401. A first line that is neither HTTP nor ICY, or has no
  // space, keeps status 0.
  if (reply.statusLine.rfind("HTTP/", 0) == 0 || reply.statusLine.rfind("ICY", 0) == 0) {
    const size_t space = reply.statusLine.find(' ');
    if (space != std::string::npos)
      reply.status = static_cast<int>(
          std::clamp(std::strtol(reply.statusLine.c_str() + space + 1, nullptr, 10), 0L, 999L));
  }
  const size_t headersEnd = raw.find("\r\n\r\n");
  // Without a blank line there is no content, so the body stays empty too.
  if (headersEnd != std::string::npos) reply.content = raw.substr(headersEnd + 4);
  reply.body = StripMarkup(reply.content);
  return reply;
}

std::string SendTitle(const ConnectionSettings& c, const std::string& title, int timeoutMs) {
  std::string request;
  // Icecast takes the title on its admin metadata URL, with user and password as Basic
  // authorization. Shoutcast takes the password in the query instead.
  if (c.server == ServerType::Icecast2) {
    request = "GET /admin/metadata?mode=updinfo&mount=" + UrlEncode(Mount(c)) +
              "&song=" + UrlEncode(title) + "&charset=UTF-8 HTTP/1.0\r\n" + IcecastCredentials(c) +
              "User-Agent: Vinyra\r\n\r\n";
  } else {
    // Shoutcast answers only what looks like a browser.
    request = "GET /admin.cgi?pass=" + UrlEncode(ShoutcastPassword(c)) +
              "&mode=updinfo&song=" + UrlEncode(title) +
              " HTTP/1.0\r\nUser-Agent: Vinyra (Mozilla compatible)\r\n\r\n";
  }
  const ServerReply reply = Exchange(c.host, c.port, request, timeoutMs);
  if (!reply.answered) return reply.error;
  // Only a 2xx status counts. A non-HTTP answer has status 0 and is reported as a refusal quoting
  // its first line.
  if (reply.status >= 200 && reply.status < 300) return {};
  return "the server refused the title (" + reply.statusLine + ")";
}

std::string AskRefusal(const ConnectionSettings& c, std::string_view contentType, int timeoutMs) {
  ServerReply reply;
  if (c.server == ServerType::Icecast2) {
    const std::string request = "SOURCE " + Mount(c) + " HTTP/1.0\r\n" + IcecastCredentials(c) +
                                "Content-Type: " + std::string(contentType) +
                                "\r\nUser-Agent: Vinyra\r\n\r\n";
    reply = Exchange(c.host, c.port, request, timeoutMs);
  } else {
    // The older Shoutcast login: the password on a line of its own, on the port above.
    reply = Exchange(c.host, c.port + 1, ShoutcastPassword(c) + "\r\n", timeoutMs);
  }
  if (!reply.answered) return reply.error;
  std::string why = reply.statusLine;
  // A positive status means ParseReply found a space, so this search cannot miss.
  if (reply.status > 0) {
    const size_t space = why.find(' ');
    why = why.substr(space + 1);
  }
  if (!reply.body.empty() && reply.body != why) why += ": " + reply.body;
  // These hints flag a protocol mismatch: Icecast should answer with an HTTP status, and the
  // Shoutcast login port should not.
  if (c.server == ServerType::Icecast2 && reply.status == 0)
    why += " (is it an Icecast server?)";
  else if (c.server != ServerType::Icecast2 && reply.status != 0)
    why += " (an HTTP answer: is it a Shoutcast server?)";
  return why;
}

// Returns how many descriptors were changed. It returns 0 when the name does not resolve or
// /proc/self/fd cannot be read.
int LimitSendBuffers(const std::string& host, int port, int bytes) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return 0;
  int limited = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    const std::string name = entry.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    // Descriptors that are not connected sockets fail here and are skipped.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    for (addrinfo* a = found; a; a = a->ai_next) {
      // A socket matches only when its peer address equals a resolved address byte for byte.
      if (a->ai_addrlen == len && std::memcmp(a->ai_addr, &peer, len) == 0) {
        if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0) ++limited;
        break;
      }
    }
  }
  ::freeaddrinfo(found);
  return limited;
}

std::string Base64(std::string_view data) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Each full group of three bytes becomes four characters. A remainder of one or two bytes is
  // padded with "=", so "a" gives "YQ==" and "ab" gives "YWI=".
  for (; i + 2 < data.size(); i += 3) {
    const uint32_t v =
        (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kDigits[(v >> s) & 63];
  }
  if (i < data.size()) {
    const bool two = i + 1 < data.size();
    const uint32_t v = (uint8_t(data[i]) << 16) | (two ? uint8_t(data[i + 1]) << 8 : 0);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += two ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Letters, digits, "-_.~" and "/" pass unchanged, so a mount keeps its slashes. Every other
  // byte, including each byte of UTF-8 text, becomes %XX; a space becomes "%20".
  for (unsigned char ch : text) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
        ch == '-' || ch == '_' || ch == '.' || ch == '~' || ch == '/') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

}  // namespace vx::broadcast
