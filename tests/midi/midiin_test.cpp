// The MIDI input component on a JACK dummy server that scripts/test.sh starts: a JACK MIDI
// output of the test's own is the port our input opens by name, so every message travels
// through the real system and RtMidi's callback thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <rtmidi/RtMidi.h>

#include "midi/midiin.h"
#include "platform/ui_thread.h"
#include "support/jack_midi_sender.h"

using namespace std::chrono_literals;

namespace vx {
namespace {

// Creates the QCoreApplication for the whole test program, but only when none exists yet.
class QtEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    // Static, because the application keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "midi_tests";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) app_ = new QCoreApplication(argc, argv);
  }
  // Deletes only an application this environment made; app_ stays null otherwise, and deleting
  // null does nothing.
  void TearDown() override { delete app_; }

 private:
  QCoreApplication* app_ = nullptr;
};
// Registering at static initialisation makes the environment's SetUp run before any test; gtest
// owns the object from then on.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnv);

using Bytes = std::vector<unsigned char>;

using JackSender = test::JackMidiSender;

class MidiInputJack : public ::testing::Test {
 protected:
  // The JACK server name comes from the environment, and its absence skips each test rather than
  // failing it. The sender's port is made before the input, so the input can find that port by
  // name.
  void SetUp() override {
    const char* server = std::getenv("VINYRA_JACK_SERVER");
    if (server == nullptr || *server == '\0') {
      GTEST_SKIP() << "no JACK server: scripts/test.sh starts `jackd -d dummy` when jackd can run";
    }
    sender_ = std::make_unique<JackSender>();
    input_ = std::make_unique<TMidiInput>();
    input_->setApi(MidiApi::Jack);
  }

  // The name must be set before Open, because setting it while open is refused, as the settings
  // test shows.
  void openAndStart() {
    input_->setProductName(sender_->portName());
    input_->Open();
    input_->Start();
  }

  // Waits (without reading) until the queue holds n events.
  bool waitForCount(int n) {
    // The wait ends when the condition holds or after 10 s. Callers assert on the result, so a
    // timeout fails the test.
    return ProcessMessagesUntil([&] { return input_->EventCount() >= n; }, 10s);
  }

  // Takes ownership of each queued event until EventCount reaches 0.
  std::vector<std::unique_ptr<TMyMidiEvent>> readAll() {
    std::vector<std::unique_ptr<TMyMidiEvent>> events;
    while (input_->EventCount() > 0) events.push_back(input_->ReadEvent());
    return events;
  }

  std::unique_ptr<JackSender> sender_;
  std::unique_ptr<TMidiInput> input_;
};

TEST_F(MidiInputJack, ShortMessagesArriveInOrderWithTimeStampsAndClockDropped) {
  openAndStart();
  EXPECT_EQ(input_->ProductName(), sender_->portName());
  const auto started = std::chrono::steady_clock::now();
  int calls = 0;
  std::vector<std::unique_ptr<TMyMidiEvent>> got;
  // The handler gets the input that raised it and drains the whole queue.
  input_->OnMidiInput = [&](TMidiInput* sender) {
    ++calls;
    EXPECT_EQ(sender, input_.get());
    while (sender->EventCount() > 0) got.push_back(sender->ReadEvent());
  };
  // Clock and active sensing between notes never reach the queue.
  const std::vector<Bytes> sent = {{0x90, 60, 100}, {248}, {0x80, 60, 0}, {254},
                                   {0xB3, 7, 127},  {248}, {0xC0, 5},     {0xE1, 0, 64}};
  // Eight messages go out; three are real-time bytes (248, 254), which leaves the five in want.
  for (const auto& m : sent) sender_->send(m);
  ASSERT_TRUE(ProcessMessagesUntil([&] { return got.size() >= 5; }, 10s));
  const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
  struct Want {
    uint8_t status, b1, b2;
  };
  // A program change has one data byte, and Byte2 reads 0.
  const Want want[] = {{0x90, 60, 100}, {0x80, 60, 0}, {0xB3, 7, 127}, {0xC0, 5, 0}, {0xE1, 0, 64}};
  ASSERT_EQ(got.size(), 5u);
  uint32_t last = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i]->Status, want[i].status);
    EXPECT_EQ(got[i]->Byte1, want[i].b1);
    EXPECT_EQ(got[i]->Byte2, want[i].b2);
    EXPECT_EQ(got[i]->SysexSize, 0);
    EXPECT_TRUE(got[i]->SysexData.empty());
    // Time stamps may not go backwards. They are bounded by the milliseconds measured from just
    // before sending, with 1 ms of slack for rounding.
    EXPECT_GE(got[i]->TimeStamp, last);
    EXPECT_LE(got[i]->TimeStamp, static_cast<uint32_t>(elapsedMs) + 1);
    last = got[i]->TimeStamp;
  }
  // One call per stored event; the first drained them all, so the later ones were skipped.
  EXPECT_GE(calls, 1);
  // An empty queue gives nullptr from ReadEvent.
  EXPECT_EQ(input_->EventCount(), 0);
  EXPECT_EQ(input_->ReadEvent(), nullptr);
}

