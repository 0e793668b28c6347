// The track facts record: an ID3 version 1 tag and two blocks of our own (track number, tempo,
// version text, lock flag; twenty cue memories) kept in the last 1155 bytes of the track file,
// or, for a track that cannot be written and for FLAC, Ogg, Opus, AIFF and M4A tracks (never
// written by us), at the end of a ".lnk" companion in the data path. A track whose record is
// empty (no tag, no info block) shows the titles of its own tags (ID3v2, Vorbis comments, MP4).
// The record never reads or changes the audio data: the blocks are appended once and then
// overwritten in place. Used on the user-interface thread only; one object per user.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vx {

class SettingsStore;

enum TInfoField : int32_t {
  ifTitle = 1,
  ifArtist = 2,
  ifAlbum = 3,
  ifComment = 4,
  ifYear = 5,
  ifCategory = 6,
  ifTrackNo = 7,
  ifReserved = 8,
  ifBpm = 9,
  ifVersion = 10,
  ifStamp = 11,
  ifLocked = 12,
  ifStagePos = 13,
  ifStageBpm = 14,
  ifStageName = 15,
  ifStageLock = 16,
};

struct TVXStage {
  int32_t Position = 0;  // byte address in the decoded PCM; 0 = empty slot
  int32_t Bpm = 0;       // hundredths
  std::string Name;      // at most 30 characters
  uint32_t Flags = 0;    // bit 31 = locked
};

inline constexpr int kStageCount = 20;
inline constexpr size_t kStageBlockSize = 48;
inline constexpr size_t kInfoBlockSize = 67;
inline constexpr size_t kTagSize = 128;
inline constexpr size_t kFactsTailSize = kStageCount * kStageBlockSize + kInfoBlockSize + kTagSize;
inline constexpr uint32_t kLockedBit = 0x80000000u;
inline constexpr int32_t kCategoryOther = 12;
inline constexpr int kGenreCount = 115;

// The ID3 version 1 genre names, index 0 to 114.
extern const std::array<std::string_view, kGenreCount> kGenres;

class TVXMP3Info {
 public:
  // `settings` gives the data path for ".lnk" companions; without it the current directory.
  explicit TVXMP3Info(const SettingsStore* settings = nullptr);

  void Load(const std::string& fileName);
  bool Save();

  void BpmStr(std::string& out) const;
  void StageBpmStr(int index, std::string& out) const;

  void SetText(TInfoField kind, std::string_view text);
  void SetValue(TInfoField kind, int32_t value);
  bool GetLocked(TInfoField kind) const;
  void SetLocked(TInfoField kind, bool locked);
  int32_t GetStageValue(int index, TInfoField kind) const;
  void SetStageValue(int index, TInfoField kind, int32_t value);
  std::string GetStageName(int index, TInfoField kind) const;
  void SetStageName(int index, TInfoField kind, std::string_view name);
  bool GetStageLock(int index, TInfoField kind) const;
  void SetStageLock(int index, TInfoField kind, bool locked);

  // Stage records 1 to 20.
  TVXStage& Stage(int index) { return Stages[static_cast<size_t>(index - 1)]; }
  const TVXStage& Stage(int index) const { return Stages[static_cast<size_t>(index - 1)]; }

  std::string FileName;
  bool HasTag = false;
  bool HasInfo = false;
  bool HasStages = false;
  bool ReadOnly = false;
  int32_t TrackId = 0;
  std::array<TVXStage, kStageCount> Stages{};
  std::string Artist;
  std::string Title;
  std::string Album;
  std::string Comment;
  std::string Year;
  int32_t Category = kCategoryOther;
  int32_t TrackNo = 0;
  int32_t Bpm = 0;
  int32_t Reserved = 0;
  std::string Stamp;
  std::string Version;
  uint32_t Flags = 0;

 private:
  static bool KeepsFactsApart(const std::string& track);
  void TakeFileTags(const std::string& track);
  std::string DataPath() const;
  std::string CompanionName(const std::string& track) const;

  const SettingsStore* settings_;
};

// Tempo in hundredths as the displays show it: two decimals, '.' as decimal point whatever the
// locale, left-padded with '0' to six characters (11610 -> "116.10", 0 -> "000.00").
std::string FormatBpm(int32_t hundredths);

// The current locale's date and time separators, which stamps are kept without.
std::string LocaleDateSeparator();
std::string LocaleTimeSeparator();

}  // namespace vx
