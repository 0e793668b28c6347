/*
 * Runs the enabled connections of the settings together. start replaces any running set and keeps
 * only connections whose own start succeeded; setTrack passes the same formatted title to each
 * running one.
 */
#include "broadcast/broadcaster.h"

namespace vx::broadcast {

std::vector<std::string> Broadcaster::start(const BroadcastSettings& settings,
                                            audio::SoundOutput& output) {
  // Stopping first makes a second start replace the running set instead of adding to it.
  stop();
  std::vector<std::string> problems;
  template_ = settings.metadataTemplate;
  RetryPolicy retry;
  // The settings hold seconds but the retry policy takes milliseconds, so 16 becomes 16000.
  retry.maxPauseMs = settings.retryMaxSeconds * 1000;
  retry.attempts = settings.retryAttempts;
  for (const ConnectionSettings& c : settings.connections) {
    if (!c.enabled) continue;
    auto conn = std::make_unique<StreamConnection>(c, retry);
    if (std::string why = conn->start(&output); !why.empty()) {
      problems.push_back(why);
      continue;
    }
    connections_.push_back(std::move(conn));
  }
  // Reached only when nothing started and nothing failed, that is, when no entry is enabled.
  if (connections_.empty() && problems.empty())
    problems.emplace_back("No stream is set up: add one in the configuration's Broadcast page.");
  return problems;
}

void Broadcaster::stop() {
  connections_.clear();  // each stops as it goes
}

void Broadcaster::setTrack(const std::string& artist, const std::string& title) {
  const std::string text = FormatTitle(template_, artist, title);
  for (auto& c : connections_) c->setTitle(text);
}

}  // namespace vx::broadcast
