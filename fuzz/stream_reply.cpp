// What streaming servers answer (status lines, headers, bodies with markup) and the server
// addresses vxtool broadcast takes: neither may crash or hang whatever comes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "broadcast/broadcast_settings.h"
#include "broadcast/server_requests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vx::broadcast::ReplyComplete(text);
  const vx::broadcast::ServerReply reply = vx::broadcast::ParseReply(text);
  if (reply.status < 0 || reply.status > 999) __builtin_trap();
  vx::broadcast::ConnectionSettings c;
  vx::broadcast::ParseServerAddress(text, c);
  vx::broadcast::FormatTitle(text, "Artist", "Title");
  return 0;
}
