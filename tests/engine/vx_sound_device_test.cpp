// TVxSoundDev's steps and their failures, EVXMMedia's messages, device enumeration.
#include "engine/vx_sound_device.h"

#include <gtest/gtest.h>

#include "platform/audio/manual_backend.h"

namespace vx {
namespace {

using namespace audio;

// SoundSystem is a single shared instance, so both SetUp and TearDown restore two manual devices
// and zero caps flags, keeping one test's changes out of the next.
class SoundDevTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = SoundSystem::instance();
    s.selectBackend(BackendKind::Manual);
    s.manual().setDeviceCount(2);
    s.setCapsFlags(0);
  }
  void TearDown() override {
    auto& s = SoundSystem::instance();
    s.setCapsFlags(0);
    s.manual().setDeviceCount(2);
  }

  // The exception Create raises, or one with ErrorCode 0 when it succeeds.
  static EVXMMedia Failure(uint16_t nr, uint16_t channels = 2, uint16_t bits = 16) {
    try {
      // The device is built and destroyed inside the try; only a raised EVXMMedia is returned.
      TVxSoundDev dev(nullptr, nr, channels, bits, 44100);
    } catch (const EVXMMedia& e) {
      return e;
    }
    return EVXMMedia{};
  }
};

// Device number 0 opens the default output, which is device 1 here: the second object on number 1
// shares first's output.
TEST_F(SoundDevTest, OpensDefaultAndNumberedDevices) {
  TVxSoundDev first(nullptr, 0, 2, 16, 44100);
  TVxSoundDev second(nullptr, 2, 2, 16, 44100);
  ASSERT_TRUE(first.DirectSound && first.PrimaryBuffer);
  EXPECT_EQ(first.DirectSound->deviceId(), ManualBackend::idOf(1));
  EXPECT_EQ(second.DirectSound->deviceId(), ManualBackend::idOf(2));
  // Two objects on one device number share its output.
  TVxSoundDev again(nullptr, 1, 2, 16, 44100);
  EXPECT_EQ(&again.DirectSound->output(), &first.DirectSound->output());
  PcmFormat f;
  ASSERT_EQ(first.PrimaryBuffer->getFormat(&f), DS_OK);
  // 44100 frames × 2 channels × 2 bytes = 176400 bytes per second; one frame is 2 × 2 = 4 bytes.
  EXPECT_EQ(f.avgBytesPerSec(), 176400u);
  EXPECT_EQ(f.blockAlign(), 4);
}

TEST_F(SoundDevTest, TheFirstConnectionSetsTheOutputPeriod) {
  // The second connection asks for 256 frames but keeps the 1024 that the first one set.
  TVxSoundDev first(nullptr, 2, 2, 16, 44100, 1024);
  TVxSoundDev second(nullptr, 2, 2, 16, 44100, 256);
  EXPECT_EQ(first.DirectSound->output().periodFrames(), 1024u);
  EXPECT_EQ(second.DirectSound->output().periodFrames(), 1024u);
  try {
    // The period is checked at step (2), the step that connects to the device.
    TVxSoundDev bad(nullptr, 1, 2, 16, 44100, 1000);  // not a power of two
    FAIL() << "no exception";
  } catch (const EVXMMedia& e) {
    EXPECT_EQ(e.ErrorCode, DSERR_INVALIDPARAM);
    EXPECT_EQ(e.Message.rfind("Proc:TVxSoundDev.Create(2)\n", 0), 0u);
  }
}

TEST_F(SoundDevTest, DeviceNumbersBeyondTheCountAreRefused) {
  // Numbers up to and including the device count are accepted; 3 with a count of 2 is refused at
  // step (1) with code 10001.
  EXPECT_EQ(Failure(2).ErrorCode, 0);  // equal to the count: accepted
  EVXMMedia e = Failure(3);
  EXPECT_EQ(e.ErrorCode, 10001);
  EXPECT_EQ(e.Message, "Proc:TVxSoundDev.Create(1)\nError:10001\nInvalid devnr");
  // Without any enumerated device, 0 still opens the default output.
  SoundSystem::instance().manual().setDeviceCount(0);
  // Number 0 does not depend on enumeration; 1 exceeds a count of 0 and is refused.
  EXPECT_EQ(Failure(0).ErrorCode, 0);
  EXPECT_EQ(Failure(1).ErrorCode, 10001);
}

