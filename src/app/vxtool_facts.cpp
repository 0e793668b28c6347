// vxtool facts FILE [--set FIELD=VALUE ...]: shows a track's facts as JSON, or changes fields
// and saves them the way the track info window does.
#include <iostream>
#include <map>
#include <optional>

#include "app/json_writer.h"
#include "app/vxtool.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/settings_store.h"
#include "trackdata/mp3info.h"

namespace vx::tool {
namespace {

// Integers follow ParseIniInteger's rules; the result is nullopt when it rejects the text.
std::optional<int32_t> ParseInt(const std::string& v) {
  return ParseIniInteger(v);
}

// Case-insensitive: "Yes" and "ON" give true, "0" and "off" give false, and anything else gives
// nullopt.
std::optional<bool> ParseBool(const std::string& v) {
  std::string l = LowerAscii(v);
  if (l == "1" || l == "true" || l == "yes" || l == "on") return true;
  if (l == "0" || l == "false" || l == "no" || l == "off") return false;
  return std::nullopt;
}

// Tempo as hundredths ("11610") or as beats per minute with a decimal point ("116.10").
std::optional<int32_t> ParseBpm(const std::string& v) {
  size_t dot = v.find('.');
  // Without a dot the number is already in hundredths: "11610" gives 11610.
  if (dot == std::string::npos) return ParseInt(v);
  std::string whole = v.substr(0, dot), frac = v.substr(dot + 1);
  // At most two digits are allowed after the dot, so "116.105" is rejected.
  if (frac.size() > 2 || frac.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  while (frac.size() < 2) frac.push_back('0');
  auto w = ParseInt(whole.empty() ? "0" : whole);
  // The bound keeps *w * 100 inside int32: 20000000 × 100 = 2e9.
  if (!w || *w > 20000000 || *w < -20000000) return std::nullopt;
  int32_t f = std::stoi(frac);
  // The sign is taken from the first character, so "-0.50", whose whole part parses as 0, still
  // gives -50.
  return *w * 100 + (v[0] == '-' ? -f : f);
}

// Applies one FIELD=VALUE; returns an error text for a bad field or value.
std::string Apply(TVXMP3Info& info, const std::string& field, const std::string& value) {
  // Text fields are stored as given. The fields in kValues must parse as integers.
  static const std::map<std::string, TInfoField> kTexts = {
      {"title", ifTitle}, {"artist", ifArtist},   {"album", ifAlbum}, {"comment", ifComment},
      {"year", ifYear},   {"version", ifVersion}, {"stamp", ifStamp}};
  static const std::map<std::string, TInfoField> kValues = {
      {"category", ifCategory}, {"trackno", ifTrackNo}, {"reserved", ifReserved}};
  if (auto t = kTexts.find(field); t != kTexts.end()) {
    info.SetText(t->second, value);
    return {};
  }
  if (auto v = kValues.find(field); v != kValues.end()) {
    auto n = ParseInt(value);
    if (!n) return "not a number: " + value;
    info.SetValue(v->second, *n);
    return {};
  }
  if (field == "bpm") {
    auto n = ParseBpm(value);
    if (!n) return "not a tempo: " + value;
    info.SetValue(ifBpm, *n);
    return {};
  }
  if (field == "trackid") {
    auto n = ParseInt(value);
    if (!n) return "not a number: " + value;
    info.TrackId = *n;
    return {};
  }
  if (field == "locked") {
    auto b = ParseBool(value);
    if (!b) return "not a Boolean: " + value;
    info.SetLocked(ifLocked, *b);
    return {};
  }
  // In "stage3.position", the digits between "stage" and the dot give the index, which must be
  // between 1 and kStageCount. The text after the dot names the part to change.
  if (field.rfind("stage", 0) == 0) {
    size_t dot = field.find('.');
    auto index = dot == std::string::npos ? std::nullopt : ParseInt(field.substr(5, dot - 5));
    if (!index || *index < 1 || *index > kStageCount) return "no such stage: " + field;
    std::string part = field.substr(dot + 1);
    if (part == "name") {
      info.SetStageName(*index, ifStageName, value);
    } else if (part == "locked") {
      auto b = ParseBool(value);
      if (!b) return "not a Boolean: " + value;
      info.SetStageLock(*index, ifStageLock, *b);
    } else if (part == "position" || part == "bpm") {
      // A stage tempo takes the same two-decimal form as the track tempo; a position must be a
      // plain integer.
      auto n = part == "bpm" ? ParseBpm(value) : ParseInt(value);
      if (!n) return "not a number: " + value;
      info.SetStageValue(*index, part == "bpm" ? ifStageBpm : ifStagePos, *n);
    } else {
      return "unknown stage field: " + field;
    }
    return {};
  }
  return "unknown field: " + field;
}

// Builds one JSON object of the track's fields, with "stages" holding one object for each of the
// kStageCount stages, from index 1 upward.
std::string FactsJson(const TVXMP3Info& info, const std::string& path) {
  std::string bpm;
  info.BpmStr(bpm);
  std::string stages = "[";
  for (int i = 1; i <= kStageCount; ++i) {
    const TVXStage& s = info.Stage(i);
    std::string sb;
    info.StageBpmStr(i, sb);
    JsonObject o;
    o.Add("index", int64_t{i})
        .Add("position", int64_t{s.Position})
        .Add("bpm", int64_t{s.Bpm})
        .Add("bpmText", sb)
        .Add("name", s.Name)
        .Add("locked", info.GetStageLock(i, ifStageLock))
        .Add("flags", int64_t{s.Flags});
    if (i > 1) stages += ',';
    stages += o.str();
  }
  stages += "]";
  JsonObject o;
  // Uses the path given when the loaded facts hold no file name.
  o.Add("file", info.FileName.empty() ? path : info.FileName)
      .Add("hasTag", info.HasTag)
      .Add("hasInfo", info.HasInfo)
      .Add("hasStages", info.HasStages)
      .Add("readOnly", IsReadOnlyFile(path))
      .Add("trackId", int64_t{info.TrackId})
      .Add("title", info.Title)
      .Add("artist", info.Artist)
      .Add("album", info.Album)
      .Add("comment", info.Comment)
      .Add("year", info.Year)
      .Add("category", int64_t{info.Category})
      .Add("trackNo", int64_t{info.TrackNo})
      .Add("bpm", int64_t{info.Bpm})
      .Add("bpmText", bpm)
      .Add("reserved", int64_t{info.Reserved})
      .Add("stamp", info.Stamp)
      .Add("version", info.Version)
      .Add("flags", int64_t{info.Flags})
      .Add("locked", info.GetLocked(ifLocked))
      .AddRaw("stages", stages);
  return o.str();
}

}  // namespace

int Facts(const Args& args) {
  std::string file;
  std::vector<std::pair<std::string, std::string>> sets;
  for (size_t i = 0; i < args.size(); ++i) {
    // --set takes every following argument up to the next one that starts with "--". FILE must
    // therefore come before --set, or it is read as a FIELD=VALUE pair.
    if (args[i] == "--set") {
      if (i + 1 >= args.size()) {
        std::cerr << "vxtool facts: --set needs FIELD=VALUE\n";
        return 2;
      }
      while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
        const std::string& a = args[++i];
        size_t eq = a.find('=');
        // An empty field, as in "=5", is rejected. An empty value, as in "title=", is accepted.
        if (eq == std::string::npos || eq == 0) {
          std::cerr << "vxtool facts: expected FIELD=VALUE, got '" << a << "'\n";
          return 2;
        }
        // Field names are lowercased, so "Title=X" sets title; values are kept exactly as typed.
        sets.emplace_back(LowerAscii(a.substr(0, eq)), a.substr(eq + 1));
      }
    } else if (file.empty() && args[i].rfind("--", 0) != 0) {
      file = args[i];
    } else {
      std::cerr << "vxtool facts: unexpected argument '" << args[i] << "'\n";
      return 2;
    }
  }
  if (file.empty()) {
    std::cerr << "usage: vxtool facts FILE [--set FIELD=VALUE ...]\n";
    return 2;
  }

