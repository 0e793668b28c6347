/*
 * Checks the setting-key constants against a store whose file does not yet exist, so every read
 * returns the constant's own default and the test pins those defaults down. The deck note table is
 * checked separately, in memory, for its layout.
 */
#include "config/settings_keys.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/settings_store.h"
#include "support/temp_dir.h"

namespace vx {
namespace {

TEST(SettingsKeysTest, FreshInstallationReadsTheDocumentedDefaults) {
  test::TempDir dir;
  SettingsStore s(dir.file("Vinyra.ini"));
  EXPECT_EQ(s.ReadInteger(kGeneral, kWorkMode, kWorkModeDefault), 0);
  EXPECT_EQ(s.ReadInteger(kGeneral, kDevice1, kDevice1Default), 0);
  EXPECT_EQ(s.ReadInteger(kGeneral, kDevice2, kDevice2Default), 0);
  EXPECT_EQ(s.ReadInteger(kGeneral, kPitchSpan, kPitchSpanDefault), 24);
  EXPECT_EQ(s.ReadInteger(kGeneral, kBendLow, kBendLowDefault), 12);
  EXPECT_EQ(s.ReadInteger(kGeneral, kBendNorm, kBendNormDefault), 25);
  EXPECT_EQ(s.ReadInteger(kGeneral, kBendHigh, kBendHighDefault), 50);
  EXPECT_EQ(s.ReadInteger(kGeneral, kSearchNorm, kSearchNormDefault), 50);
  EXPECT_EQ(s.ReadInteger(kGeneral, kSearchHigh, kSearchHighDefault), 90);
  EXPECT_TRUE(s.ReadBool(kGeneral, kLcdBlink, kLcdBlinkDefault));
  EXPECT_EQ(s.ReadInteger(kGeneral, kBlinkRemain, kBlinkRemainDefault), 30);
  EXPECT_EQ(s.ReadString(kGeneral, kSepchar, kSepcharDefault), " - ");
  EXPECT_EQ(s.ReadInteger(kMidi, kChannel, kChannelDefault), 1);
  EXPECT_EQ(s.ReadInteger(kAuto, kPilotTime, kPilotTimeDialogDefault), -2);
  // The same PilotTime key has two defaults, -2 for one reader and 2 for the other, and each read
  // gets the default it passes.
  EXPECT_EQ(s.ReadInteger(kAuto, kPilotTime, kPilotTimeAutoPilotDefault), 2);
  EXPECT_EQ(s.ReadInteger(kMidiPlayer1, kNotePlayPause.key, kNotePlayPause.deckA), 43);
  EXPECT_EQ(s.ReadInteger(kMidiPlayer2, kNoteDecPitch.key, kNoteDecPitch.deckB), 48);
}

TEST(SettingsKeysTest, DeckNotesCoverOneOctaveEachByDefault) {
  const DeckNoteKey notes[] = {kNotePlayPause,   kNoteStop,    kNoteLoop,     kNoteSeekForward,
                               kNoteSeekReverse, kNoteBendUp,  kNoteBendDown, kNoteResetPitch,
                               kNoteIncPitch,    kNoteDecPitch};
  std::set<int32_t> a, b;
  for (const auto& n : notes) {
    a.insert(n.deckA);
    b.insert(n.deckB);
    // Each deck B note is its deck A note raised by 12, one octave.
    EXPECT_EQ(n.deckB, n.deckA + 12) << n.key;
  }
  // Ten distinct deck A notes fit between 36 and 47, a span of 12.
  EXPECT_EQ(a.size(), std::size(notes));
  EXPECT_GE(*a.begin(), 36);
  EXPECT_LE(*a.rbegin(), 47);
}

}  // namespace
}  // namespace vx