TEST_F(SoundDevTest, EachStepReportsItsOwnProcAndResult) {
  struct Case {
    Fault fault;
    DsResult result;
    const char* message;
  };
  const Case cases[] = {
      {Fault::CreateDevice, DSERR_NODRIVER,
       "Proc:TVxSoundDev.Create(2)\nError:DSERR_NODRIVER:\nNo sound driver is available for use"},
      {Fault::SpeakerConfig, DSERR_UNSUPPORTED,
       "Proc:TVxSoundDev.Create(21)\nError:DSERR_UNSUPPORTED:\n"
       "The function called is not supported at this time"},
      {Fault::CooperativeLevel, DSERR_ALLOCATED,
       "Proc:TVxSoundDev.Create(3)\nError:DSERR_ALLOCATED:\n"
       "The call failed because resources (such as a priority level)\n"
       "were already being used by another caller."},
      {Fault::CreateBuffer, DSERR_OUTOFMEMORY,
       "Proc:TVxSoundDev.Create(4)\nError:DSERR_OUTOFMEMORY:\n"
       "The DSound subsystem couldn\u00B4t allocate sufficient memory to complete the\n"
       "caller\u00B4s request."},
      {Fault::SetFormat, DSERR_BADFORMAT,
       "Proc:TVxSoundDev.Create(5)\nError:DSERR_BADFORMAT:\n"
       "The specified WAVE format is not supported"},
      {Fault::PlayPrimary, DSERR_BUFFERLOST,
       "Proc:TVxSoundDev.Create(6)\nError:DSERR_BUFFERLOST:\n"
       "The buffer memory has been lost, and must be Restored"},
      {Fault::GetCaps, DSERR_GENERIC,
       "Proc:TVxSoundDev.Create(7)\nError:DSERR_GENERIC:\n"
       "An undetermined error occured inside the DSound subsystem"},
      {Fault::Enumerate, DSERR_UNINITIALIZED,
       "Proc:DSGetNumDevs\nError:DSERR_UNINITIALIZED:\n"
       "The Initialize() member on the Direct Sound Object has not been\n"
       "called or called successfully before calls to other members"},
  };
  // Each fault fails a single step, whose number in Proc identifies where Create stopped; the
  // Enumerate fault is reported as DSGetNumDevs, which Create calls while checking the device
  // number.
  for (const auto& c : cases) {
    SoundSystem::instance().injectFault(c.fault, c.result);
    EVXMMedia e = Failure(1);
    EXPECT_EQ(e.ErrorCode, c.result);
    EXPECT_EQ(e.Message, c.message);
  }
  // Nothing is left armed: the next open succeeds.
  EXPECT_EQ(Failure(1).ErrorCode, 0);
}

TEST_F(SoundDevTest, UnsupportedFormatAndEmulatedDriverAreRefused) {
  // Three channels are refused by the format step (5) with DSERR_BADFORMAT.
  EVXMMedia e = Failure(0, 3, 16);
  EXPECT_EQ(e.ErrorCode, DSERR_BADFORMAT);
  EXPECT_EQ(e.Message.rfind("Proc:TVxSoundDev.Create(5)\n", 0), 0u);
  // A driver that reports the emulated-driver caps flag is refused at step (8) with code 90001.
  SoundSystem::instance().setCapsFlags(DSCAPS_EMULDRIVER);
  e = Failure(0);
  EXPECT_EQ(e.ErrorCode, 90001);
  EXPECT_EQ(e.Message,
            "Proc:TVxSoundDev.Create(8)\nError:90001\nFully emulated drivers not supported");
}

TEST(EVXMMediaTest, UnknownResultsEndTheMessageAfterError) {
  // Results without a known name, 12345 and even DS_OK, end the message right after "Error:";
  // what() returns the same text.
  EVXMMedia e = EVXMMedia::CreateDS("TVxSound.Open(1)", 12345);
  EXPECT_EQ(e.Message, "Proc:TVxSound.Open(1)\nError:");
  EXPECT_EQ(e.ErrorCode, 12345);
  e = EVXMMedia::CreateDS("X", DS_OK);
  EXPECT_EQ(e.Message, "Proc:X\nError:");
  EXPECT_STREQ(e.what(), "Proc:X\nError:");
}

TEST(EVXMMediaTest, MessagesAreCutAt255Characters) {
  // 240 characters of Proc leave room for only part of the error text.
  std::string proc(240, 'p');
  // "Proc:" plus 240 characters makes 245, and "\nError:" makes 252, so the 255-character cut ends
  // the message in "\nError:DSE".
  EVXMMedia e = EVXMMedia::CreateDS(proc, DSERR_NODRIVER);
  std::string full = "Proc:" + proc + "\nError:DSERR_NODRIVER:\nNo sound driver is available";
  EXPECT_EQ(e.Message, full.substr(0, 255));
  // Characters, not bytes: the acute accent is one character.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\u00B4";
  // Each U+00B4 takes two bytes in UTF-8, so 255 characters come to 510 bytes.
  EXPECT_EQ(CutToShortString(accents).size(), 255u * 2);
  e = EVXMMedia::CreateCode("P", accents, 7);
  // CreateCode puts the numeric code after "Error:" and the cut text on the next line.
  EXPECT_EQ(e.Message, "Proc:P\nError:7\n" + CutToShortString(accents));
  EXPECT_EQ(CutToShortString("short"), "short");
}

TEST_F(SoundDevTest, EnumerationGivesCountIdentifiersAndNames) {
  SoundSystem::instance().manual().setDeviceCount(3);
  // Numbers run from 1 to the count: 4 lies past the count of 3 and 0 lies before 1, so both give
  // empty strings.
  EXPECT_EQ(DSGetNumDevs(), 3);
  EXPECT_EQ(DSGetGuid(2), ManualBackend::idOf(2));
  EXPECT_EQ(DSGetName(3), "Manual 3");
  EXPECT_EQ(DSGetGuid(4), "");
  EXPECT_EQ(DSGetName(0), "");
  // An enumeration failure makes DSGetGuid raise under its own Proc name rather than return an
  // empty string.
  SoundSystem::instance().injectFault(Fault::Enumerate, DSERR_GENERIC);
  try {
    DSGetGuid(1);
    FAIL() << "no exception";
  } catch (const EVXMMedia& e) {
    EXPECT_EQ(e.Message.rfind("Proc:DSGetGuid\nError:DSERR_GENERIC:", 0), 0u);
  }
}

}  // namespace
}  // namespace vx