  SettingsStore settings(SettingsStore::DefaultPath());
  TVXMP3Info info(&settings);
  // The facts are loaded first, and a missing file is reported only after that.
  info.Load(file);
  if (sets.empty()) {
    if (!FileExists(file)) {
      std::cerr << "vxtool facts: no such file: " << file << "\n";
      return 1;
    }
    std::cout << FactsJson(info, file) << "\n";
    return 0;
  }
  // The pairs are applied in the order given. The first bad one ends the command with status 2,
  // before anything is saved.
  for (const auto& [field, value] : sets) {
    std::string error = Apply(info, field, value);
    if (!error.empty()) {
      std::cerr << "vxtool facts: " << error << "\n";
      return 2;
    }
  }
  // Existence is checked only after every pair has been applied, so a bad field is reported even
  // when the file is missing.
  if (!FileExists(file)) {
    std::cerr << "vxtool facts: no such file: " << file << "\n";
    return 1;
  }
  if (!info.Save()) {
    std::cerr << "vxtool facts: could not save the facts of " << file
              << " (no write access to the file or to the data path)\n";
    return 1;
  }
  // What the file now holds, as the next load will see it (texts went through the tail's
  // Windows-1252 code page on the way).
  TVXMP3Info saved(&settings);
  // The facts are loaded again from the saved file, so the JSON shows what a later load will read.
  saved.Load(file);
  std::cout << FactsJson(saved, file) << "\n";
  return 0;
}

}  // namespace vx::tool
