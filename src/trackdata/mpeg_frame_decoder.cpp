// One frame at a time: subband samples of the frame's layer, channel selection, synthesis.
#include <cstring>

#include "trackdata/mpeg_decoder.h"

namespace vx::mpeg {

TFrameDecoder::TFrameDecoder() {
  Reset();
}
TFrameDecoder::~TFrameDecoder() = default;

void TFrameDecoder::Reset() {
  filter_[0].Reset();
  filter_[1].Reset();
  layer3_.Reset();
  std::memset(samples_, 0, sizeof samples_);
}

void TFrameDecoder::DiscardReservoir() {
  layer3_.DiscardReservoir();
}

// Returns the samples per channel that the frame yields (slots × 32: 384, 576 or 1152) and writes
// them to out. When channels is 2 the output is interleaved left/right. Mono streams always decode
// as the left channel.
int TFrameDecoder::Decode(const THeader& h, const uint8_t* frame, int frameBytes, TChannelMode mode,
                          int16_t* out, int& channels) {
  const int nch = h.Channels();
  if (nch == 1) mode = cmLeft;
  channels = (nch == 2 && mode == cmBoth) ? 2 : 1;
  const int slots = h.layer == 1 ? 12 : (h.layer == 3 && h.version == v2LSF ? 18 : 36);
  const int samples = slots * 32;

  bool ok = true;
  if (h.layer == 3) {
    // Layer III takes the mode as a code: 0 left, 1 right, 2 both, 3 down-mix. With code 3 both
    // channels are decoded.
    const int decodeCh = mode == cmLeft ? 0 : mode == cmRight ? 1 : mode == cmBoth ? 2 : 3;
    ok = layer3_.DecodeFrame(h, frame, frameBytes, decodeCh, samples_);
  } else {
    DecodeLayer12(h, frame, frameBytes);
    // Mono synthesis below always reads channel 0, so the right channel is moved there.
    if (nch == 2 && mode == cmRight) std::memcpy(samples_[0], samples_[1], sizeof samples_[0]);
  }
  // The layer III reservoir is kept on failure; only the synthesis filters and the IMDCT overlap
  // are cleared.
  if (!ok) {
    // A frame that cannot be decoded is silence; the next one starts from a clean state.
    std::memset(out, 0, sizeof(int16_t) * size_t(samples) * size_t(channels));
    filter_[0].Reset();
    filter_[1].Reset();
    layer3_.ResetOverlap();
    return samples;
  }
  // Down-mix averages the two channels' subband samples, so one synthesis pass on channel 0 makes
  // the mono output.
  if (nch == 2 && mode == cmDownMix) {
    for (int t = 0; t < slots; ++t)
      for (int sb = 0; sb < 32; ++sb)
        samples_[0][t][sb] = 0.5f * (samples_[0][t][sb] + samples_[1][t][sb]);
  }
  if (channels == 2) {
    for (int t = 0; t < slots; ++t)
      TSynthesisFilter::SynthesizeStereo(filter_[0], filter_[1], samples_[0][t], samples_[1][t],
                                         out + t * 64);
    return samples;
  }
  for (int t = 0; t < slots; ++t) filter_[0].Synthesize(samples_[0][t], out + t * 32, 1);
  return samples;
}

}  // namespace vx::mpeg
