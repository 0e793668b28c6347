// The collection at size (goals on this machine): a scan of 10 000 small real files (tags only)
// under 20 s, a rescan with nothing changed under 2 s; at 100 000 tracks a sort of the whole
// table under 150 ms, a search keystroke under 30 ms at the 95th percentile, and the memory of
// the table model (ids only; rows read by page) far below 150 MB.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "library/track_table_model.h"
#include "librarydb/collection.h"
#include "librarydb/scanner.h"

namespace {

namespace fs = std::filesystem;

// One root per process, with a random suffix so runs at the same time do not share files. main
// removes it after the benchmarks.
fs::path TempRoot() {
  static const fs::path root = [] {
    auto p = fs::temp_directory_path() /
             ("vinyra-collection-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(p);
    return p;
  }();
  return root;
}

// 10 000 files: copies of four short tones (MP3, FLAC, Ogg, WAV) in 100 folders two deep.
const fs::path& Folder() {
  // File i goes to Genre i%10 / Album i/10%10, and its format cycles with i%4. That gives 100
  // folders of 100 files and 2500 of each format. For example, i=1234 becomes Genre 4/Album
  // 3/Track 1234.ogg.
  static const fs::path folder = [] {
    const fs::path seeds = TempRoot() / "seeds";
    fs::create_directories(seeds);
    const std::string d = seeds.string();
    // If any seed tool fails, the run aborts, because the scan checks below expect exactly 10 000
    // readable files.
    for (const std::string& cmd :
         {"sox -n -r 44100 -c 2 -b 16 '" + d + "/s.wav' synth 0.5 sine 440 vol 0.3",
          "lame --quiet -b 128 --ta Artist --tt Title '" + d + "/s.wav' '" + d + "/s.mp3'",
          "flac --silent -T ARTIST=Artist -T TITLE=Title '" + d + "/s.wav' -o '" + d + "/s.flac'",
          "sox '" + d + "/s.wav' '" + d + "/s.ogg'"})
      if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) std::abort();
    const fs::path music = TempRoot() / "Music";
    const char* formats[] = {"mp3", "flac", "ogg", "wav"};
    for (int i = 0; i < 10000; ++i) {
      const fs::path dir =
          music / ("Genre " + std::to_string(i % 10)) / ("Album " + std::to_string(i / 10 % 10));
      fs::create_directories(dir);
      const char* f = formats[i % 4];
      fs::copy_file(seeds / (std::string("s.") + f),
                    dir / ("Track " + std::to_string(i) + "." + f));
    }
    return music;
  }();
  return folder;
}

void BM_Scan10000Files(benchmark::State& state) {
  const fs::path music = Folder();
  int round = 0;
  for (auto _ : state) {
    vx::LibraryDb db;
    // A new database file for each round (scan0.db, scan1.db), so every timed scan starts empty
    // and must add all 10 000 files.
    db.Open((TempRoot() / ("scan" + std::to_string(round++) + ".db")).string());
    vx::Collection(db).AddFolder(music.string());
    const vx::ScanReport r = vx::Scanner(db).Scan();
    if (r.added != 10000) state.SkipWithError("not every file was added");
  }
}
BENCHMARK(BM_Scan10000Files)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RescanUnchanged(benchmark::State& state) {
  vx::LibraryDb db;
  db.Open((TempRoot() / "rescan.db").string());
  vx::Collection(db).AddFolder(Folder().string());
  // The first full scan is outside the timed loop. Each timed rescan must then report all 10 000
  // unchanged, or the run is flagged with an error.
  vx::Scanner(db).Scan();
  for (auto _ : state) {
    const vx::ScanReport r = vx::Scanner(db).Scan();
    if (r.unchanged != 10000) state.SkipWithError("files were read again");
  }
}
BENCHMARK(BM_RescanUnchanged)->Unit(benchmark::kMillisecond)->Iterations(5);

// 100 000 tracks with tags and analyses, written straight into the tables.
vx::LibraryDb& Big() {
  // Built once, never freed, and shared by the sort, search and memory benchmarks. Rows go in as
  // 20 batches of 5000 through PutTracks, so no single vector holds all 100 000.
  static vx::LibraryDb* db = [] {
    auto* d = new vx::LibraryDb;
    d->Open((TempRoot() / "big.db").string());
    const char* words[] = {"Deep", "House", "Night", "Blue", "Glass", "Train", "Moon",  "River",
                           "Fire", "Storm", "Dust",  "Gold", "Echo",  "Drift", "Pulse", "Wave"};
    // A fixed seed gives the same words, lengths and years on every run.
    std::mt19937 rng(11);
    auto word = [&] { return std::string(words[rng() % 16]); };
    vx::Collection c(*d);
    for (int batch = 0; batch < 20; ++batch) {
      std::vector<vx::CollectionTrack> tracks;
      for (int i = 0; i < 5000; ++i) {
        vx::CollectionTrack t;
        const int n = batch * 5000 + i;
        t.artist = word() + " " + word();
        t.title = word() + " " + word() + " " + word();
        t.album = word() + " " + word();
        t.genre = word();
        // The running number n keeps each path unique when the random words repeat.
        t.path = "/music/" + t.genre + "/" + std::to_string(n) + " " + t.title + ".mp3";
        t.seconds = 180 + rng() % 300;
        t.year = 1980 + static_cast<int>(rng() % 45);
        tracks.push_back(t);
      }
      c.PutTracks(tracks);
    }
    // Fills the analysis columns for every collection row with one INSERT ... SELECT. bpm is 90 +
    // (id*7919 % 900)/10, which lies between 90.0 and 179.9; for id 1 it is 90 + 71.9 = 161.9. The
    // key is id % 24. The lambda returns whether the statement ran to completion.
    d->Write([&](sqlite3* db) {
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(db,
                         "INSERT INTO tracks (path, audio_hash, analysed_at, seconds, bpm, "
                         "first_beat, beat_period, drifting, musical_key, key_strength, "
                         "loudness_lufs, peak_dbtp, gain_db, details) SELECT path, id, 0, "
                         "seconds, 90 + (id * 7919 % 900) / 10.0, 0, 0.5, 0, id % 24, 0.5, -9, "
                         "-1, -5, x'00' FROM collection",
                         -1, &s, nullptr);
      const bool ok = sqlite3_step(s) == SQLITE_DONE;
      sqlite3_finalize(s);
      return ok;
    });
    return d;
  }();
  return *db;
}

// Spins the event loop until the model emits Refreshed, waking at least every 50 ms. The
// connection is removed before returning because the slot writes to the local done.
void Settle(vx::TrackTableModel& m) {
  bool done = false;
  auto c = QObject::connect(&m, &vx::TrackTableModel::Refreshed, [&] { done = true; });
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  QObject::disconnect(c);
}

void BM_Sort100000(benchmark::State& state) {
  vx::TrackTableModel m(Big());
  Settle(m);
  bool up = true;
  for (auto _ : state) {
    // Switching direction each time makes every iteration really re-sort, instead of asking for
    // the order that is already there.
    m.SortBy(vx::TrackTableModel::kBpm, up ? Qt::AscendingOrder : Qt::DescendingOrder);
    Settle(m);
    m.TrackAt(0);  // the first screenful is read too
    up = !up;
  }
  state.counters["rows"] = m.rowCount();
}
BENCHMARK(BM_Sort100000)->Unit(benchmark::kMillisecond)->Iterations(20);

// Typing "deep house bpm:120-130" one key at a time, each keystroke's rows found and the first
// page read; the 95th percentile of the keystrokes is reported.
void BM_SearchKeystroke100000(benchmark::State& state) {
  vx::TrackTableModel m(Big());
  Settle(m);
  // 22 characters, so each iteration records 22 prefixes as keystrokes.
  const std::string typed = "deep house bpm:120-130";
  std::vector<double> ms;
  for (auto _ : state) {
    for (size_t n = 1; n <= typed.size(); ++n) {
      QElapsedTimer t;
      t.start();
      m.SetQuery(QString::fromStdString(typed.substr(0, n)));
      Settle(m);
      m.TrackAt(0);
      ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
  }
  std::sort(ms.begin(), ms.end());
  // With 3 iterations there are 66 samples. Index 66*95/100 = 62 is the p95, and index 33 is the
  // median.
  state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["keystrokes"] = static_cast<double>(ms.size());
}
BENCHMARK(BM_SearchKeystroke100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Returns 0 when VmRSS is absent. atol skips the spaces after the colon and stops at " kB".
long RssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The model's own memory at 100 000 rows, with a screenful read.
void BM_ModelMemory100000(benchmark::State& state) {
  // Builds the shared database first, so the before reading already includes it. The difference
  // then covers only the model and the 60 rows it reads.
  Big();
  const long before = RssKb();
  for (auto _ : state) {
    vx::TrackTableModel m(Big());
    Settle(m);
    for (int r = 0; r < 60; ++r) m.TrackAt(r);
    state.counters["model_MB"] = static_cast<double>(RssKb() - before) / 1024;
  }
}
BENCHMARK(BM_ModelMemory100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform has to be set before QApplication is constructed. QApplication supplies
  // the event loop that Settle relies on.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // Deletes every database and generated file under the root, including big.db.
  fs::remove_all(TempRoot(), ec);
  return 0;
}
