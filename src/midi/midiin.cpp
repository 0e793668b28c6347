#include "midi/midiin.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <chrono>
#include <cstring>

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include "midi/rtmidi_api.h"

namespace vx {

using midi_detail::CodeOf;
using midi_detail::kClientName;
using midi_detail::TextOf;
using midi_detail::ToRtMidi;

namespace {

constexpr const char* kPortName = "MIDI in";

bool Compiled(RtMidi::Api api) {
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);
  for (auto a : apis) {
    if (a == api) return true;
  }
  return false;
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Trampoline(double, std::vector<unsigned char>* message, void* user) {
  if (message != nullptr) static_cast<TMidiInput*>(user)->receive(*message);
}

// Positions run over twice the capacity, so that a full ring (put - get == capacity) and
// an empty one (put == get) differ without a shared count.
uint32_t Advance(uint32_t pos, uint32_t capacity) {
  return pos + 1 == 2 * capacity ? 0 : pos + 1;
}
uint32_t Distance(uint32_t put, uint32_t get, uint32_t capacity) {
  return put >= get ? put - get : put + 2 * capacity - get;
}
uint32_t Slot(uint32_t pos, uint32_t capacity) {
  return pos >= capacity ? pos - capacity : pos;
}

void Quiet(const char*) {}

// Asks for the server without starting one; the library's own complaints are silenced,
// the answer is the reason given to the user.
bool JackServerRuns() {
  jack_set_error_function(&Quiet);
  jack_set_info_function(&Quiet);
  jack_status_t status{};
  jack_client_t* client = jack_client_open("Vinyra probe", JackNoStartServer, &status);
  if (client == nullptr) return false;
  jack_client_close(client);
  return true;
}

}  // namespace

MidiApi ChooseMidiApi(std::string* why) {
  std::string reason;
  // Probing the sequencer without its device node only prints the library's complaints.
  if (!Compiled(RtMidi::LINUX_ALSA)) {
    reason = "no ALSA sequencer support";
  } else if (::access("/dev/snd/seq", R_OK | W_OK) != 0) {
    reason = "ALSA sequencer not available (/dev/snd/seq)";
  } else {
    try {
      RtMidiIn probe(RtMidi::LINUX_ALSA, kClientName);
      return MidiApi::Alsa;
    } catch (const RtMidiError& e) {
      reason = "ALSA sequencer: " + e.getMessage();
    }
  }
  if (!Compiled(RtMidi::UNIX_JACK)) {
    reason += ", no JACK MIDI support";
  } else if (JackServerRuns()) {
    return MidiApi::Jack;
  } else {
    reason += ", no JACK server running";
  }
  if (why != nullptr) *why = reason;
  return MidiApi::None;
}

std::string MidiApiName(MidiApi api) {
  switch (api) {
    case MidiApi::Alsa:
      return "ALSA sequencer";
    case MidiApi::Jack:
      return "JACK MIDI";
    case MidiApi::None:
      break;
  }
  return "none";
}

std::vector<std::string> MidiInputPorts(MidiApi api) {
  if (api == MidiApi::None) throw EMidiInputError("No MIDI system");
  std::vector<std::string> ports;
  try {
    RtMidiIn probe(ToRtMidi(api), kClientName);
    unsigned count = probe.getPortCount();
    for (unsigned i = 0; i < count; ++i) ports.push_back(probe.getPortName(i));
  } catch (const RtMidiError& e) {
    throw EMidiInputError(TextOf(e));
  }
  return ports;
}

TMidiInput::TMidiInput(QObject* parent) : QObject(parent) {
  api_ = ChooseMidiApi(&noApiReason_);
  // The wake-ups need an event loop; without an application (command-line listing) the
  // component still opens and queues, and the owner polls EventCount.
  if (QCoreApplication::instance() != nullptr) {
    dataFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    overflowFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (dataFd_ >= 0 && overflowFd_ >= 0) {
      dataNotifier_ = new QSocketNotifier(dataFd_, QSocketNotifier::Read, this);
      overflowNotifier_ = new QSocketNotifier(overflowFd_, QSocketNotifier::Read, this);
      connect(dataNotifier_, &QSocketNotifier::activated, this,
              [this] { drainNotifications(dataFd_, false); });
      connect(overflowNotifier_, &QSocketNotifier::activated, this,
              [this] { drainNotifications(overflowFd_, true); });
    }
  }
  state_ = State::Closed;
}

TMidiInput::~TMidiInput() {
  try {
    Close();
  } catch (const EMidiInputError&) {
    // Nothing more can be done for a device that does not close.
  }
  delete dataNotifier_;
  delete overflowNotifier_;
  if (dataFd_ >= 0) ::close(dataFd_);
  if (overflowFd_ >= 0) ::close(overflowFd_);
}

void TMidiInput::fail(int code, const std::string& text) {
  error_ = static_cast<uint16_t>(code);
  throw EMidiInputError(text);
}

void TMidiInput::setApi(MidiApi api) {
  if (state_ == State::Open) fail(RtMidiError::INVALID_USE, "Change to Api while device was open");
  api_ = api;
}

void TMidiInput::selectPort(uint16_t id) {
  std::vector<std::string> ports;
  try {
    ports = MidiInputPorts(api_);
  } catch (const EMidiInputError& e) {
    fail(RtMidiError::DRIVER_ERROR, e.what());
  }
  if (id >= ports.size()) fail(RtMidiError::INVALID_DEVICE, "Invalid device ID");
  deviceId_ = id;
  portName_ = ports[id];
  productName_ = ports[id];
  error_ = 0;
}

void TMidiInput::setDeviceID(uint16_t id) {
  if (state_ == State::Open) {
    fail(RtMidiError::INVALID_USE, "Change to DeviceID while device was open");
  }
  selectPort(id);
}

void TMidiInput::setProductName(const std::string& name) {
  if (state_ == State::Open) {
    fail(RtMidiError::INVALID_USE, "Change to ProductName while device was open");
  }
  std::vector<std::string> ports;
  try {
    ports = MidiInputPorts(api_);
  } catch (const EMidiInputError& e) {
    fail(RtMidiError::DRIVER_ERROR, e.what());
  }
  // From this one listing: ports of other clients come and go, so a second listing could
  // number them differently.
  for (size_t i = 0; i < ports.size(); ++i) {
    if (ports[i] == name) {
      deviceId_ = static_cast<uint16_t>(i);
      portName_ = productName_ = name;
      error_ = 0;
      return;
    }
  }
  fail(RtMidiError::INVALID_DEVICE, "MIDI Input Device " + name + " not installed ");
}

void TMidiInput::setCapacity(uint16_t events) {
  capacity_ = events;
}

void TMidiInput::setSysexBufferSize(uint16_t bytes) {
  if (state_ == State::Open) {
    fail(RtMidiError::INVALID_USE, "Change to SysexBufferSize while device was open");
  }
  sysexBufferSize_ = bytes;
}

void TMidiInput::setSysexBufferCount(uint16_t count) {
  if (state_ == State::Open) {
    fail(RtMidiError::INVALID_USE, "Change to SysexBuffercount while device was open");
  }
  sysexBufferCount_ = count;
}

void TMidiInput::setSysexOnly(bool only) {
  sysexOnly_ = only;
  sysexOnlyShared_.store(only, std::memory_order_relaxed);
}

void TMidiInput::Open() {
  if (state_ == State::Open) return;
  if (api_ == MidiApi::None) {
    fail(RtMidiError::NO_DEVICES_FOUND,
         "No MIDI system" + (noApiReason_.empty() ? std::string() : ": " + noApiReason_));
  }
  // Everything the callback touches exists before the port can deliver.
  ring_.assign(capacity_ > 0 ? capacity_ : 1, Record{0, 0, 0});
  put_.store(0, std::memory_order_relaxed);
  get_.store(0, std::memory_order_relaxed);
  sysex_ = std::make_unique<SysexBuffer[]>(sysexBufferCount_);
  sysexCount_ = sysexBufferCount_;
  for (uint16_t i = 0; i < sysexCount_; ++i) sysex_[i].data.assign(sysexBufferSize_, 0);
  sysexOnlyShared_.store(sysexOnly_, std::memory_order_relaxed);
  running_.store(false, std::memory_order_relaxed);
  try {
    in_ = std::make_unique<RtMidiIn>(ToRtMidi(api_), kClientName);
    in_->ignoreTypes(false, false, false);
    in_->setCallback(&Trampoline, this);
    // The port is followed by name, so that a port list that changed since it was chosen
    // still opens the same port. RtMidi opens by number and other clients' ports come and
    // go meanwhile, so the opened port is checked by name and the opening tried again.
    unsigned port = 0;
    for (int attempt = 0;; ++attempt) {
      const unsigned count = in_->getPortCount();
      port = count;
      for (unsigned i = 0; i < count && !portName_.empty(); ++i) {
        if (in_->getPortName(i) == portName_) port = i;
      }
      if (port == count) {
        if (!portName_.empty() || deviceId_ >= count) {
          in_.reset();
          if (portName_.empty()) fail(RtMidiError::INVALID_DEVICE, "Invalid device ID");
          fail(RtMidiError::INVALID_DEVICE, "MIDI Input Device " + portName_ + " not installed ");
        }
        port = deviceId_;
      }
      in_->openPort(port, kPortName);
      if (!in_->isPortOpen()) {
        in_.reset();
        fail(RtMidiError::DRIVER_ERROR, "MIDI input port could not be opened");
      }
      if (portName_.empty() || in_->getPortName(port) == portName_ || attempt == 4) break;
      in_->closePort();
    }
    deviceId_ = static_cast<uint16_t>(port);
    if (portName_.empty()) portName_ = productName_ = in_->getPortName(port);
  } catch (const RtMidiError& e) {
    in_.reset();
    fail(CodeOf(e), TextOf(e));
  }
  error_ = 0;
  state_ = State::Open;
}

void TMidiInput::Start() {
  if (state_ != State::Open) return;
  startNs_.store(NowNs(), std::memory_order_relaxed);
  running_.store(true, std::memory_order_release);
  error_ = 0;
}

void TMidiInput::Stop() {
  if (state_ != State::Open) return;
  running_.store(false, std::memory_order_release);
  error_ = 0;
}

void TMidiInput::Close() {
  if (state_ != State::Open) return;
  state_ = State::Closed;
  running_.store(false, std::memory_order_release);
  try {
    in_->cancelCallback();
    in_->closePort();
  } catch (const RtMidiError& e) {
    in_.reset();
    fail(CodeOf(e), TextOf(e));
  }
  // Destroying the client ends the system's callback thread; only then may the ring go.
  in_.reset();
  ring_.clear();
  sysex_.reset();
  sysexCount_ = 0;
  // Wake-ups still pending belong to the closed session.
  uint64_t stale = 0;
  if (dataFd_ >= 0) (void)!::read(dataFd_, &stale, sizeof stale);
  if (overflowFd_ >= 0) (void)!::read(overflowFd_, &stale, sizeof stale);
  error_ = 0;
}

int TMidiInput::EventCount() const {
  if (state_ != State::Open) return 0;
  auto capacity = static_cast<uint32_t>(ring_.size());
  return static_cast<int>(Distance(put_.load(std::memory_order_acquire),
                                   get_.load(std::memory_order_relaxed), capacity));
}

std::unique_ptr<TMyMidiEvent> TMidiInput::ReadEvent() {
  if (state_ != State::Open) return nullptr;
  auto capacity = static_cast<uint32_t>(ring_.size());
  uint32_t get = get_.load(std::memory_order_relaxed);
  uint32_t put = put_.load(std::memory_order_acquire);
  if (put == get) return nullptr;
  const Record& r = ring_[Slot(get, capacity)];
  auto event = std::make_unique<TMyMidiEvent>();
  event->TimeStamp = r.time;
  if (r.sysex != 0) {
    SysexBuffer& buffer = sysex_[r.sysex - 1];
    event->Status = 240;
    event->SysexSize = static_cast<uint16_t>(buffer.used);
    if (buffer.used > 0)
      event->SysexData.assign(buffer.data.begin(), buffer.data.begin() + buffer.used);
    buffer.busy.store(false, std::memory_order_release);  // back to the pool
  } else {
    event->Status = static_cast<uint8_t>(r.packed & 0xFF);
    event->Byte1 = static_cast<uint8_t>((r.packed >> 8) & 0xFF);
    event->Byte2 = static_cast<uint8_t>((r.packed >> 16) & 0xFF);
  }
  get_.store(Advance(get, capacity), std::memory_order_release);
  return event;
}

void TMidiInput::receive(const std::vector<unsigned char>& message) {
  // RtMidi's thread. Allocates nothing and never blocks: one copy and one counter write.
  // Counted last, whatever became of it, so that a reader of the count knows it was handled.
  struct Count {
    std::atomic<uint32_t>& n;
    ~Count() { n.fetch_add(1, std::memory_order_release); }
  } count{received_};
  if (!running_.load(std::memory_order_acquire) || message.empty()) return;
  Record r{0, 0, 0};
  r.time = static_cast<uint32_t>((NowNs() - startNs_.load(std::memory_order_relaxed)) / 1000000);
  const uint8_t status = message[0];
  SysexBuffer* buffer = nullptr;
  if (status == 0xF0) {
    for (uint16_t i = 0; i < sysexCount_; ++i) {
      if (!sysex_[i].busy.load(std::memory_order_acquire)) {
        buffer = &sysex_[i];
        r.sysex = i + 1u;
        break;
      }
    }
    if (buffer == nullptr || message.size() > buffer->data.size()) {
      notify(overflowFd_);
      return;
    }
    std::memcpy(buffer->data.data(), message.data(), message.size());
    buffer->used = static_cast<uint32_t>(message.size());
    buffer->busy.store(true, std::memory_order_relaxed);
  } else {
    if (message.size() == 1 && (status == 248 || status == 254)) return;  // clock, sensing
    if (sysexOnlyShared_.load(std::memory_order_relaxed)) return;
    r.packed = status;
    if (message.size() > 1) r.packed |= static_cast<uint32_t>(message[1]) << 8;
    if (message.size() > 2) r.packed |= static_cast<uint32_t>(message[2]) << 16;
  }
  auto capacity = static_cast<uint32_t>(ring_.size());
  uint32_t put = put_.load(std::memory_order_relaxed);
  if (Distance(put, get_.load(std::memory_order_acquire), capacity) >= capacity) {
    if (buffer != nullptr) buffer->busy.store(false, std::memory_order_relaxed);
    notify(overflowFd_);
    return;
  }
  ring_[Slot(put, capacity)] = r;
  put_.store(Advance(put, capacity), std::memory_order_release);
  notify(dataFd_);
}

void TMidiInput::notify(int fd) {
  if (fd < 0) return;
  uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

void TMidiInput::drainNotifications(int fd, bool overflow) {
  uint64_t count = 0;
  if (::read(fd, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return;
  // One call per posted notification; a handler that drained the queue makes the later
  // ones find it empty, and they are skipped.
  for (uint64_t i = 0; i < count; ++i) {
    if (state_ != State::Open) return;
    if (overflow) {
      if (OnOverflow) OnOverflow(this);
    } else if (OnMidiInput && EventCount() != 0) {
      OnMidiInput(this);
    }
  }
}

}  // namespace vx
