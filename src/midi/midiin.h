// The MIDI input component: one input port of the ALSA sequencer or of JACK MIDI (through
// RtMidi). RtMidi's callback thread only queues each message in a fixed ring and wakes the
// user-interface thread, where OnMidiInput runs and the owner drains the ring with ReadEvent.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class QSocketNotifier;
class RtMidiIn;

namespace vx {

class EMidiInputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The MIDI systems we can open an input on.
enum class MidiApi { None, Alsa, Jack };

// The ALSA sequencer when it can be opened, else JACK MIDI when a JACK server answers; None
// when neither, with the reason in why. Any thread.
MidiApi ChooseMidiApi(std::string* why = nullptr);
std::string MidiApiName(MidiApi api);
// The input ports of api, in the order DeviceID counts them. Throws EMidiInputError when
// the system cannot be reached.
std::vector<std::string> MidiInputPorts(MidiApi api);

// One received message as handed to the owner.
struct TMyMidiEvent {
  uint8_t Status = 0;  // status byte, 240 for a system-exclusive message
  uint8_t Byte1 = 0;
  uint8_t Byte2 = 0;
  uint32_t TimeStamp = 0;  // milliseconds since Start
  uint16_t SysexSize = 0;
  std::vector<uint8_t> SysexData;  // empty unless SysexSize > 0
};

// User-interface thread only, except where a member says otherwise.
class TMidiInput : public QObject {
 public:
  enum class State { Creating, Closed, Open };

  explicit TMidiInput(QObject* parent = nullptr);
  ~TMidiInput() override;
  TMidiInput(const TMidiInput&) = delete;
  TMidiInput& operator=(const TMidiInput&) = delete;

  // Published properties.
  const std::string& ProductName() const { return productName_; }
  void setProductName(const std::string& name);
  uint16_t DeviceID() const { return deviceId_; }
  void setDeviceID(uint16_t id);
  uint16_t Capacity() const { return capacity_; }
  void setCapacity(uint16_t events);  // takes effect at the next Open
  uint16_t Error() const { return error_; }
  uint16_t SysexBufferSize() const { return sysexBufferSize_; }
  void setSysexBufferSize(uint16_t bytes);
  uint16_t SysexBufferCount() const { return sysexBufferCount_; }
  void setSysexBufferCount(uint16_t count);
  bool SysexOnly() const { return sysexOnly_; }
  void setSysexOnly(bool only);
  // The MIDI system DeviceID and ProductName refer to; ChooseMidiApi() at creation.
  MidiApi Api() const { return api_; }
  void setApi(MidiApi api);  // only when closed

  std::function<void(TMidiInput* Sender)> OnMidiInput;
  std::function<void(TMidiInput* Sender)> OnOverflow;

  State state() const { return state_; }
  bool isOpen() const { return state_ == State::Open; }
  // The port name DeviceID selected (empty until a port was selected or opened).
  const std::string& portName() const { return portName_; }

  void Open();
  void Start();
  void Stop();
  void Close();
  int EventCount() const;
  // Messages the port delivered since it was opened, whether queued or dropped (stopped, sysex
  // only, overflow): once it has grown past a message, that message has been dealt with.
  uint32_t MessagesReceived() const { return received_.load(std::memory_order_acquire); }
  std::unique_ptr<TMyMidiEvent> ReadEvent();

  // Called by RtMidi's thread; public only for the C callback trampoline.
  void receive(const std::vector<unsigned char>& message);

 private:
  // One queued event, 12 bytes as the device driver model had it.
  struct Record {
    uint32_t time;
    uint32_t packed;  // status | byte1 << 8 | byte2 << 16; 0 for system exclusive
    uint32_t sysex;   // pool buffer number + 1; 0 for a short message
  };
  static_assert(sizeof(Record) == 12);
  struct SysexBuffer {
    std::vector<uint8_t> data;  // SysexBufferSize bytes, allocated at Open
    uint32_t used = 0;
    std::atomic<bool> busy{false};  // set by the callback, cleared by ReadEvent
  };

  [[noreturn]] void fail(int code, const std::string& text);
  void selectPort(uint16_t id);
  void notify(int fd);
  void drainNotifications(int fd, bool overflow);

  std::string noApiReason_;

  State state_ = State::Creating;
  MidiApi api_ = MidiApi::None;
  std::string productName_;
  std::string portName_;
  uint16_t deviceId_ = 0;
  uint16_t capacity_ = 1024;
  uint16_t error_ = 0;
  uint16_t sysexBufferSize_ = 4096;
  uint16_t sysexBufferCount_ = 16;
  bool sysexOnly_ = false;

  std::unique_ptr<RtMidiIn> in_;

  // Shared with the callback thread. The ring is written only by the callback (put index)
  // and read only by the user-interface thread (get index); each side publishes its index
  // with release and reads the other's with acquire, so no count is written by both.
  std::vector<Record> ring_;
  std::atomic<uint32_t> put_{0};
  std::atomic<uint32_t> get_{0};
  std::unique_ptr<SysexBuffer[]> sysex_;
  uint16_t sysexCount_ = 0;
  std::atomic<bool> sysexOnlyShared_{false};
  std::atomic<bool> running_{false};
  std::atomic<int64_t> startNs_{0};
  std::atomic<uint32_t> received_{0};

  // Wake-ups for the user-interface thread: eventfd counters, one per kind, so that the
  // callback needs no allocation and every stored event gives one OnMidiInput call.
  int dataFd_ = -1;
  int overflowFd_ = -1;
  QSocketNotifier* dataNotifier_ = nullptr;
  QSocketNotifier* overflowNotifier_ = nullptr;
};

}  // namespace vx
