// vxtool render SCRIPT -o PREFIX [--log FILE]: plays a prepared set through the real engine on
// the Manual sound backend under a virtual clock and writes what each output device played.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "analysis/analysis_settings.h"
#include "analysis/track_analysis.h"
#include "app/vxtool.h"
#include "config/settings_keys.h"
#include "effects/fx_rack.h"
#include "engine/beat_rules.h"
#include "engine/routing.h"
#include "engine/soundengine.h"
#include "platform/audio/manual_backend.h"
#include "platform/audio/sound_buffer.h"
#include "platform/clock.h"
#include "platform/ini_file.h"
#include "platform/settings_store.h"
#include "sync/beat_sync.h"

namespace vx::tool {
namespace {

using namespace std::chrono;

// One timed script line: the time in seconds, the stream (deck A, deck B or the preview P), the
// operation, its whitespace-split arguments, and the line number for error messages.
struct Command {
  int line = 0;
  double time = 0;
  char stream = 'A';
  std::string op;
  std::vector<std::string> args;
  std::string rest;  // the rest of the line after the operation (file names with spaces)
};

// Everything a script sets: the work mode (1 unless given), settings as section, key and value in
// script order, drift in parts per million for the second output, an optional end time, and the
// commands.
struct Script {
  int mode = 1;
  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> settings;
  double driftPpm = 0;
  std::optional<double> end;
  std::vector<Command> commands;
};

// An all-blank string ends up empty: the first erase removes everything, and npos + 1 wraps to 0
// for the second.
std::string Trim(std::string s) {
  const char* ws = " \t\r\n";
  s.erase(0, s.find_first_not_of(ws));
  s.erase(s.find_last_not_of(ws) + 1);
  return s;
}

// The whole string must be a finite number: "1.5s", "inf" and "nan" are rejected, and stod's
// exceptions for empty or out-of-range text become nullopt.
std::optional<double> ParseNumber(const std::string& s) {
  try {
    size_t used = 0;
    double v = std::stod(s, &used);
    if (used != s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

// Whole numbers follow ParseIniInteger's rules, so scripts accept the same integer forms as the
// settings file; the result is converted to int.
std::optional<int> ParseInt(const std::string& s) {
  auto v = ParseIniInteger(s);
  if (!v) return std::nullopt;
  return *v;
}

// Number of arguments each operation takes (-1: the rest of the line).
const std::map<std::string, int>& Operations() {
  // Every operation a script line may name. ParseScript rejects any other and checks the argument
  // count against this table before the argument checks run.
  static const std::map<std::string, int> ops = {{"open", -1},
                                                 {"PlayPause", 0},
                                                 {"stop", 0},
                                                 {"stageplay", 0},
                                                 {"posplay", 1},
                                                 {"SetCueNr", 1},
                                                 {"SetCue", 2},
                                                 {"CueChanged", 0},
                                                 {"SetPitch", 1},
                                                 {"BendOn", 1},
                                                 {"BendOff", 1},
                                                 {"SeekFwdStart", 0},
                                                 {"SeekFwdFastStart", 0},
                                                 {"SeekFwdFineStart", 0},
                                                 {"SeekRevStart", 0},
                                                 {"SeekRevFastStart", 0},
                                                 {"SeekRevFineStart", 0},
                                                 {"SeekFwdStop", 0},
                                                 {"SeekRevStop", 0},
                                                 {"LoopOn", 1},
                                                 {"SetVolume", 2},
                                                 {"SetPan", 2},
                                                 {"KeyLock", 1},
                                                 {"CreateHelpTick", 1},
                                                 {"HelpTick", 1},
                                                 {"SetNotifications", 0},
                                                 {"Gain", 1},
                                                 {"Eq", 2},
                                                 {"Kill", 2},
                                                 {"Filter", 1},
                                                 {"Sync", 0},
                                                 {"SyncOff", 0},
                                                 {"Fx", 3},
                                                 {"FxParam", 4},
                                                 {"FxOn", 3},
                                                 {"FxMix", 2},
                                                 {"FxMeta", 2},
                                                 {"FxAssign", 3},
                                                 {"Quantize", 1},
                                                 {"Slip", 1},
                                                 {"BeatLoop", 1},
                                                 {"LoopHalve", 0},
                                                 {"LoopDouble", 0},
                                                 {"LoopMove", 1},
                                                 {"LoopRoll", 1},
                                                 {"LoopRollOff", 0},
                                                 {"BeatJump", 1},
                                                 {"HotCue", 2},
                                                 {"Grid", 2}};
  return ops;
}

// A count of beats: a number ("4", "-32", "0.5") or a fraction of a beat ("1/16").
std::optional<double> ParseBeats(const std::string& s) {
  // "1/16" gives 0.0625 and "-1/2" gives -0.5; "1/0" and "1/2/3" are rejected because the
  // denominator must be a nonzero number.
  const size_t slash = s.find('/');
  if (slash == std::string::npos) return ParseNumber(s);
  auto num = ParseNumber(s.substr(0, slash));
  auto den = ParseNumber(s.substr(slash + 1));
  if (!num || !den || *den == 0) return std::nullopt;
  return *num / *den;
}

// What is wrong with the arguments of a beat tool's operation, or nothing.
std::optional<std::string> BadBeatArguments(const Command& c) {
  // Called only after the argument count was checked, and only for operations with at least one
  // argument, so a[0] exists, and a[1] for HotCue and Grid.
  const auto& a = c.args;
  if (c.op == "Quantize" || c.op == "Slip") {
    if (a[0] != "0" && a[0] != "1") return c.op + " takes 1 or 0";
    return std::nullopt;
  }
  if (c.op == "HotCue") {
    auto k = ParseInt(a[0]);
    if (!k || *k < 1 || *k > TVxSound::kHotCues) return "HotCue takes a pad from 1 to 8";
    if (a[1] != "set" && a[1] != "go" && a[1] != "clear")
      return "HotCue takes set, go or clear after the pad";
    return std::nullopt;
  }
  if (c.op == "Grid") {
    auto first = ParseNumber(a[0]);
    auto bpm = ParseNumber(a[1]);
    if (!first || *first < 0 || !bpm || *bpm < 20 || *bpm > 999)
      return "Grid takes the first beat in seconds and a tempo from 20 to 999 BPM";
    return std::nullopt;
  }
  // BeatLoop, LoopMove, LoopRoll and BeatJump reach here: LoopMove and BeatJump take any finite
  // count, BeatLoop a valid loop length or 0, LoopRoll only a valid loop length.
  auto beats = ParseBeats(a[0]);
  if (!beats) return c.op + " takes a number of beats (4, -32, 1/16)";
  if ((c.op == "BeatLoop" && *beats != 0 && !beats::ValidLoopBeats(*beats)) ||
      (c.op == "LoopRoll" && !beats::ValidLoopBeats(*beats)))
    return c.op + " takes 1/32 to 64 beats by powers of two" +
           (c.op == "BeatLoop" ? std::string(" (0 leaves the loop)") : std::string());
  return std::nullopt;
}

// The beat tools that take arguments; LoopHalve, LoopDouble and LoopRollOff take none and are sent
// to RunBeatOperation separately.
bool IsBeatOperation(const std::string& op) {
  for (const char* name :
       {"Quantize", "Slip", "BeatLoop", "LoopMove", "LoopRoll", "BeatJump", "HotCue", "Grid"})
    if (op == name) return true;
  return false;
}

// Band names must be uppercase; "low" is rejected.
std::optional<audio::StripBand> ParseBand(const std::string& s) {
  if (s == "LOW") return audio::StripBand::Low;
  if (s == "MID") return audio::StripBand::Mid;
  if (s == "HIGH") return audio::StripBand::High;
  return std::nullopt;
}

// What is wrong with the arguments of an effect unit's operation, or nothing: a unit 1..4 and
// (but for the mix and meta knobs) a slot 1..3 or a place, then the operation's own.
std::optional<std::string> BadFxArguments(const Command& c) {
  // Every operation whose name begins with "Fx" comes here, and each takes at least two arguments,
  // so a[0] and a[1] exist.
  const auto& a = c.args;
  auto unit = ParseInt(a[0]);
  if (!unit || *unit < 1 || *unit > fx::kUnits) return c.op + " takes a unit from 1 to 4 first";
  if (c.op == "FxMix" || c.op == "FxMeta") {
    auto v = ParseNumber(a[1]);
    if (!v || *v < 0 || *v > 1) return c.op + " takes a value from 0 to 1 after the unit";
    return std::nullopt;
  }
  if (c.op == "FxAssign") {
    fx::Place place;
    if (!fx::ParsePlace(a[1], &place)) return "FxAssign takes A, B, MAIN or MONITOR after the unit";
    if (a[2] != "0" && a[2] != "1") return "FxAssign takes 1 or 0 after the place";
    return std::nullopt;
  }
  // Fx, FxParam and FxOn remain. Their effect and knob names are not checked here; the rack checks
  // them when the command runs and an error is logged rather than the script refused.
  auto slot = ParseInt(a[1]);
  if (!slot || *slot < 1 || *slot > fx::kSlots) return c.op + " takes a slot from 1 to 3";
  if (c.op == "FxOn" && a[2] != "0" && a[2] != "1") return "FxOn takes 1 or 0 after the slot";
  if (c.op == "FxParam" && !ParseNumber(a[3])) return "FxParam takes a number after the knob";
  return std::nullopt;
}

// What is wrong with the arguments of a command, or nothing: the channel strip's operations
// take decibels, band names and knob positions; every other operation whole numbers.
std::optional<std::string> BadArguments(const Command& c) {
  // The Fx prefix is tested first; "Filter" does not begin with "Fx" and goes on to the strip
  // checks.
  const auto& a = c.args;
  if (c.op.rfind("Fx", 0) == 0) return BadFxArguments(c);
  if (IsBeatOperation(c.op)) return BadBeatArguments(c);
  if (c.op == "Gain" && !ParseNumber(a[0])) return "Gain takes decibels";
  if ((c.op == "Eq" || c.op == "Kill") && !ParseBand(a[0]))
    return c.op + " takes a band: LOW, MID or HIGH";
  if (c.op == "Eq" && !ParseNumber(a[1])) return "Eq takes decibels after the band";
  if (c.op == "Kill" && a[1] != "0" && a[1] != "1") return "Kill takes 1 or 0 after the band";
  if (c.op == "KeyLock" && a[0] != "0" && a[0] != "1") return "KeyLock takes 1 or 0";
  if (c.op == "Filter") {
    auto v = ParseNumber(a[0]);
    if (!v || *v < -1 || *v > 1) return "Filter takes a value from -1 to 1";
  }
  // The strip operations are fully checked above. Every other operation, e.g. SetPitch or
  // SetVolume, needs whole numbers, so "SetPitch 1.5" fails here.
  if (c.op == "Gain" || c.op == "Eq" || c.op == "Kill" || c.op == "Filter") return std::nullopt;
  for (const auto& arg : a) {
    if (!ParseInt(arg)) return "not a number: " + arg;
  }
  return std::nullopt;
}

// A line is either a keyword (mode, set, drift, end) or "TIME STREAM OP ARGS". The first problem
// stops parsing with "line N: why", where N counts every line of the file, blank and comment lines
// included.
bool ParseScript(std::istream& in, Script* script, std::string* error) {
  std::string raw;
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(in, raw)) {
    ++lineNo;
    std::string line = raw;
    // Everything from the first '#' on is a comment.
    if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    line = Trim(line);
    if (line.empty()) continue;
    std::istringstream ls(line);
    std::string first;
    ls >> first;
    if (first == "mode") {
      std::string v;
      ls >> v;
      auto n = ParseInt(v);
      if (!n || *n < 1 || *n > kWorkModeCount) return fail("work mode must be 1 to 6");
      script->mode = *n;
    } else if (first == "set") {
      std::string section, key;
      ls >> section >> key;
      std::string value;
      // The value is the rest of the line, so it may hold spaces.
      std::getline(ls, value);
      if (section.empty() || key.empty()) return fail("set needs SECTION KEY VALUE");
      script->settings.push_back({section, {key, Trim(value)}});
    } else if (first == "drift") {
      std::string v;
      ls >> v;
      auto ppm = ParseNumber(v);
      // Drift beyond 100000 ppm in either direction is refused.
      if (!ppm || std::abs(*ppm) > 100000) return fail("drift needs parts per million");
      script->driftPpm = *ppm;
    } else if (first == "end") {
      std::string v;
      ls >> v;
      auto t = ParseNumber(v);
      if (!t || *t < 0) return fail("end needs seconds");
      script->end = *t;
    } else {
      auto t = ParseNumber(first);
      if (!t || *t < 0) return fail("expected a time in seconds, mode, set, drift or end");
      Command c;
      c.line = lineNo;
      c.time = *t;
      std::string stream;
      ls >> stream >> c.op;
      if (stream != "A" && stream != "B" && stream != "P") return fail("stream must be A, B or P");
      c.stream = stream[0];
      auto op = Operations().find(c.op);
      if (op == Operations().end()) return fail("unknown operation '" + c.op + "'");
      std::getline(ls, c.rest);
      c.rest = Trim(c.rest);
      std::istringstream as(c.rest);
      for (std::string a; as >> a;) c.args.push_back(a);
      // An operation that takes the rest of the line needs it non-empty; any other needs exactly
      // its number of words.
      if (op->second == -1 ? c.rest.empty() : static_cast<int>(c.args.size()) != op->second) {
        return fail(c.op + " takes " +
                    (op->second == -1 ? std::string("a file name")
                                      : std::to_string(op->second) + " argument(s)"));
      }
      // Operations without arguments have nothing to check.
      if (op->second > 0) {
        if (auto bad = BadArguments(c)) return fail(*bad);
      }
      script->commands.push_back(std::move(c));
    }
  }
  // Stable sort: lines may come in any time order, and commands with equal times keep their order
  // in the file.
  std::stable_sort(script->commands.begin(), script->commands.end(),
                   [](const Command& a, const Command& b) { return a.time < b.time; });
  return true;
}

// Event log lines; notifications arrive on their own thread.
class EventLog {
 public:
  // Writes nothing when out is null. The mutex is needed because engine notifications call Line
  // from their own thread while the script loop also calls it.
  EventLog(Clock& clock, std::ostream* out) : clock_(clock), out_(out) {}
  void Line(char stream, const std::string& text) {
    if (!out_) return;
    std::lock_guard lock(mutex_);
    char t[32];
    // Times come from the virtual clock with four decimals, so a line reads like "12.3456 A result
    // open 1" and is the same on every run of a script.
    std::snprintf(t, sizeof t, "%.4f", duration<double>(clock_.now()).count());
    *out_ << t << ' ' << stream << ' ' << text << '\n';
  }

 private:
  Clock& clock_;
  std::ostream* out_;
  std::mutex mutex_;
};

// The beat tools; each logs whether it did anything.
void RunBeatOperation(const Command& c, TVxSound& s, EventLog& log) {
  // Quantize and Slip only set the deck's state and log nothing.
  const std::string& op = c.op;
  if (op == "Quantize") {
    s.Quantize = c.args[0] == "1";
    return;
  }
  if (op == "Slip") {
    s.SetSlip(c.args[0] == "1");
    return;
  }
  bool ok = false;
  std::string detail;
  if (op == "HotCue") {
    const int k = *ParseInt(c.args[0]);
    const std::string& what = c.args[1];
    ok = what == "set" ? s.HotCueSet(k) : what == "go" ? s.HotCueGo(k) : s.HotCueClear(k);
    if (ok && what == "set") {
      // The pad's cue time in frames: a cue at 1.5 s on a 44100 Hz deck logs " at 66150".
      const int64_t frame = std::llround(s.CueSeconds(k) * s.SampleRate());
      detail = " at " + std::to_string(frame);
    }
    log.Line(c.stream, "result HotCue " + c.args[0] + " " + what + " " + (ok ? "1" : "0") + detail);
    return;
  }
  // Parsing already checked the argument, so the value is present; operations without arguments
  // use 0 beats.
  const double beats = c.args.empty() ? 0 : *ParseBeats(c.args[0]);
  if (op == "BeatLoop")
    ok = s.BeatLoop(beats);
  else if (op == "LoopHalve")
    ok = s.LoopHalve();
  else if (op == "LoopDouble")
    ok = s.LoopDouble();
  else if (op == "LoopMove")
    ok = s.LoopMove(beats);
  else if (op == "LoopRoll")
    ok = s.LoopRoll(beats);
  else if (op == "LoopRollOff")
    ok = s.LoopRollOff();
  else if (op == "BeatJump")
    ok = s.BeatJump(beats);
  // One result line per tool, e.g. "result LoopHalve 0" when the deck did nothing.
  log.Line(c.stream, "result " + op + " " + (ok ? "1" : "0"));
}

}  // namespace

// Reads the script, plays it on the manual backend under a virtual clock and writes PREFIX-1.wav,
// plus PREFIX-2.wav when the work mode has a second output. Returns 2 for a bad command line or
// script and 1 when a file or the run fails.
int Render(const Args& args) {
  std::string scriptPath, prefix, logPath;
  // -o and --log take the next word; the first word not starting with '-' is the script, and any
  // further word is an error. A final "-o" or "--log" with no value also ends up here as
  // unexpected.
  for (size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "-o" || args[i] == "--log") && i + 1 < args.size()) {
      (args[i] == "-o" ? prefix : logPath) = args[i + 1];
      ++i;
    } else if (scriptPath.empty() && args[i].rfind("-", 0) != 0) {
      scriptPath = args[i];
    } else {
      std::cerr << "vxtool render: unexpected argument '" << args[i] << "'\n";
      return 2;
    }
  }
  if (scriptPath.empty() || prefix.empty()) {
    std::cerr << "usage: vxtool render SCRIPT -o PREFIX [--log FILE]\n";
    return 2;
  }
  std::ifstream in(scriptPath);
  if (!in) {
    std::cerr << "vxtool render: cannot read " << scriptPath << "\n";
    return 1;
  }
  Script script;
  std::string error;
  if (!ParseScript(in, &script, &error)) {
    std::cerr << "vxtool render: " << scriptPath << ": " << error << "\n";
    return 2;
  }
  const std::filesystem::path scriptDir = std::filesystem::path(scriptPath).parent_path();

