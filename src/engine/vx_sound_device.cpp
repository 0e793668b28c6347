/*
 * Wraps the sound layer's device enumeration, error reporting and primary-output setup for the
 * engine. Each failing sound-layer call becomes an EVXMMedia. Its message names the calling
 * procedure and, through the kErrorTexts table, the result's name and text, cut to 255 UTF-8
 * characters. The device functions enumerate afresh on every call and number devices from 1.
 * TVxSoundDev's constructor runs its setup steps in a fixed order, each tagged with its own step
 * label. The destructor releases the primary buffer before the device object it was created on.
 */
#include "engine/vx_sound_device.h"

#include <vector>

namespace vx {

namespace {

// Maps one sound-layer result code to the name line and the text line that DSErrorText joins.
struct ErrorText {
  audio::DsResult result;
  const char* name;
  const char* text;  // a second line follows a '\n'
};

// U+00B4 (acute accent) stands where the texts have their apostrophe.
const ErrorText kErrorTexts[] = {
    {audio::DSERR_ALLOCATED, "DSERR_ALLOCATED:",
     "The call failed because resources (such as a priority level)\n"
     "were already being used by another caller."},
    {audio::DSERR_CONTROLUNAVAIL, "DSERR_CONTROLUNAVAIL:",
     "The control (vol,pan,etc.) requested by the caller is not available."},
    {audio::DSERR_INVALIDPARAM,
     "DSERR_INVALIDPARAM:", "An invalid parameter was passed to the returning function"},
    {audio::DSERR_INVALIDCALL,
     "DSERR_INVALIDCALL:", "This call is not valid for the current state of this object"},
    {audio::DSERR_GENERIC,
     "DSERR_GENERIC:", "An undetermined error occured inside the DSound subsystem"},
    {audio::DSERR_PRIOLEVELNEEDED, "DSERR_PRIOLEVELNEEDED:",
     "The caller does not have the priority level required for the function to succeed."},
    {audio::DSERR_OUTOFMEMORY, "DSERR_OUTOFMEMORY:",
     "The DSound subsystem couldn\u00B4t allocate sufficient memory to complete the\n"
     "caller\u00B4s request."},
    {audio::DSERR_BADFORMAT, "DSERR_BADFORMAT:", "The specified WAVE format is not supported"},
    {audio::DSERR_UNSUPPORTED,
     "DSERR_UNSUPPORTED:", "The function called is not supported at this time"},
    {audio::DSERR_NODRIVER, "DSERR_NODRIVER:", "No sound driver is available for use"},
    {audio::DSERR_ALREADYINITIALIZED,
     "DSERR_ALREADYINITIALIZED:", "This object is already initialized"},
    {audio::DSERR_NOAGGREGATION,
     "DSERR_NOAGGREGATION:", "This object does not support aggregation"},
    {audio::DSERR_BUFFERLOST,
     "DSERR_BUFFERLOST:", "The buffer memory has been lost, and must be Restored"},
    {audio::DSERR_OTHERAPPHASPRIO, "DSERR_OTHERAPPHASPRIO:",
     "Another app has a higher priority level, preventing this call from succeeding"},
    {audio::DSERR_UNINITIALIZED, "DSERR_UNINITIALIZED:",
     "The Initialize() member on the Direct Sound Object has not been\n"
     "called or called successfully before calls to other members"},
};

// Enumerates on every call, so the count and order reflect the sound system at that moment. A
// failed enumeration becomes an EVXMMedia with proc as its Proc.
std::vector<audio::DeviceInfo> Enumerate(const char* proc) {
  std::vector<audio::DeviceInfo> devices;
  audio::DsResult r = audio::SoundSystem::instance().enumerate(&devices);
  if (audio::Failed(r)) throw EVXMMedia::CreateDS(proc, r);
  return devices;
}

}  // namespace

// Counts characters by UTF-8 lead bytes and cuts just before the 256th lead byte, so a multi-byte
// character is never split. Example: 300 two-byte characters are 600 bytes; at i = 510, chars is
// 255, and the first 510 bytes (255 characters) are returned. Shorter texts come back whole.
std::string CutToShortString(std::string_view text) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Count lead bytes only; continuation bytes (10xxxxxx) belong to the character before.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == 255) return std::string(text.substr(0, i));
      ++chars;
    }
  }
  return std::string(text);
}

// Linear search over the table; the name already ends in a colon, so a match reads
// "DSERR_NODRIVER:", a newline, then the text.
std::string DSErrorText(int result) {
  for (const auto& e : kErrorTexts) {
    if (e.result == result) return std::string(e.name) + "\n" + e.text;
  }
  return {};
}

