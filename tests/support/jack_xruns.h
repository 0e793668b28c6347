// Counts the xruns of the JACK server the tests run on (VINYRA_JACK_SERVER), through a client
// of the test's own: a test of real-time behaviour tells the server's lateness (its timer
// thread woken late on a loaded machine) from its own faults by it.
#pragma once

#include <jack/jack.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace vx::test {

class XrunWatcher {
 public:
  XrunWatcher() {
    const std::string name = "vxxrun" + std::to_string(::getpid());
    client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
    if (!client_) return;
    jack_set_xrun_callback(client_, &XrunWatcher::OnXrun, this);
    jack_activate(client_);
  }
  ~XrunWatcher() {
    if (client_) jack_client_close(client_);
  }
  XrunWatcher(const XrunWatcher&) = delete;
  XrunWatcher& operator=(const XrunWatcher&) = delete;
  bool watching() const { return client_ != nullptr; }
  uint64_t xruns() const { return xruns_.load(); }

 private:
  static int OnXrun(void* self) {
    static_cast<XrunWatcher*>(self)->xruns_.fetch_add(1);
    return 0;
  }
  jack_client_t* client_ = nullptr;
  std::atomic<uint64_t> xruns_{0};
};

}  // namespace vx::test
