// vxtool analyze: tempo, beat grid, key and loudness of tracks on N threads, one line per track
// (JSON with --json), results kept in the library database.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis_settings.h"
#include "analysis/bpm_facts.h"
#include "analysis/track_analysis.h"
#include "app/json_writer.h"
#include "app/vxtool.h"
#include "librarydb/library_db.h"
#include "platform/settings_store.h"

namespace vx::tool {
namespace {

int Usage() {
  std::cerr << "usage: vxtool analyze FILE... [--dir DIR] [-j N] [--json] [--write-facts]\n";
  return 2;
}

// Audio files below `dir`, in name order; files the track source cannot open are left to the
// analysis, which says why.
void CollectDir(const std::string& dir, std::vector<std::string>& out) {
  // The directory's files are sorted on their own before being appended. Files already named on
  // the command line keep their place, and each --dir adds its own sorted block after them.
  std::vector<std::string> found;
  std::error_code ec;
  // The error-code overloads do not throw. The loop ends at the first error in opening or
  // advancing, and keeps whatever it found up to then.
  for (auto it = std::filesystem::recursive_directory_iterator(
           dir, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string ext = it->path().extension().string();
    // Extensions compare without regard to case: "Mix.MP3" gives ".mp3" and is taken.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (ext == ".mp3" || ext == ".mp2" || ext == ".mpa" || ext == ".wav")
      found.push_back(it->path().string());
  }
  std::sort(found.begin(), found.end());
  out.insert(out.end(), found.begin(), found.end());
}

// Joins the beat times into a JSON array with three decimals: {0.5, 1.25} gives "[0.500,1.250]".
std::string BeatList(const std::vector<double>& beats) {
  std::string s = "[";
  char buf[32];
  for (size_t i = 0; i < beats.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%s%.3f", i ? "," : "", beats[i]);
    s += buf;
  }
  return s + "]";
}

// Rounds to the nearest multiple of unit: Round(116.104, 0.01) is round(11610.4) × 0.01 = 116.1.
double Round(double v, double unit) {
  return std::round(v / unit) * unit;
}

// Builds one result line. In text form it reads "PATH: BPM, first beat, key (Camelot), LUFS,
// dBTP". In JSON form the beats_s list is added only when the grid is marked as drifting.
std::string Line(const std::string& path, const analysis::TrackAnalysis& a, double seconds,
                 bool json) {
  if (!json) {
    char buf[256];
    std::snprintf(buf, sizeof buf, ": %.2f BPM, first beat %.3f s, %s (%s), %.1f LUFS, %.1f dBTP",
                  a.grid.bpm, a.grid.firstBeat, analysis::KeyName(a.key.key).c_str(),
                  analysis::CamelotCode(a.key.key).c_str(), a.loudness.integratedLufs,
                  a.loudness.truePeakDbtp);
    return path + buf;
  }
  JsonObject o;
  o.Add("path", path)
      .Add("bpm", Round(a.grid.bpm, 0.01))
      .Add("first_beat_s", Round(a.grid.firstBeat, 0.001));
  if (a.grid.drifting) o.AddRaw("beats_s", BeatList(a.grid.beats));
  o.Add("key", analysis::KeyName(a.key.key))
      .Add("camelot", analysis::CamelotCode(a.key.key))
      .Add("loudness_lufs", Round(a.loudness.integratedLufs, 0.01))
      .Add("peak_dbtp", Round(a.loudness.truePeakDbtp, 0.01))
      .Add("gain_db", Round(a.loudness.gainDb, 0.01))
      .Add("seconds", Round(seconds, 0.001));
  return o.str();
}

}  // namespace

int Analyze(const Args& args) {
  std::vector<std::string> files;
  int jobs = 1;
  bool json = false;
  bool writeFacts = false;  // analysing never writes a track file unless asked
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--dir" || a == "-j") {
      if (i + 1 >= args.size()) return Usage();
      const std::string v = args[++i];
      if (a == "--dir") {
        CollectDir(v, files);
      } else {
        try {
          jobs = std::stoi(v);
        } catch (const std::exception&) {
          return Usage();
        }
        // Allows 1 to 64 threads. A value that is not a number, or is out of range, is a usage
        // error with status 2.
        if (jobs < 1 || jobs > 64) return Usage();
      }
    } else if (a == "--json") {
      json = true;
    } else if (a == "--no-facts") {
      // --no-facts and --write-facts may both be given; the later one on the command line decides.
      writeFacts = false;
    } else if (a == "--write-facts") {
      writeFacts = true;
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else {
      files.push_back(a);
    }
  }
  // An empty list is a usage error, for example when a --dir held no audio files.
  if (files.empty()) return Usage();

  SettingsStore settings(SettingsStore::DefaultPath());
  LibraryDb db;
  db.Open(LibraryDb::DefaultPath());
  // A database that fails to open is only reported, and the analysis goes on.
  if (!db.Message().empty()) std::cerr << "vxtool analyze: " << db.Message() << "\n";
  const analysis::AnalysisSettings analysisSettings = analysis::ReadAnalysisSettings(settings);

  // The progress counter is drawn only when standard error is a terminal, so piped or logged
  // output holds just the result lines.
  const bool showProgress = ::isatty(STDERR_FILENO) != 0;
  std::atomic<size_t> next{0}, done{0};
  std::atomic<int> failures{0};
  std::mutex outputLock;
  auto worker = [&] {
    // Each worker claims the next unclaimed index atomically, so every file is analysed once.
    // Lines appear in the order the tracks finish, not in argument order.
    for (size_t i; (i = next.fetch_add(1)) < files.size();) {
      const std::string& path = files[i];
      const auto start = std::chrono::steady_clock::now();
      std::string line;
      try {
        const auto result = analysis::AnalyzeTrack(path, analysisSettings);
        // The time measured covers the analysis alone, before the database store.
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        db.Store(path, result);
        // A zero or negative tempo counts as a failure, although the result has already been
        // stored.
        if (result.grid.bpm <= 0) throw analysis::AnalysisError("no beats found");
        line = Line(path, result, seconds, json);
        if (writeFacts) analysis::ApplyAnalysedBpm(path, result.grid.bpm, &settings);
      } catch (const analysis::AnalysisError& e) {
        failures.fetch_add(1);
        line = json ? JsonObject().Add("path", path).Add("error", e.what()).str()
                    : path + ": " + e.what();
      }
      // The lock keeps each result line and the progress redraw together. The progress text is
      // erased with "\r\033[K" first, so the result line starts on a clean terminal line before
      // the counter is drawn again.
      std::lock_guard<std::mutex> g(outputLock);
      ++done;
      if (showProgress) std::cerr << "\r\033[K";
      std::cout << line << std::endl;
      if (showProgress)
        std::cerr << "analysing " << done.load() << "/" << files.size() << std::flush;
    }
  };
  std::vector<std::thread> threads;
  // There are never more threads than files: 3 files with -j 8 start 3 threads.
  for (int t = 0; t < std::min<int>(jobs, static_cast<int>(files.size())); ++t)
    threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  if (showProgress) std::cerr << "\r\033[K";
  // The exit status is the number of failed tracks, capped at 125: 2 failures exit with 2, and 300
  // exit with 125.
  return std::min(failures.load(), 125);
}

}  // namespace vx::tool