  // Settings and the error log of this run live in a folder of their own.
  std::error_code ec;
  // The folder is named by process id, so renders running at once do not share settings or logs.
  const auto work =
      std::filesystem::temp_directory_path() / ("vxtool-render-" + std::to_string(::getpid()));
  std::filesystem::create_directories(work, ec);
  SettingsStore settings((work / "Vinyra.ini").string());
  // The data path points into the work folder before the script's settings are written, so a
  // script "set" line for the same key still overrides it.
  settings.WriteString(kDirectory, kDataPath, work.string());
  for (const auto& [section, kv] : script.settings)
    settings.WriteString(section, kv.first, kv.second);
  IniFile errorLog((work / "Vinyra_Errors.ini").string());

  std::ofstream logFile;
  if (!logPath.empty()) {
    logFile.open(logPath);
    if (!logFile) {
      std::cerr << "vxtool render: cannot write " << logPath << "\n";
      return 1;
    }
  }

  // The block ends the clock, the decks and the devices before the work folder is removed.
  int status = 0;
  {
    // Time in this block moves when the code below advances the virtual clock, so the render does
    // not depend on wall-clock speed.
    ScopedVirtualClock clock;
    EventLog log(clock.clock(), logPath.empty() ? nullptr : &logFile);
    auto& system = audio::SoundSystem::instance();
    system.selectBackend(audio::BackendKind::Manual);
    system.manual().setDeviceCount(2);
    system.setMasterVolume(audio::ManualBackend::idOf(1), 0xFFFFFFFFu);
    system.setMasterVolume(audio::ManualBackend::idOf(2), 0xFFFFFFFFu);
    // The work mode decides which devices exist, where each deck plays and which pans it fixes.
    const Routing routing = RouteForWorkMode(script.mode);
    const uint32_t period = static_cast<uint32_t>(
        settings.ReadInteger(kGeneral, kAudioBufferFrames, kAudioBufferFramesDefault));

    try {
      std::vector<std::unique_ptr<TVxSoundDev>> devices;
      // One engine device for each device setting of the work mode.
      for (int setting : routing.deviceSetting) {
        devices.push_back(std::make_unique<TVxSoundDev>(nullptr, static_cast<uint16_t>(setting), 2,
                                                        16, 44100, period));
      }
      // With a second output, drift goes to output 2 only, so it runs at a slightly different rate
      // from output 1.
      const bool twoOutputs = routing.deviceSetting[1] == 2;
      if (twoOutputs && script.driftPpm != 0) {
        system.manual().stream(audio::ManualBackend::idOf(2))->setClockRatePpm(script.driftPpm);
      }
      // Each output goes to its file as it is rendered: a long set needs no memory for it.
      std::vector<audio::ManualStream*> outputs;
      // Output n is written to PREFIX-n.wav as it is rendered; a file that cannot be opened throws
      // and ends the render in the catch below.
      for (int n = 1; n <= (twoOutputs ? 2 : 1); ++n) {
        const std::string path = prefix + "-" + std::to_string(n) + ".wav";
        audio::ManualStream* out = system.manual().stream(audio::ManualBackend::idOf(n));
        if (!out->streamToWav(path)) throw std::runtime_error(out->streamError());
        outputs.push_back(out);
      }
      // The first output whose writing failed, or null.
      auto failedOutput = [&]() -> audio::ManualStream* {
        for (auto* out : outputs)
          if (out->streamFailed()) return out;
        return nullptr;
      };
      // Time moves in slices so that a full disk or the WAV size limit ends the render at
      // once rather than after the whole set.
      auto advanceTo = [&](Clock::Duration target) {
        // From 0 s to a target of 25 s the clock steps to 10, 20 and 25, checking for a failed
        // output between steps.
        while (clock->now() < target && !failedOutput())
          clock->advanceTo(std::min(target, clock->now() + Clock::Duration(seconds(10))));
      };
      auto device = [&](int n) {
        // Route device numbers are 1-based; 0 means no device.
        return n == 0 ? nullptr : devices[static_cast<size_t>(n - 1)].get();
      };

      std::map<char, std::unique_ptr<TVxSound>> streams;
      // Decks A and B take the routes of the two deck slots, P the preview route.
      std::map<char, StreamRoute> routes = {
          {'A', routing.deck[0]}, {'B', routing.deck[1]}, {'P', routing.preview}};
      // Deck settings are read from the store after the script's "set" lines were written, so a
      // script can change them. Each callback logs under its stream's letter; log is declared
      // before streams and so outlives them.
      for (auto& [name, route] : routes) {
        auto s = std::make_unique<TVxSound>(device(route.mainDevice), device(route.monitorDevice),
                                            &errorLog, &settings);
        s->AutoCue = settings.ReadBool(kGeneral, kAutoCue, kAutoCueDefault);
        s->SearchNorm = settings.ReadInteger(kGeneral, kSearchNorm, kSearchNormDefault);
        s->SearchHigh = settings.ReadInteger(kGeneral, kSearchHigh, kSearchHighDefault);
        const char id = name;
        s->OnStateChange = [&log, id](uint16_t st) { log.Line(id, "state " + std::to_string(st)); };
        s->OnNotify = [&log, id](int stage, int delta) {
          log.Line(id, "notify " + std::to_string(stage) + " " + std::to_string(delta));
        };
        s->OnStage = [&log, id](const std::string& text) { log.Line(id, "stage " + text); };
        s->OnErrorLogged = [&log, id](const std::string& section, const std::string& message) {
          log.Line(id, "error " + section + " " + message);
        };
        streams[name] = std::move(s);
      }

      // A deck follows the other deck's beats (A and B only); the analysis of each open
      // track, made while the script waits, so that a render always comes out the same.
      std::map<char, std::optional<analysis::BeatGrid>> grids;
      std::map<char, std::unique_ptr<sync::BeatSync>> syncs;
      const auto analysisSettings = analysis::ReadAnalysisSettings(settings);
      // The deck's beats come from its analysed grid or, without one, from Info.Bpm times 0.01.
      // grids[id] inserts an empty entry for a deck that was never analysed.
      auto beatsOf = [&](char id) {
        const auto& grid = grids[id];
        return sync::BeatsOf(grid ? &*grid : nullptr, streams[id]->Info.Bpm * 0.01);
      };
      // The deck's beats wherever they are used: the effect units, the beat tools, sync.
      auto applyGrid = [&](char id) {
        TVxSound& s = *streams[id];
        const sync::Beats beats = beatsOf(id);
        // An unknown tempo clears both grids (period 0 for the strip, an empty beats::Grid), so
        // beats from an earlier track are not kept.
        s.Strip->beats().setGrid(beats.Known() ? beats.period : 0, beats.firstBeat);
        s.BeatGrid = beats.Known()
                         ? beats::Grid::FromSeconds(beats.firstBeat, beats.period, s.SampleRate())
                         : beats::Grid{};
        if (!beats.Known()) return;
        char grid[64];
        std::snprintf(grid, sizeof grid, "%.6f %.6f", s.BeatGrid.firstBeat, s.BeatGrid.beatFrames);
        // Logged in frames, as "grid frames FIRST BEATFRAMES" with six decimals.
        log.Line(id, std::string("grid frames ") + grid);
      };
      // Only the two decks get a sync; the preview has none, which the open and Sync branches rely
      // on.
      for (char id : {'A', 'B'}) {
        syncs[id] = std::make_unique<sync::BeatSync>();
        syncs[id]->OnReleased = [&log, id] { log.Line(id, "sync released"); };
      }

      // The effect units: on each deck's channel wherever it plays, and on the main and monitor
      // mixes (the monitor's only where it is an output of its own).
      auto outputOf = [&](int n) -> audio::SoundOutput* {
        // Device numbers are 1-based as in device(); 0 gives no output.
        return n == 0 ? nullptr : &devices[static_cast<size_t>(n - 1)]->DirectSound->output();
      };
      auto rack = std::make_unique<fx::FxRack>();
      for (char id : {'A', 'B'}) {
        const StreamRoute& r = routes[id];
        std::vector<audio::SoundOutput*> outs;
        // When a deck's main and monitor are the same device, its output is listed once.
        for (int n : {r.mainDevice, r.monitorDevice})
          if (auto* o = outputOf(n); o && std::find(outs.begin(), outs.end(), o) == outs.end())
            outs.push_back(o);
        rack->setPlace(id == 'A' ? fx::Place::DeckA : fx::Place::DeckB, streams[id]->Strip, outs);
      }
      // The main and monitor places follow deck A's route.
      audio::SoundOutput* mainOut = outputOf(routing.deck[0].mainDevice);
      audio::SoundOutput* monitorOut = outputOf(routing.deck[0].monitorDevice);
      if (mainOut) rack->setPlace(fx::Place::Main, nullptr, {mainOut});
      if (monitorOut && monitorOut != mainOut)
        rack->setPlace(fx::Place::Monitor, nullptr, {monitorOut});
      // Every unit follows deck A's tempo until an FxAssign to a mix given on deck B changes it.
      for (int u = 0; u < fx::kUnits; ++u) rack->setTempoDeck(u, streams['A']->Strip);

      for (const Command& c : script.commands) {
        // The clock first runs to the command's time, so all audio before it is rendered; a
        // command whose time has already passed runs at once.
        advanceTo(duration_cast<Clock::Duration>(duration<double>(c.time)));
        if (failedOutput()) break;
        TVxSound& s = *streams[c.stream];
        const StreamRoute& route = routes[c.stream];
        // Integer arguments were checked during parsing, so the dereference finds a value.
        auto arg = [&](size_t i) { return *ParseInt(c.args[i]); };
        const std::string& op = c.op;
        if (op == "open") {
          std::filesystem::path file(c.rest);
          // Relative names are taken from the script's folder, not the working directory.
          if (file.is_relative()) file = scriptDir / file;
          const bool ok = s.open(file.string());
          // The deck re-applies the pans its work mode fixes after every load.
          if (ok && route.mainPan) s.SetPan(1, *route.mainPan);
          if (ok && route.monitorPan) s.SetPan(2, *route.monitorPan);
          // Offline, the stretchers of a key-locked deck are waited for: the same script
          // renders the same output every time.
          audio::SoundBuffer::waitForStretchers();
          log.Line(c.stream, std::string("result open ") + (ok ? "1" : "0"));
          // A load ends this deck's sync and that of any deck following it, since the old track's
          // beats no longer apply.
          if (syncs.count(c.stream)) syncs[c.stream]->Release();
          for (auto& [id, other] : syncs)
            if (id != c.stream && other->Engaged() && other->Leader() == &s) other->Release();
          // The old grid is dropped first, so a failed analysis or a preview load leaves none;
          // applyGrid then sets or clears the deck's beats either way.
          grids[c.stream].reset();
          if (ok && c.stream != 'P') {
            try {
              grids[c.stream] = analysis::AnalyzeTrack(file.string(), analysisSettings).grid;
              char bpm[32];
              std::snprintf(bpm, sizeof bpm, "%.2f", grids[c.stream]->bpm);
              log.Line(c.stream, std::string("analysis bpm ") + bpm);
            } catch (const std::exception& e) {
              log.Line(c.stream, std::string("analysis failed ") + e.what());
            }
          }
          applyGrid(c.stream);
        } else if (op == "PlayPause") {
          // With quantize a start joins the other deck's beat.
          if (c.stream != 'P') s.StartInPhaseWith(*streams[c.stream == 'A' ? 'B' : 'A']);
          s.PlayPause();
        } else if (op == "Grid") {
          // The grid as the DJ corrects it: the beat tools, sync and the effects follow.
          if (c.stream == 'P' || !(s.GetState() & stLoaded)) {
            log.Line(c.stream, "error Grid needs a track on deck A or B");
            continue;
          }
          const double bpm = *ParseNumber(c.args[1]);
          // 60 / bpm is the beat length in seconds: 128 BPM gives 0.46875 s.
          grids[c.stream] = analysis::BeatGrid{bpm, *ParseNumber(c.args[0]), 60 / bpm, false, {}};
          applyGrid(c.stream);
        } else if (IsBeatOperation(op) || op == "LoopHalve" || op == "LoopDouble" ||
                   op == "LoopRollOff") {
          RunBeatOperation(c, s, log);
        } else if (op == "stop")
          s.stop();
        else if (op == "stageplay")
          s.stageplay();
        else if (op == "posplay")
          log.Line(c.stream, std::string("result posplay ") + (s.posplay(arg(0)) ? "1" : "0"));
        else if (op == "SetCueNr")
          s.SetCueNr(arg(0));
        else if (op == "SetCue")
          s.SetCue(arg(0), arg(1));
        else if (op == "CueChanged")
          s.CueChanged = true;
        else if (op == "SetPitch")
          s.SetPitch(arg(0));
        else if (op == "BendOn")
          s.BendOn(arg(0));
        else if (op == "BendOff")
          s.BendOff(arg(0));
        else if (op == "SeekFwdStart")
          s.SeekFwdStart();
        else if (op == "SeekFwdFastStart")
          s.SeekFwdFastStart();
        else if (op == "SeekFwdFineStart")
          s.SeekFwdFineStart();
        else if (op == "SeekRevStart")
          s.SeekRevStart();
        else if (op == "SeekRevFastStart")
          s.SeekRevFastStart();
        else if (op == "SeekRevFineStart")
          s.SeekRevFineStart();
        else if (op == "SeekFwdStop")
          s.SeekFwdStop();
        else if (op == "SeekRevStop")
          s.SeekRevStop();
        else if (op == "LoopOn")
          s.LoopOn = arg(0) != 0;
        else if (op == "SetVolume")
          s.SetVolume(arg(0), arg(1));
        else if (op == "SetPan")
          s.SetPan(arg(0), arg(1));
        else if (op == "KeyLock") {
          // Key lock waits for the stretchers as open does, so the output is the same on every
          // run.
          s.SetKeyLock(arg(0) != 0);
          audio::SoundBuffer::waitForStretchers();
        } else if (op == "CreateHelpTick")
          s.CreateHelpTick(arg(0));
        else if (op == "HelpTick")
          s.HelpTick(arg(0) != 0);
        else if (op == "Gain")
          s.Strip->setGainDb(*ParseNumber(c.args[0]));
        else if (op == "Eq")
          s.Strip->setEqDb(*ParseBand(c.args[0]), *ParseNumber(c.args[1]));
        else if (op == "Kill")
          s.Strip->setKill(*ParseBand(c.args[0]), c.args[1] == "1");
        else if (op == "Filter")
          s.Strip->setFilter(*ParseNumber(c.args[0]));
        else if (op == "Sync" || op == "SyncOff") {
          if (c.stream == 'P') {
            log.Line(c.stream, "error " + op + " works on the decks A and B");
            continue;
          }
          const char other = c.stream == 'A' ? 'B' : 'A';
          if (op == "SyncOff") {
            syncs[c.stream]->Release();
            continue;
          }
          // The pitch span setting is scaled by 0.01 and passed to Engage, with the other deck as
          // the one this deck follows.
          const double span = settings.ReadInteger(kGeneral, kPitchSpan, kPitchSpanDefault) * 0.01;
          const auto result =
              syncs[c.stream]->Engage(*streams[other], beatsOf(other), s, beatsOf(c.stream), span);
          // The outcome is logged in SyncResultText's words.
          log.Line(c.stream, std::string("result Sync ") + sync::SyncResultText(result));
        } else if (op.rfind("Fx", 0) == 0) {
          // Units and slots are 1-based in the script and 0-based in the rack.
          const int unit = arg(0) - 1;
          std::string why;
          bool ok = true;
          if (op == "Fx") {
            // An unknown effect name makes setEffect return false with the reason in why.
            ok = rack->setEffect(unit, arg(1) - 1, c.args[2], &why);
          } else if (op == "FxParam") {
            ok = rack->setParam(unit, arg(1) - 1, c.args[2], *ParseNumber(c.args[3]), &why);
          } else if (op == "FxOn") {
            // The beats are taken afresh, so that an effect that starts on the beat starts on
            // this one.
            for (char id : {'A', 'B'}) streams[id]->AnchorBeats();
            rack->setOn(unit, arg(1) - 1, c.args[2] == "1");
          } else if (op == "FxMix") {
            rack->setMix(unit, *ParseNumber(c.args[1]));
          } else if (op == "FxMeta") {
            rack->setMeta(unit, *ParseNumber(c.args[1]));
          } else if (op == "FxAssign") {
            // ParsePlace already accepted this word during parsing, so the default is replaced.
            fx::Place place = fx::Place::DeckA;
            fx::ParsePlace(c.args[1], &place);
            // A unit on a mix follows the beats of the deck the command was given on.
            if ((place == fx::Place::Main || place == fx::Place::Monitor) && c.stream != 'P')
              rack->setTempoDeck(unit, s.Strip);
            rack->assign(unit, place, c.args[2] == "1");
          }
          // Only Fx and FxParam can set ok to false.
          if (!ok) log.Line(c.stream, "error " + op + " " + why);
        } else if (op == "SetNotifications") {
          // SetNotifications runs under the deck's own lock; an exception is logged and the script
          // goes on.
          std::lock_guard guard(s.Lock);
          try {
            s.SetNotifications();
          } catch (const std::exception& e) {
            log.Line(c.stream, std::string("error TVxSound.SetNotifications ") + e.what());
          }
        }
      }

      if (script.end) {
        // With an end time the render stops there even while decks still play; a time already
        // passed renders nothing more.
        advanceTo(duration_cast<Clock::Duration>(duration<double>(*script.end)));
      } else {
        // Until every stream has come to rest, for at most four hours of music.
        auto busy = [&] {
          for (auto& [name, s] : streams) {
            // Playing or paused counts as busy.
            if (s->GetState() & (stPlaying | stPaused)) return true;
          }
          return false;
        };
        // 4 * 3600 * 10 steps of 100 ms make four hours.
        for (int i = 0; i < 4 * 3600 * 10 && busy() && !failedOutput(); ++i)
          clock->advance(milliseconds(100));
      }

      // A failed output marks the run as failed and reports the virtual time reached.
      if (auto* out = failedOutput()) {
        std::fprintf(stderr, "vxtool render: stopped at %.1f s: %s\n",
                     duration<double>(clock->now()).count(), out->streamError().c_str());
        status = 1;
      }
      // finishWav is called for every output even after an earlier failure; only the first error
      // is reported.
      for (auto* out : outputs) {
        if (!out->finishWav() && status == 0) {
          std::cerr << "vxtool render: " << out->streamError() << "\n";
          status = 1;
        }
      }
      // Users go before what they use: the rack holds strips and outputs, the syncs refer to
      // decks, and the decks to devices.
      rack.reset();
      syncs.clear();
      streams.clear();
      devices.clear();
    } catch (const std::exception& e) {
      std::cerr << "vxtool render: " << e.what() << "\n";
      status = 1;
    }
  }
  // Errors removing the folder are ignored through ec.
  std::filesystem::remove_all(work, ec);
  return status;
}

}  // namespace vx::tool
