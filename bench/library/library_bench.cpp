// Library response times on generated groups in a temporary data path (offscreen windows).
// Goals: a group of 10 000 entries in 5 sub-groups shown in under 300 ms, a 10 000-line page
// re-sorted in under 100 ms, a find over 50 000 entries in 20 groups in under 50 ms per
// keystroke.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "config/settings_keys.h"
#include "library/library_host.h"
#include "library/record_case.h"
#include "library/track_find.h"
#include "platform/settings_store.h"

namespace {

// Stubs every host callback and reports every deck-open as disabled, so RecordCase runs without
// messages, key hooks or decks.
class NullHost : public vx::LibraryHost {
 public:
  void FlashMessage(const QString&) override {}
  void DetachKeyHook() override {}
  void AttachKeyHook() override {}
  bool DeckOpenEnabled(int) const override { return false; }
  void PressDeckOpen(int) override {}
};

const char* const kWords[] = {"Rain", "Sun",   "Night", "Blue", "Glass", "Train", "Moon",  "River",
                              "Fire", "Storm", "Dust",  "Gold", "Echo",  "Drift", "Pulse", "Wave"};

// A data path with `groups` group files of `perGroup` entries each, in `subGroups` sections.
class Library {
 public:
  // Each Library gets its own directory named from std::random_device, so two instances in one run
  // do not share files; the settings file inside it points the data path back at that same
  // directory.
  Library(int groups, int perGroup, int subGroups) {
    root_ = std::filesystem::temp_directory_path() /
            ("vinyra-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(root_);
    settings_ = std::make_unique<vx::SettingsStore>((root_ / "Vinyra.ini").string());
    settings_->WriteString(vx::kDirectory, vx::kDataPath, root_.string());
    // Fixed seed: every run writes the same entries, so timings and hit counts compare across
    // runs.
    std::mt19937 rng(7);
    auto word = [&rng] { return std::string(kWords[rng() % 16]); };
    for (int g = 0; g < groups; ++g) {
      const std::string name = "Group " + std::to_string(g);
      settings_->WriteString(vx::kGroups, "Name" + std::to_string(g), name);
      std::ofstream out(root_ / (name + ".ini"), std::ios::binary);
      // Integer division: 10000 entries in 5 sub-groups gives 2000 per section, while a split that
      // does not divide evenly drops the remainder (10000 in 3 gives 3 × 3333 = 9999).
      const int perSection = perGroup / subGroups;
      for (int s = 0; s < subGroups; ++s) {
        out << "[Sub " << s << "]\r\n";
        for (int i = 0; i < perSection; ++i) {
          const std::string artist = word() + " " + word();
          const std::string title = word() + " of " + word();
          const std::string file = artist + " - " + title + ".mp3";
          out << "Track" << i << '=';
          // Entries with i % 4 == 3, a quarter of each section, get a path where the others get
          // the semicolon-separated fields.
          if (i % 4 == 3)  // some entries without facts
            out << "D:\\Music\\" << file << '|';
          else
            out << (90 + rng() % 60) << '.' << (10 + rng() % 90) << ';' << artist << ';' << title
                << ";Radio edit;Comment " << i << ";Id=" << i << ";|";
          out << file << "||D:\\Music\\|||1A2B3C4D\r\n";
        }
      }
    }
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~Library() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  vx::SettingsStore& settings() { return *settings_; }

 private:
  std::filesystem::path root_;
  std::unique_ptr<vx::SettingsStore> settings_;
};

void BM_ShowGroup10000In5SubGroups(benchmark::State& state) {
  Library lib(1, 10000, 5);
  NullHost host;
  vx::RecordCase rc(lib.settings(), host);
  rc.LoadGroupList();
  rc.lbGroups->setCurrentRow(0);
  for (auto _ : state) {
    // Set back to 0 before every click, so each iteration starts from the same value, not from
    // what the last click left.
    rc.ledGrpPos->SetValue(0);
    rc.lbGroupsClick();
    benchmark::DoNotOptimize(rc.nbGroups->ItemCount());
  }
  // Counted after the last iteration, outside the timing.
  state.counters["first_page_lines"] = rc.nbGroups->ItemCount();
}
BENCHMARK(BM_ShowGroup10000In5SubGroups)->Unit(benchmark::kMillisecond);

void BM_ReSort10000LinePage(benchmark::State& state) {
  Library lib(1, 10000, 1);
  NullHost host;
  vx::RecordCase rc(lib.settings(), host);
  rc.LoadGroupList();
  rc.lbGroups->setCurrentRow(0);
  rc.lbGroupsClick();
  int mode = 0;
  for (auto _ : state) {
    // Alternating means every call sets a key different from the one before.
    mode = mode == 1 ? 2 : 1;  // artist and title in turn
    rc.nbGroups->SetSortKey(mode);
  }
  state.counters["lines"] = rc.nbGroups->ItemCount();
}
BENCHMARK(BM_ReSort10000LinePage)->Unit(benchmark::kMillisecond);

// The search alone, then the keystroke as the DJ sees it (search and list filled).
void BM_Find50000In20Groups(benchmark::State& state) {
  // 20 groups × 2500 entries = 50 000, in sections of 500.
  Library lib(20, 2500, 5);
  vx::TrackFind find;
  // Built once before the loop, so only Search is timed.
  find.Build(lib.settings());
  size_t hits = 0;
  for (auto _ : state) {
    hits = find.Search(QStringLiteral("rain moon")).size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["entries"] = find.Size();
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_Find50000In20Groups)->Unit(benchmark::kMillisecond);

void BM_FindKeystroke50000In20Groups(benchmark::State& state) {
  Library lib(20, 2500, 5);
  NullHost host;
  vx::RecordCase rc(lib.settings(), host);
  // Set up before the loop; only the edFindChange calls are timed.
  rc.btnSearch->SetDown(true);
  rc.btnCaseCtrlClick(24);
  const QString typed[] = {QStringLiteral("ra"), QStringLiteral("rain"), QStringLiteral("rain mo"),
                           QStringLiteral("rain moon")};
  int i = 0;
  // Cycles "ra", "rain", "rain mo", "rain moon": each text extends the one before, and every fifth
  // call starts again at "ra".
  for (auto _ : state) rc.edFindChange(typed[i++ % 4]);
  state.counters["entries"] = rc.FindIndex().Size();
}
BENCHMARK(BM_FindKeystroke50000In20Groups)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Offscreen is set only when the variable is unset, so a platform the caller chose wins;
  // QApplication has to exist before any benchmark builds widgets.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  // Any flag left over after Qt and the benchmark library have taken theirs ends the run with
  // status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