// Proc and Text are cut separately, so the whole message can run past 255 characters, unlike
// CreateDS.
EVXMMedia EVXMMedia::CreateCode(std::string_view Proc, std::string_view Text, int Code) {
  EVXMMedia e;
  e.Message = "Proc:" + CutToShortString(Proc) + "\nError:" + std::to_string(Code) + "\n" +
              CutToShortString(Text);
  e.ErrorCode = Code;
  return e;
}

EVXMMedia EVXMMedia::CreateDS(std::string_view Proc, int Result) {
  EVXMMedia e;
  std::string message = "Proc:" + CutToShortString(Proc) + "\nError:";
  std::string text = DSErrorText(Result);
  if (!text.empty()) message += text;
  // The whole message, prefix included, is cut to 255 characters, so a long text loses its tail.
  // For a result outside the table the message ends at "Error:", and the number is kept only in
  // ErrorCode.
  e.Message = CutToShortString(message);
  e.ErrorCode = Result;
  return e;
}

int DSGetNumDevs() {
  return static_cast<int>(Enumerate("DSGetNumDevs").size());
}

std::string DSGetGuid(int Nr) {
  auto devices = Enumerate("DSGetGuid");
  // Device numbers are 1-based. 0, negatives and numbers beyond the count all give an empty
  // identifier.
  if (Nr < 1 || Nr > static_cast<int>(devices.size())) return {};
  return devices[static_cast<size_t>(Nr - 1)].id;
}

std::string DSGetName(int Nr) {
  auto devices = Enumerate("DSGetName");
  if (Nr < 1 || Nr > static_cast<int>(devices.size())) return {};
  return devices[static_cast<size_t>(Nr - 1)].name;
}

TVxSoundDev::TVxSoundDev(const void* WindowHandle, uint16_t DeviceNr, uint16_t Channels,
                         uint16_t Bits, int SampleRate, uint32_t BufferFrames) {
  using namespace audio;
  // Copied into a std::string so step labels can be appended with +. The lambda throws at the
  // first failed step, so later steps never run; the constructor then exits without the
  // destructor, but already-filled unique_ptr members are still destroyed.
  const std::string cls = ClassName;
  auto check = [&](DsResult r, const char* step) {
    if (Failed(r)) throw EVXMMedia::CreateDS(cls + step, r);
  };
  // 1. Device numbers beyond the enumerated count are refused before anything is opened.
  if (DeviceNr != 0 && DSGetNumDevs() < DeviceNr)
    throw EVXMMedia::CreateCode(cls + ".Create(1)", "Invalid devnr", 10001);
  // 2. Connect: the default output for 0, otherwise the device's identifier.
  std::string id = DeviceNr == 0 ? std::string() : DSGetGuid(DeviceNr);
  // BufferFrames reaches the device only here. The labels ".Create(2)" to ".Create(8)" tell which
  // step failed.
  check(SoundSystem::instance().createDevice(id, BufferFrames, &DirectSound), ".Create(2)");
  check(DirectSound->setSpeakerConfig(DSSPEAKER_STEREO), ".Create(21)");
  check(DirectSound->setCooperativeLevel(WindowHandle, DSSCL_EXCLUSIVE), ".Create(3)");
  BufferDesc desc;
  // The primary buffer is described by the flag alone; its format is set afterwards, in step 5.
  desc.flags = DSBCAPS_PRIMARYBUFFER;
  check(DirectSound->createSoundBuffer(desc, &PrimaryBuffer), ".Create(4)");
  PcmFormat format;
  format.formatTag = kFormatPcm;
  format.channels = Channels;
  format.bitsPerSample = Bits;
  format.sampleRate = static_cast<uint32_t>(SampleRate);
  check(PrimaryBuffer->setFormat(format), ".Create(5)");
  // The capability check comes last, after the device is open and the primary buffer is playing.
  // If it throws, the unique_ptr members release buffer and device.
  check(PrimaryBuffer->play(0, 0, DSBPLAY_LOOPING), ".Create(6)");
  DeviceCaps caps;
  check(DirectSound->getCaps(&caps), ".Create(7)");
  if (caps.flags & DSCAPS_EMULDRIVER)
    throw EVXMMedia::CreateCode(cls + ".Create(8)", "Fully emulated drivers not supported", 90001);
}

TVxSoundDev::~TVxSoundDev() {
  // The buffer is stopped and released before the device it was created on.
  if (PrimaryBuffer) {
    PrimaryBuffer->stop();
    PrimaryBuffer.reset();
  }
  DirectSound.reset();
}

}  // namespace vx
