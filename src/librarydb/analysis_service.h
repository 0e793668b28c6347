// Analysis in the background for the program: tracks queued on load into a deck or from the
// Record case are analysed one after another on worker threads of low priority, results come
// from the library database when it has them and go into it when new.
// Threads: every call from any thread (the UI thread, typically). The callbacks run on a worker
// thread: a window forwards them to the UI thread (a queued signal or invokeMethod), and applies
// the tempo rule there (analysis::ApplyAnalysedBpm), where the track's facts are edited.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/track_analysis.h"
#include "librarydb/library_db.h"

namespace vx {

class AnalysisService {
 public:
  struct Callbacks {
    std::function<void(double)> progress;                      // 0..1
    std::function<void(const analysis::TrackAnalysis&)> done;  // also from the database
    std::function<void(const std::string& reason)> failed;     // not for a cancelled job
  };

  // `db` must outlive the service.
  AnalysisService(LibraryDb& db, analysis::AnalysisSettings settings = {}, int threads = 1);
  ~AnalysisService();  // cancels what is queued or running and waits for the workers
  AnalysisService(const AnalysisService&) = delete;
  AnalysisService& operator=(const AnalysisService&) = delete;

  // The stored analysis of a track, at once (no decoding); nothing when it has none yet.
  std::optional<analysis::TrackAnalysis> Known(const std::string& path);
  // Queues a track; the returned ticket cancels it. An urgent track (one a DJ just loaded) goes
  // before every track waiting, such as those of a whole group.
  uint64_t Request(const std::string& path, Callbacks callbacks, bool urgent = false);
  void Cancel(uint64_t ticket);
  void CancelAll();
  size_t Pending() const;  // queued or running

 private:
  struct Job {
    uint64_t ticket;
    std::string path;
    Callbacks callbacks;
    std::atomic<bool> cancel{false};
  };
  void Work();

  LibraryDb& db_;
  const analysis::AnalysisSettings settings_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::vector<std::shared_ptr<Job>> running_;
  uint64_t nextTicket_ = 1;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace vx
