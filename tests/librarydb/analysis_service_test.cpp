/*
 * Tests AnalysisService against a LibraryDb in a temporary directory, with the test thread waiting
 * on callbacks that the service calls from its own threads. Each request gets three callbacks:
 * progress, done and failed. An Outcome records what they deliver under its mutex and wakes the
 * waiting test when done or failed arrives. The first test checks that a beat track is analysed
 * with rising progress, that silence fails with "silent", and that a repeated request is answered
 * from the database. The second checks that cancelled jobs, running or queued, report nothing and
 * store nothing.
 */
#include "librarydb/analysis_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "analysis/test_tracks.h"
#include "support/temp_dir.h"

namespace vx {
namespace {

using test::TempDir;

// Collects what the callbacks of one request deliver.
struct Outcome {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<double> progress;
  std::optional<double> bpm;
  std::string failure;
  bool finished = false;

  // The lambdas capture this, so the Outcome must outlive every request holding them. Done and
  // failed both go through Finish, which is what Wait watches.
  AnalysisService::Callbacks Callbacks() {
    return {[this](double f) {
              std::lock_guard<std::mutex> g(lock);
              progress.push_back(f);
            },
            [this](const analysis::TrackAnalysis& a) { Finish(a.grid.bpm, ""); },
            [this](const std::string& why) { Finish(std::nullopt, why); }};
  }
  void Finish(std::optional<double> b, const std::string& why) {
    std::lock_guard<std::mutex> g(lock);
    bpm = b;
    failure = why;
    finished = true;
    changed.notify_all();
  }
  // Returns false if the limit passes first; the predicate form also covers a Finish that ran
  // before the wait began.
  bool Wait(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, limit, [&] { return finished; });
  }
};

TEST(AnalysisServiceTest, AnalysesOnceThenAnswersFromTheDatabase) {
  TempDir dir;
  LibraryDb db;
  ASSERT_TRUE(db.Open(dir.file("lib.db")));
  const std::string track = dir.file("t.wav"), silent = dir.file("s.wav");
  ASSERT_TRUE(test::WriteStereoWav(track, test::RenderBeatTrack({126, 0.3, 7, false, false, 20})));
  ASSERT_TRUE(test::WriteStereoWav(silent, std::vector<float>(44100 * 12, 0.0f)));

  AnalysisService service(db, {}, 2);
  EXPECT_FALSE(service.Known(track));
  Outcome first, bad;
  service.Request(track, first.Callbacks());
  service.Request(silent, bad.Callbacks());
  ASSERT_TRUE(first.Wait(std::chrono::seconds(120)));
  ASSERT_TRUE(bad.Wait(std::chrono::seconds(120)));
  EXPECT_NEAR(*first.bpm, 126, 0.05);
  EXPECT_TRUE(std::is_sorted(first.progress.begin(), first.progress.end()));
  // Exact equality: the last progress report must be exactly 1.0.
  EXPECT_EQ(first.progress.back(), 1.0);
  EXPECT_EQ(bad.failure, "silent");
  ASSERT_TRUE(service.Known(track));

  Outcome again;
  service.Request(track, again.Callbacks());
  ASSERT_TRUE(again.Wait(std::chrono::seconds(10)));
  EXPECT_NEAR(*again.bpm, 126, 0.05);
  EXPECT_TRUE(again.progress.empty());  // from the database, not decoded again
}

TEST(AnalysisServiceTest, CancelledJobsReportNothing) {
  TempDir dir;
  LibraryDb db;
  ASSERT_TRUE(db.Open(dir.file("lib.db")));
  const std::string track = dir.file("t.wav");
  ASSERT_TRUE(test::WriteStereoWav(track, test::RenderBeatTrack({126, 0.3, 7, false, false, 60})));
  Outcome running, queued;
  {
    AnalysisService service(db);
    std::atomic<bool> started{false};
    auto cb = running.Callbacks();
    // Replaces the progress callback, so running.progress stays empty; started is atomic because a
    // worker thread sets it while this thread polls.
    cb.progress = [&](double) { started = true; };
    const uint64_t ticket = service.Request(track, cb);
    service.Request(track, queued.Callbacks());
    // Polls every 10 ms, giving up after 1000 tries, about ten seconds.
    for (int i = 0; i < 1000 && !started; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(started);
    service.Cancel(ticket);  // while it runs
    service.CancelAll();     // the one still queued
    // Cancellation may finish on the worker after Cancel returns, so Pending is polled down to
    // zero.
    for (int i = 0; i < 1000 && service.Pending() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(service.Pending(), 0u);
  }
  // Checked after the service is destroyed, so not even shutdown delivered a result for the
  // cancelled tickets.
  EXPECT_FALSE(running.finished);
  EXPECT_FALSE(queued.finished);
  EXPECT_FALSE(db.Find(track));
}

}  // namespace
}  // namespace vx
