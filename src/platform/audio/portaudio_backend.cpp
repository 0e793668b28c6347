/*
 * Reaches the real devices through PortAudio. ListDevices keeps PortAudio's devices with at least
 * two output channels and builds their ids from the host API and device name, numbering repeats.
 * enumerate lists inside a PaSession of its own, and openStream lists inside the new stream's
 * session. A PaStreamOut keeps its session for its lifetime, so PortAudio stays initialised while
 * the stream is open. The stream callback passes each PortAudio buffer straight to
 * SoundOutput::process as interleaved 16-bit stereo.
 */
#include "platform/audio/portaudio_backend.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>

#include <cstdarg>
#include <map>

namespace vx::audio {

namespace {

// These handlers drop every message passed to them; SilenceSoundLibraries installs them.
extern "C" void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
extern "C" void QuietJack(const char*) {}

// PortAudio start-up and shut-down are reference counted by PortAudio itself.
class PaSession {
 public:
  PaSession() {
    // Silencing comes first, so messages printed while PortAudio starts up are dropped.
    SilenceSoundLibraries();
    ok_ = Pa_Initialize() == paNoError;
  }
  ~PaSession() {
    // Only a successful initialise is matched by a terminate, keeping PortAudio's count balanced.
    if (ok_) Pa_Terminate();
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

struct Listed {
  DeviceInfo info;
  PaDeviceIndex index;
};

std::vector<Listed> ListDevices() {
  std::vector<Listed> out;
  std::map<std::string, int> seen;
  PaDeviceIndex def = Pa_GetDefaultOutputDevice();
  int count = Pa_GetDeviceCount();
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
    if (!d || d->maxOutputChannels < 2) continue;
    const PaHostApiInfo* api = Pa_GetHostApiInfo(d->hostApi);
    Listed l;
    l.index = i;
    l.info.name = d->name ? d->name : "";
    l.info.hostApi = api && api->name ? api->name : "";
    l.info.id = l.info.hostApi + "/" + l.info.name;
    // The first device with a given id keeps it; a second "API/name" becomes "API/name#2".
    int n = ++seen[l.info.id];
    if (n > 1) l.info.id.append(1, '#').append(std::to_string(n));
    l.info.defaultLatencySec = d->defaultLowOutputLatency;
    l.info.maxOutputChannels = d->maxOutputChannels;
    l.info.isDefault = i == def;
    out.push_back(l);
  }
  return out;
}

class PaStreamOut final : public OutputStream {
 public:
  PaStreamOut(SoundOutput& output) : output_(output) {}
  ~PaStreamOut() override {
    stop();
    if (stream_) Pa_CloseStream(stream_);
  }

  DsResult open(PaDeviceIndex index) {
    const PaDeviceInfo* d = Pa_GetDeviceInfo(index);
    PaStreamParameters p{};
    p.device = index;
    p.channelCount = 2;
    p.sampleFormat = paInt16;
    // Without device info, 0.05 s of latency is asked for.
    p.suggestedLatency = d ? d->defaultLowOutputLatency : 0.05;
    // The buffer size asked for is the output's period in frames.
    PaError e = Pa_OpenStream(&stream_, nullptr, &p, kOutputRate, output_.periodFrames(),
                              paClipOff | paDitherOff, &PaStreamOut::callback, this);
    if (e != paNoError) {
      stream_ = nullptr;
      // Out of memory and an unavailable device map to their own codes; every other error reads as
      // no driver.
      return e == paInsufficientMemory  ? DSERR_OUTOFMEMORY
             : e == paDeviceUnavailable ? DSERR_ALLOCATED
                                        : DSERR_NODRIVER;
    }
    return DS_OK;
  }

  DsResult start() override {
    if (!stream_) return DSERR_UNINITIALIZED;
    if (running_) return DS_OK;
    if (Pa_StartStream(stream_) != paNoError) return DSERR_ALLOCATED;
    running_ = true;
    return DS_OK;
  }

  void stop() override {
    if (stream_ && running_) Pa_StopStream(stream_);
    running_ = false;
  }

 private:
  static int callback(const void*, void* out, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags status, void* self) {
    auto* me = static_cast<PaStreamOut*>(self);
    // An underflow is reported before the next buffer is rendered.
    if (status & paOutputUnderflow) me->output_.noteUnderrun();
    me->output_.process(static_cast<uint32_t>(frames), static_cast<int16_t*>(out), nullptr);
    return paContinue;
  }

  // Declared first, the session is made before the other members and ended after them; the
  // destructor closes the stream before either.
  PaSession session_;  // keeps PortAudio up while the stream exists
  SoundOutput& output_;
  PaStream* stream_ = nullptr;
  bool running_ = false;
};

}  // namespace

void SilenceSoundLibraries() {
  snd_lib_error_set_handler(&QuietAlsa);
  // JACK comes in with PortAudio's JACK host API when the library was built with it; look
  // its handlers up rather than link against it.
  using Handler = void (*)(const char*);
  using Setter = void (*)(Handler);
  // RTLD_DEFAULT finds these only when a JACK library is already loaded; otherwise dlsym gives
  // null and the setter is skipped.
  if (auto set = reinterpret_cast<Setter>(dlsym(RTLD_DEFAULT, "jack_set_error_function")))
    set(&QuietJack);
  if (auto set = reinterpret_cast<Setter>(dlsym(RTLD_DEFAULT, "jack_set_info_function")))
    set(&QuietJack);
}

DsResult PortAudioBackend::enumerate(std::vector<DeviceInfo>* devices) {
  devices->clear();
  PaSession session;
  if (!session.ok()) return DSERR_NODRIVER;
  for (auto& l : ListDevices()) devices->push_back(l.info);
  return DS_OK;
}

DsResult PortAudioBackend::openStream(const std::string& id, SoundOutput& output,
                                      std::unique_ptr<OutputStream>* stream) {
  // Made before the listing, so its session keeps PortAudio up while ListDevices runs.
  auto s = std::make_unique<PaStreamOut>(output);
  PaDeviceIndex index = paNoDevice;
  for (auto& l : ListDevices()) {
    // The loop does not break, so the last match wins; an empty id matches the entry marked
    // default.
    if ((id.empty() && l.info.isDefault) || l.info.id == id) index = l.index;
  }
  // PortAudio's default can be missing from the list, as with a device of fewer than two channels;
  // an empty id then uses that index directly.
  if (index == paNoDevice && id.empty()) index = Pa_GetDefaultOutputDevice();
  if (index == paNoDevice) return DSERR_NODRIVER;
  DsResult r = s->open(index);
  // On failure the stream is destroyed here and *stream is left as it was.
  if (Failed(r)) return r;
  *stream = std::move(s);
  return DS_OK;
}

}  // namespace vx::audio