// The queue holds 1024 events (the default capacity checked on a closed input). It is filled
// exactly, then pushed one message past that.
TEST_F(MidiInputJack, FullQueueDropsTheNewEventAndReadingResumes) {
  openAndStart();
  int overflows = 0;
  input_->OnOverflow = [&](TMidiInput*) { ++overflows; };
  // Batches keep each JACK period's buffer small; the queue is not read meanwhile.
  int sent = 0;
  // Messages go out in batches of 64, and each batch must be fully queued before the next one is
  // sent.
  while (sent < 1024) {
    for (int k = 0; k < 64 && sent < 1024; ++k, ++sent) {
      // The data bytes tag each message with its send index: message 300 carries 300 % 128 = 44
      // and 1 + 300 / 128 = 3.
      sender_->send({0x90, static_cast<unsigned char>(sent % 128),
                     static_cast<unsigned char>(1 + sent / 128)});
    }
    ASSERT_TRUE(waitForCount(sent)) << "only " << input_->EventCount() << " of " << sent;
  }
  EXPECT_EQ(input_->EventCount(), 1024);
  EXPECT_EQ(overflows, 0);
  // With the queue full, the new message is dropped: OnOverflow fires once and the count stays
  // 1024.
  sender_->send({0x90, 1, 99});  // the 1025th
  ASSERT_TRUE(ProcessMessagesUntil([&] { return overflows == 1; }, 10s));
  EXPECT_EQ(input_->EventCount(), 1024);

  auto events = readAll();
  ASSERT_EQ(events.size(), 1024u);
  for (int i = 0; i < 1024; ++i) {
    // The queue keeps arrival order, and the dropped message never lands at its end.
    ASSERT_EQ(events[i]->Byte1, i % 128) << i;
    ASSERT_EQ(events[i]->Byte2, 1 + i / 128) << i;
  }
  // The lost one is not in the queue; new messages queue again.
  sender_->send({0x91, 2, 3});
  ASSERT_TRUE(waitForCount(1));
  auto next = input_->ReadEvent();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->Status, 0x91);
  EXPECT_EQ(next->Byte1, 2);
  // Sending one more message does not count as a second overflow.
  EXPECT_EQ(overflows, 1);
}

// The pool of two 8-byte sysex buffers is set before openAndStart, because both setters are
// refused while the input is open.
TEST_F(MidiInputJack, SysexIsCopiedFromAPoolThatRefillsOnRead) {
  input_->setSysexBufferCount(2);
  input_->setSysexBufferSize(8);
  openAndStart();
  int overflows = 0;
  input_->OnOverflow = [&](TMidiInput*) { ++overflows; };
  const Bytes a = {0xF0, 0x7E, 0x01, 0xF7};
  const Bytes b = {0xF0, 0x41, 0x10, 0x42, 0x12, 0xF7};
  const Bytes tooLong = {0xF0, 1, 2, 3, 4, 5, 6, 7, 0xF7};
  sender_->send(a);
  sender_->send(b);
  ASSERT_TRUE(waitForCount(2));
  // The third sysex finds both buffers taken and counts as an overflow. The note after it needs no
  // buffer and still queues, which makes three events.
  sender_->send(a);  // both buffers still held by unread events
  sender_->send({0x90, 64, 1});
  ASSERT_TRUE(waitForCount(3));
  ASSERT_TRUE(ProcessMessagesUntil([&] { return overflows == 1; }, 10s));

  auto first = input_->ReadEvent();
  auto second = input_->ReadEvent();
  auto note = input_->ReadEvent();
  ASSERT_TRUE(first && second && note);
  // A sysex event has status 240 and Byte1 0, and its size covers the whole message from F0 to F7.
  EXPECT_EQ(first->Status, 240);
  EXPECT_EQ(first->Byte1, 0);
  EXPECT_EQ(first->SysexSize, a.size());
  EXPECT_EQ(first->SysexData, std::vector<uint8_t>(a.begin(), a.end()));
  EXPECT_EQ(second->SysexData, std::vector<uint8_t>(b.begin(), b.end()));
  EXPECT_EQ(note->Status, 0x90);

  // Reading handed both buffers back; a message longer than a buffer is an overflow.
  sender_->send(tooLong);
  sender_->send(b);
  sender_->send(a);
  ASSERT_TRUE(waitForCount(2));
  ASSERT_TRUE(ProcessMessagesUntil([&] { return overflows == 2; }, 10s));
  auto events = readAll();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->SysexData, std::vector<uint8_t>(b.begin(), b.end()));
  EXPECT_EQ(events[1]->SysexData, std::vector<uint8_t>(a.begin(), a.end()));
  // The first sysex's copy outlives its buffer's reuse.
  EXPECT_EQ(first->SysexData, std::vector<uint8_t>(a.begin(), a.end()));
}

