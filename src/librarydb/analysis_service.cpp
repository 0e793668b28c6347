/*
 * Runs track analyses on a fixed set of worker threads fed from one shared queue. Request adds a
 * job and gets a ticket back, and a worker moves the job into running_ while it works. Each job
 * reuses a stored analysis when there is one, otherwise analyses the track and stores the result.
 * The job's callbacks run on the worker thread unless the job was cancelled. lock_ guards queue_,
 * running_, stopping_ and the ticket counter.
 */
#include "librarydb/analysis_service.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace vx {

AnalysisService::AnalysisService(LibraryDb& db, analysis::AnalysisSettings settings, int threads)
    : db_(db), settings_(settings) {
  for (int i = 0; i < std::max(1, threads); ++i) workers_.emplace_back([this] { Work(); });
}

AnalysisService::~AnalysisService() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stopping_ = true;
    // Queued jobs are dropped, and running ones are told to stop, so each worker returns at its
    // next wait instead of working through the backlog.
    queue_.clear();
    for (auto& j : running_) j->cancel = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

std::optional<analysis::TrackAnalysis> AnalysisService::Known(const std::string& path) {
  return db_.Find(path);
}

uint64_t AnalysisService::Request(const std::string& path, Callbacks callbacks, bool urgent) {
  auto job = std::make_shared<Job>();
  job->path = path;
  job->callbacks = std::move(callbacks);
  {
    std::lock_guard<std::mutex> g(lock_);
    job->ticket = nextTicket_++;
    // Urgent jobs go to the front, so the next free worker takes them ahead of everything already
    // queued.
    if (urgent)
      queue_.push_front(job);
    else
      queue_.push_back(job);
  }
  wake_.notify_one();
  return job->ticket;
}

void AnalysisService::Cancel(uint64_t ticket) {
  std::lock_guard<std::mutex> g(lock_);
  std::erase_if(queue_, [&](const auto& j) { return j->ticket == ticket; });
  for (auto& j : running_)
    if (j->ticket == ticket) j->cancel = true;
}

void AnalysisService::CancelAll() {
  std::lock_guard<std::mutex> g(lock_);
  queue_.clear();
  for (auto& j : running_) j->cancel = true;
}

size_t AnalysisService::Pending() const {
  std::lock_guard<std::mutex> g(lock_);
  return queue_.size() + running_.size();
}

void AnalysisService::Work() {
  // Analysis must never take the processor from the audio or the windows: the lowest
  // scheduling share for this thread only (Linux gives each thread its own nice value).
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> g(lock_);
      wake_.wait(g, [&] { return stopping_ || !queue_.empty(); });
      // stopping_ is checked before the queue, so a worker leaves even when jobs are still
      // waiting.
      if (stopping_) return;
      job = queue_.front();
      queue_.pop_front();
      running_.push_back(job);
    }
    const Callbacks& cb = job->callbacks;
    try {
      auto known = db_.Find(job->path);
      if (!known) {
        known = analysis::AnalyzeTrack(job->path, settings_, cb.progress, &job->cancel);
        db_.Store(job->path, *known);
      }
      // Once cancel is set, neither callback is called, even when the result came from the
      // database straight away.
      if (cb.done && !job->cancel) cb.done(*known);
    } catch (const analysis::AnalysisError& e) {
      if (cb.failed && !job->cancel) cb.failed(e.what());
    }
    std::lock_guard<std::mutex> g(lock_);
    // Only AnalysisError is caught, so the job leaves running_ here after either success or that
    // failure.
    std::erase(running_, job);
  }
}

}  // namespace vx
