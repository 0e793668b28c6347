#include "engine/mix_recorder.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/audio/mix_tap.h"
#include "platform/audio/sound_output.h"
#include "platform/audio/sound_types.h"
#include "platform/timer_thread.h"

namespace vx {

namespace {

constexpr size_t kBlockFrames = audio::kOutputRate / 2;

std::string WriteFailure(int error) {
  if (error == ENOSPC || error == EFBIG || error == EDQUOT)
    return "Recording stopped: the disk is full.";
  return std::string("Recording stopped: ") +
         (error ? std::strerror(error) : "the file cannot be written.");
}

}  // namespace

MixRecorder::MixRecorder() = default;

MixRecorder::~MixRecorder() {
  Stop();
}

std::string MixRecorder::Start(audio::SoundOutput& output, const std::string& folder,
                               const std::string& stem, RecordFormat format) {
  if (output_) return {};
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec))
    return "Cannot record: the folder " + folder + " cannot be created.";
  const char* extension = format == RecordFormat::Wav ? ".wav" : ".flac";
  std::string path;
  int fd = -1;
  for (int n = 1; fd < 0 && n < 100; ++n) {
    path = (std::filesystem::path(folder) /
            (stem + (n > 1 ? " (" + std::to_string(n) + ")" : std::string()) + extension))
               .string();
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST)
      return "Cannot record into " + folder + ": " + std::strerror(errno);
  }
  if (fd < 0) return "Cannot record into " + folder + ": no free file name.";

  SF_INFO info{};
  info.samplerate = static_cast<int>(audio::kOutputRate);
  info.channels = 2;
  info.format = (format == RecordFormat::Wav ? SF_FORMAT_WAV : SF_FORMAT_FLAC) | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (!file) {
    const std::string why = sf_strerror(nullptr);
    ::close(fd);
    ::unlink(path.c_str());
    return "Cannot record: " + why;
  }
  struct stat st {};
  headerBytes_ = ::fstat(fd, &st) == 0 ? st.st_size : -1;
  wholeBytes_ = headerBytes_;
  fileBytes_ = static_cast<uint64_t>(std::max<int64_t>(0, headerBytes_));
  file_ = file;
  fd_ = fd;
  format_ = format;
  path_ = path;
  tracks_.clear();
  failed_ = false;
  framesWritten_ = 0;
  {
    std::lock_guard lock(failureMutex_);
    failure_.clear();
  }
  tap_ = std::make_unique<audio::MixTap>(kRingFrames);
  block_.assign(kBlockFrames * 2, 0);
  writer_ = std::make_unique<TimerThread>([this] { Drain(); }, std::chrono::milliseconds(100));
  writer_->setEnabled(true);
  output.addTap(tap_.get());
  output_ = &output;
  return {};
}

std::string MixRecorder::Stop() {
  if (!output_) return {};
  output_->removeTap(tap_.get());
  output_ = nullptr;
  writer_.reset();  // waits for a run in progress; the rest is written here
  Drain();
  CloseFile();
  WriteTrackLists(path_, tracks_);
  std::lock_guard lock(failureMutex_);
  return failure_;
}

void MixRecorder::Drain() {
  if (failed_ || !file_) return;
  for (;;) {
    const size_t n = tap_->pop(block_.data(), kBlockFrames);
    if (n == 0) break;
    errno = 0;
    const sf_count_t written = sf_writef_short(file_, block_.data(), static_cast<sf_count_t>(n));
    const int error = errno;
    if (written > 0) framesWritten_ += static_cast<uint64_t>(written);
    if (written != static_cast<sf_count_t>(n)) return Fail(WriteFailure(error));
    struct stat st {};
    if (::fstat(fd_, &st) == 0) {
      wholeBytes_ = st.st_size;
      fileBytes_ = static_cast<uint64_t>(st.st_size);
    }
    if (n < kBlockFrames) break;
  }
  // Writing on into a file nobody can reach any more would only fill the disk.
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && st.st_nlink == 0) Fail("Recording stopped: its file was deleted.");
}

void MixRecorder::Fail(const std::string& message) {
  {
    std::lock_guard lock(failureMutex_);
    failure_ = message;
  }
  failed_ = true;
  CloseFile();
}

void MixRecorder::CloseFile() {
  if (!file_) return;
  // After a failed write the file may end in part of a frame (WAV) or of a block (FLAC). The
  // WAV header takes its sizes from the file's length when closed, so the part goes first;
  // FLAC writes its last block when closed, so the file is cut back to the last whole one
  // after (its header then says "length unknown", as a stream's does).
  if (failed_ && format_ == RecordFormat::Wav && headerBytes_ >= 0) {
    if (::ftruncate(fd_, headerBytes_ + static_cast<int64_t>(framesWritten_.load()) * 4) != 0) {
      // Nothing more to save: the header then describes what is there.
    }
  }
  sf_close(file_);
  file_ = nullptr;
  if (failed_ && format_ == RecordFormat::Flac && wholeBytes_ >= 0) {
    if (::ftruncate(fd_, wholeBytes_) != 0) {
      // The decoder stops at the broken block; nothing better is possible here.
    }
  }
  struct stat st {};
  if (::fstat(fd_, &st) == 0) fileBytes_ = static_cast<uint64_t>(st.st_size);
  ::close(fd_);
  fd_ = -1;
}

void MixRecorder::AddTrack(const std::string& artist, const std::string& title) {
  if (!output_) return;
  tracks_.push_back(ListedTrack{ElapsedFrames(), artist, title});
  WriteTrackLists(path_, tracks_);
}

uint64_t MixRecorder::ElapsedFrames() const {
  return tap_ ? tap_->framesOffered() : 0;
}

uint64_t MixRecorder::Overflows() const {
  return tap_ ? tap_->overflows() : 0;
}

uint64_t MixRecorder::DroppedFrames() const {
  return tap_ ? tap_->framesDropped() : 0;
}

}  // namespace vx
