// What kind of file a track is, told from its first bytes and never from its name: a file
// called ".mp3" may hold FLAC, and a renamed MP3 must still play. Only the containers whose
// readers the track source has are told apart; everything else is left to the MPEG check.
#pragma once

#include <string>

namespace vx {

enum class TTrackContainer {
  Unknown,    // not one of the below (MPEG audio, or not audio at all)
  RiffWave,   // RIFF "WAVE"
  Flac,       // native FLAC, also behind an ID3v2 tag
  OggVorbis,  // Ogg whose first stream is Vorbis
  OggOpus,    // Ogg whose first stream is Opus
  OggOther,   // Ogg with any other first stream (FLAC in Ogg, Speex, video): no reader
  Aiff,       // IFF "FORM" of kind "AIFF" or "AIFC"
  Mp4,        // ISO media ("ftyp" box first): M4A, MP4 audio
};

TTrackContainer SniffTrackContainer(const std::string& fileName);

// True for the containers read by a codec library rather than by the wave reader or the MPEG
// decoder; their files are never written by us (their facts live in the companion).
bool IsCodecContainer(TTrackContainer c);

}  // namespace vx
