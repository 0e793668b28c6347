// Records what an output sends to its device (after the master volume) into a FLAC or WAV
// file, with its track list beside it. The output callback only copies each period into a
// ring (MixTap); a timer thread drains the ring every 100 ms and encodes with libsndfile.
// When the file cannot take more (disk full, file deleted, any write error) the writer closes
// it, valid up to the last whole block, and reports; the output keeps playing either way.
// Threads: Start, Stop, AddTrack and the readers on the UI thread; the writer on its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/track_list.h"

typedef struct sf_private_tag SNDFILE;

namespace vx {

namespace audio {
class MixTap;
class SoundOutput;
}  // namespace audio
class TimerThread;

enum class RecordFormat { Flac = 0, Wav = 1 };

class MixRecorder {
 public:
  // Ten seconds of room: the writer may stall that long before a period is lost.
  static constexpr uint32_t kRingFrames = 441000;

  MixRecorder();
  ~MixRecorder();  // stops
  MixRecorder(const MixRecorder&) = delete;
  MixRecorder& operator=(const MixRecorder&) = delete;

  // Creates `folder` when missing and a new file `stem`.flac / .wav in it (" (2)" and so on
  // when that name is taken), then starts taking `output`'s periods. Empty when recording,
  // else the message for the DJ.
  std::string Start(audio::SoundOutput& output, const std::string& folder, const std::string& stem,
                    RecordFormat format);
  // Detaches from the output, writes what is left, closes the file and writes the track list.
  // Returns the failure that stopped the writer earlier, or empty.
  std::string Stop();
  bool Recording() const { return output_ != nullptr; }
  // True once the writer has given up; the file is closed then. Stop() still has to be called.
  bool Failed() const { return failed_.load(); }

  // Lists a track as going on air now; the lists beside the recording are rewritten.
  void AddTrack(const std::string& artist, const std::string& title);
  const std::vector<ListedTrack>& Tracks() const { return tracks_; }

  // The recording's length so far in 44100 Hz frames (periods lost to a full ring included).
  uint64_t ElapsedFrames() const;
  uint64_t FileBytes() const { return fileBytes_.load(); }
  uint64_t FramesWritten() const { return framesWritten_.load(); }
  // Periods (and their frames) the callback could not hand over because the writer was behind.
  uint64_t Overflows() const;
  uint64_t DroppedFrames() const;
  // The file of the current or last recording.
  const std::string& Path() const { return path_; }

 private:
  void Drain();  // writer thread
  void Fail(const std::string& message);
  void CloseFile();

  audio::SoundOutput* output_ = nullptr;
  std::unique_ptr<audio::MixTap> tap_;
  std::unique_ptr<TimerThread> writer_;
  std::vector<int16_t> block_;
  SNDFILE* file_ = nullptr;
  int fd_ = -1;
  RecordFormat format_ = RecordFormat::Flac;
  int64_t headerBytes_ = -1;  // WAV: where the samples start, learnt from the first write
  int64_t wholeBytes_ = 0;    // the file's size after the last complete write
  std::string path_;
  std::vector<ListedTrack> tracks_;
  std::atomic<bool> failed_{false};
  std::atomic<uint64_t> fileBytes_{0};
  std::atomic<uint64_t> framesWritten_{0};
  mutable std::mutex failureMutex_;
  std::string failure_;
};

}  // namespace vx
