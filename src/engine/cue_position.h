// What a stored cue position means: the one conversion between a cue memory's stored sample
// address and the decoded byte address that is heard when something plays from it. The deck's
// starts and loop seams, the sampler's cuts, the cue editor's previews and pictures and the
// beat times that become cues all go through here, so that a cue names one point of the audio.
//
// A stored position S names source frame S div BytesPerFrame (truncated toward zero) and an
// offset into it. Playing from it starts the splice offset later: half an edit-buffer half
// (5 MPEG frames, about 130 ms at 44.1 kHz), the lead with which a start splices in between
// the edit buffer's halves. Files made elsewhere store their cues with the same convention,
// which is why it is kept rather than folded away.
// Threads: pure functions; the source is only read (its format and frame layout).
#pragma once

#include <cstdint>

#include "engine/vxmpeg.h"

namespace vx::cue {

// Edit-buffer half of a stream on this format: 46080 bytes divided by the rate divisor,
// halved for one channel.
int HalfSize(const TWaveFormat& format);

// Bytes per frame in the stored-position unit (HalfSize div 10; 4608 at 44.1 kHz stereo).
inline int BytesPerFrame(int halfSize) {
  return halfSize / 10;
}

// Where in the edit buffer a start from a memory with offset part `offset` begins.
int SpliceOffset(int halfSize, int offset);

// Decoded byte address heard first when playing from frame `frame`, offset part `offset`.
int64_t Audible(const TVxMpegFile& source, int halfSize, int frame, int offset);

// Decoded byte address heard first when playing from stored position `stored`. The source
// must have a track open.
int64_t AudibleFromStored(const TVxMpegFile& source, int64_t stored);

// The stored position that plays from decoded byte address `audible`. Exact wherever the
// format can express the point; where a frame of the source is longer than the stored unit
// (wave tracks above 44.1 kHz) the nearest expressible point is taken.
int64_t StoredFromAudible(const TVxMpegFile& source, int64_t audible);

}  // namespace vx::cue