TEST_F(MidiInputJack, SysexOnlyAndStopDropShortMessages) {
  openAndStart();
  // Each state changes only once the input has dealt with every message sent before: its
  // count of messages received says so, however late the machine lets JACK deliver them.
  uint32_t sent = 0;
  // Sends one message and waits until the input's received count reaches the number sent, so the
  // next state change comes after it.
  auto passThrough = [&](const Bytes& message) {
    sender_->send(message);
    ++sent;
    ASSERT_TRUE(ProcessMessagesUntil([&] { return input_->MessagesReceived() >= sent; }, 10s));
  };
  // In sysex-only mode the note is dropped while the sysex queues; Stop then drops notes 61 and
  // 62, and only 63 after Start is queued.
  input_->setSysexOnly(true);
  passThrough({0x90, 60, 1});
  passThrough({0xF0, 1, 0xF7});
  input_->setSysexOnly(false);
  input_->Stop();
  passThrough({0x90, 61, 1});  // stopped: not queued
  passThrough({0x90, 62, 1});
  input_->Start();
  passThrough({0x90, 63, 1});
  ASSERT_TRUE(waitForCount(2));
  auto events = readAll();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->Status, 240);
  EXPECT_EQ(events[1]->Byte1, 63);
}

// Each setter tried while the input is open must throw with its own text, set Error, and leave the
// input open on the same device.
TEST_F(MidiInputJack, SettingsRefusedWhileOpenKeepTheDevice) {
  openAndStart();
  const uint16_t id = input_->DeviceID();
  struct Case {
    std::function<void()> change;
    const char* text;
  };
  const Case cases[] = {
      {[&] { input_->setDeviceID(0); }, "Change to DeviceID while device was open"},
      {[&] { input_->setProductName("x"); }, "Change to ProductName while device was open"},
      {[&] { input_->setSysexBufferSize(1); }, "Change to SysexBufferSize while device was open"},
      {[&] { input_->setSysexBufferCount(1); }, "Change to SysexBuffercount while device was open"},
  };
  for (const auto& c : cases) {
    try {
      c.change();
      // Reached only if the setter returned without throwing.
      ADD_FAILURE() << "no refusal for " << c.text;
    } catch (const EMidiInputError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    EXPECT_NE(input_->Error(), 0);
    EXPECT_TRUE(input_->isOpen());
    EXPECT_EQ(input_->DeviceID(), id);
  }
  sender_->send({0x90, 1, 1});
  EXPECT_TRUE(waitForCount(1));  // still open on the same port
  // Closing empties the queue.
  input_->Close();
  EXPECT_EQ(input_->EventCount(), 0);
  EXPECT_EQ(input_->ReadEvent(), nullptr);
  input_->setSysexBufferSize(64);  // allowed again once closed
  EXPECT_EQ(input_->SysexBufferSize(), 64);
}

TEST_F(MidiInputJack, UnknownPortsAndNumbersAreRefused) {
  const auto ports = MidiInputPorts(MidiApi::Jack);
  EXPECT_NE(std::find(ports.begin(), ports.end(), sender_->portName()), ports.end());
  try {
    input_->setProductName("no such port");
    ADD_FAILURE();
  } catch (const EMidiInputError& e) {
    // The expected text ends with a space.
    EXPECT_STREQ(e.what(), "MIDI Input Device no such port not installed ");
  }
  try {
    // The ID has to lie beyond every port, even with ports that other processes add while the test
    // runs.
    input_->setDeviceID(60000);  // other test processes add ports meanwhile
    ADD_FAILURE();
  } catch (const EMidiInputError& e) {
    EXPECT_STREQ(e.what(), "Invalid device ID");
  }
  EXPECT_NE(input_->Error(), 0);
  // ID 0 is a valid port, so a name is set and Error returns to 0.
  input_->setDeviceID(0);
  EXPECT_FALSE(input_->ProductName().empty());
  EXPECT_EQ(input_->Error(), 0);
}

// On an input that was never opened, Start, Stop and Close change nothing, and the defaults show.
// With MidiApi::None, Open throws a message that begins "No MIDI system"; rfind at position 0
// tests for that prefix.
TEST(MidiInputClosed, AClosedDeviceQueuesNothingAndIgnoresStartStop) {
  TMidiInput input;
  EXPECT_EQ(input.state(), TMidiInput::State::Closed);
  EXPECT_EQ(input.Capacity(), 1024);
  EXPECT_EQ(input.SysexBufferSize(), 4096);
  EXPECT_EQ(input.SysexBufferCount(), 16);
  EXPECT_FALSE(input.SysexOnly());
  input.Start();
  input.Stop();
  input.Close();
  EXPECT_EQ(input.EventCount(), 0);
  EXPECT_EQ(input.ReadEvent(), nullptr);
  input.setApi(MidiApi::None);
  try {
    input.Open();
    ADD_FAILURE();
  } catch (const EMidiInputError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("No MIDI system", 0), 0u) << e.what();
  }
  EXPECT_FALSE(input.isOpen());
}

}  // namespace
}  // namespace vx
