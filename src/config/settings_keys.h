// Every section and key of the settings store, each with the default its readers use.
// Settings are read where they are used, each time, with the default named at the reading
// site: settings.ReadInteger(kGeneral, kPitchSpan, kPitchSpanDefault).
#pragma once

#include <cstdint>
#include <string_view>

namespace vx {

// Sections.
inline constexpr std::string_view kGeneral = "General";
inline constexpr std::string_view kDirectory = "Directory";
inline constexpr std::string_view kAuto = "AUTO";
inline constexpr std::string_view kMidi = "MIDI";
inline constexpr std::string_view kMidiPlayer1 = "MIDIPlayer1";
inline constexpr std::string_view kMidiPlayer2 = "MIDIPlayer2";
inline constexpr std::string_view kGroups = "Groups";
inline constexpr std::string_view kInFind = "InFind";
inline constexpr std::string_view kMediaName = "MediaName";
inline constexpr std::string_view kAnalysis = "Analysis";

// "General": devices and work mode.
inline constexpr std::string_view kWorkMode = "WorkMode";
inline constexpr int32_t kWorkModeDefault = 0;  // 0 = "(Not configured)", 1..6
inline constexpr std::string_view kDevice1 = "Device1";
inline constexpr int32_t kDevice1Default = 0;  // 0 = "(None)"
inline constexpr std::string_view kDevice2 = "Device2";
inline constexpr int32_t kDevice2Default = 0;
inline constexpr std::string_view kVolume1 = "Volume1";
inline constexpr int32_t kVolume1Default = 0;  // the dialog proposes the value of Device1
inline constexpr std::string_view kVolume2 = "Volume2";
inline constexpr int32_t kVolume2Default = 0;  // the dialog proposes the value of Device2
inline constexpr std::string_view kMemMainVol = "MemMainVol";
inline constexpr int32_t kMemMainVolDefault = 0;
inline constexpr std::string_view kMemMonitorVol = "MemMonitorVol";
inline constexpr int32_t kMemMonitorVolDefault = 0;
// Output period of the sound layer in frames: a power of two from 64 to 4096.
inline constexpr std::string_view kAudioBufferFrames = "AudioBufferFrames";
inline constexpr int32_t kAudioBufferFramesDefault = 512;
inline constexpr int32_t kAudioBufferFramesMin = 64;
inline constexpr int32_t kAudioBufferFramesMax = 4096;

// "General": pitch, bend and search.
inline constexpr std::string_view kPitchSpan = "PitchSpan";
inline constexpr int32_t kPitchSpanDefault = 24;  // percent, 4..52 in steps of 4
inline constexpr std::string_view kBendLow = "BendLow";
inline constexpr int32_t kBendLowDefault = 12;  // tenths of a percent, at least 5
inline constexpr std::string_view kBendNorm = "BendNorm";
inline constexpr int32_t kBendNormDefault = 25;
inline constexpr std::string_view kBendHigh = "BendHigh";
inline constexpr int32_t kBendHighDefault = 50;
inline constexpr std::string_view kSearchNorm = "SearchNorm";
inline constexpr int32_t kSearchNormDefault = 50;  // 0..50
inline constexpr std::string_view kSearchHigh = "SearchHigh";
inline constexpr int32_t kSearchHighDefault = 90;  // 51..150

// "General": layout, names and display.
inline constexpr std::string_view kModuleOrder = "ModuleOrder";
// The console window's place and size: "x,y,width,height,maximised" (written on exit).
inline constexpr std::string_view kWindowGeometry = "Window";
inline constexpr int32_t kModuleOrderDefault = 0;  // 0..6
inline constexpr std::string_view kFilenameType = "FilenameType";
inline constexpr int32_t kFilenameTypeDefault = 0;  // 0 = Artist<sep>Title, else Title<sep>Artist
inline constexpr std::string_view kSepchar = "Sepchar";
inline constexpr std::string_view kSepcharDefault = " - ";  // at most 3 characters
inline constexpr std::string_view kAutoCue = "AutoCue";
inline constexpr bool kAutoCueDefault = false;
inline constexpr std::string_view kLcdBlink = "LcdBlink";
inline constexpr bool kLcdBlinkDefault = true;
inline constexpr std::string_view kBlinkRemain = "BlinkRemain";
inline constexpr int32_t kBlinkRemainDefault = 30;  // seconds, 5..59
inline constexpr std::string_view k12HourClock = "12HourClock";
inline constexpr bool k12HourClockDefault = false;
inline constexpr std::string_view kExclMode = "ExclMode";
inline constexpr bool kExclModeDefault = true;
inline constexpr std::string_view kTrackIdNo = "TrackIdNo";
inline constexpr int32_t kTrackIdNoDefault = 1;

// "General": the mixer's channel strips. Whether a track's analysed loudness sets its deck's
// gain (the GAIN knob trims on top), and the knob positions of each deck's strip as the console
// was left: the key's name followed by A or B.
inline constexpr std::string_view kAutoGain = "AutoGain";
inline constexpr bool kAutoGainDefault = true;
inline constexpr std::string_view kStripKnobs[] = {"StripGain", "StripLow", "StripMid", "StripHigh",
                                                   "StripFilter"};
inline constexpr int32_t kStripKnobDefault = 0;  // the centre: 0 dB, filter off

// "Effects": the effect units as the console was left, per unit N (1..4): "UnitN" the places it
// is assigned to ("A,B,MAIN,MONITOR", any of them), "UnitNMix" and "UnitNMeta" its knobs
// (0..100), "UnitNSlotM" the effect in slot M (a built-in's name or a plugin's URI) and
// "UnitNSlotMKnobs" its knobs' values, comma separated. The on switches always start off.
inline constexpr std::string_view kEffects = "Effects";
inline constexpr int32_t kFxMixDefault = 100;
inline constexpr int32_t kFxMetaDefault = 50;

// "Directory".
inline constexpr std::string_view kDataPath = "DataPath";  // default: the current directory

// "MIDI".
inline constexpr std::string_view kChannel = "Channel";
// The MIDI input port by name; empty: the first port.
inline constexpr std::string_view kMidiDevice = "Device";
// The MIDI output port a controller's lamps are sent to, by name; empty: the port named as the
// input (an ALSA sequencer port of a controller usually goes both ways).
inline constexpr std::string_view kMidiOutput = "Output";
inline constexpr int32_t kChannelDefault = 1;  // 1..16
inline constexpr std::string_view kCalcSetPitch = "CalcSetPitch";
inline constexpr int32_t kCalcSetPitchDefault = 70;
inline constexpr std::string_view kSortBpm = "SortBpm";
inline constexpr int32_t kSortBpmDefault = 65;
inline constexpr std::string_view kSortArtist = "SortArtist";
inline constexpr int32_t kSortArtistDefault = 67;
inline constexpr std::string_view kSortTrack = "SortTrack";
inline constexpr int32_t kSortTrackDefault = 69;
inline constexpr std::string_view kSortComment = "SortComment";
inline constexpr int32_t kSortCommentDefault = 71;
// The note that starts and stops recording the mix, as the REC button does.
inline constexpr std::string_view kRecordNote = "Record";
inline constexpr int32_t kRecordNoteDefault = 78;  // above the kill notes (72..77)
// The notes of the Auto pilot's buttons (PILOT, PLAY, SHFL, MIX), each as a click on it; above
// the key lock notes.
struct ConsoleNoteKey {
  std::string_view key;
  int32_t note;
};
inline constexpr ConsoleNoteKey kAutoNotes[4] = {
    {"Pilot", 83}, {"AutoPlay", 84}, {"Shuffle", 85}, {"MixStart", 86}};

// "MIDIPlayer1" / "MIDIPlayer2": note numbers of the deck functions, deck A / deck B defaults.
struct DeckNoteKey {
  std::string_view key;
  int32_t deckA;
  int32_t deckB;
};
inline constexpr DeckNoteKey kNotePlayPause{"PlayPause", 43, 55};
inline constexpr DeckNoteKey kNoteStop{"Stop", 47, 59};
inline constexpr DeckNoteKey kNoteLoop{"Loop", 46, 58};
inline constexpr DeckNoteKey kNoteSeekForward{"SeekForward", 44, 56};
inline constexpr DeckNoteKey kNoteSeekReverse{"SeekReverse", 42, 54};
inline constexpr DeckNoteKey kNoteBendUp{"BendUp", 45, 57};
// Both bend notes of a deck are kept: the bend-up note under "BendUp" and the bend-down note
// under a key of its own.
inline constexpr DeckNoteKey kNoteBendDown{"BendDown", 41, 53};
inline constexpr DeckNoteKey kNoteResetPitch{"ResetPitch", 38, 50};
inline constexpr DeckNoteKey kNoteIncPitch{"IncPitch", 40, 52};
inline constexpr DeckNoteKey kNoteDecPitch{"DecPitch", 36, 48};
// The kills of the deck's channel strip: each note switches its band's kill on or off.
inline constexpr DeckNoteKey kNoteKillLow{"KillLow", 72, 75};
inline constexpr DeckNoteKey kNoteKillMid{"KillMid", 73, 76};
inline constexpr DeckNoteKey kNoteKillHigh{"KillHigh", 74, 77};
// SYNC: the deck follows the other deck's tempo and beats, or lets go.
inline constexpr DeckNoteKey kNoteSync{"Sync", 79, 80};
// Key lock on and off, as the KEYLOCK button does.
inline constexpr DeckNoteKey kNoteKeyLock{"KeyLock", 81, 82};

// "Analysis": the tempo range DJs play in (a half or double answer outside it is folded into
// it), the loudness the analysed gain aims at, and whether loading a track analyses it.
inline constexpr std::string_view kAnalysisMinBpm = "MinBpm";
inline constexpr int32_t kAnalysisMinBpmDefault = 70;
inline constexpr std::string_view kAnalysisMaxBpm = "MaxBpm";
inline constexpr int32_t kAnalysisMaxBpmDefault = 180;
inline constexpr std::string_view kReferenceLufs = "ReferenceLufs";
inline constexpr int32_t kReferenceLufsDefault = -14;
inline constexpr std::string_view kAnalyseOnLoad = "OnLoad";
inline constexpr bool kAnalyseOnLoadDefault = true;
// "Write analysed tempo into tracks": off, analysing leaves every track file as it was (the tempo
// lives in the library database); on, an empty, unlocked BPM field of the facts takes it.
inline constexpr std::string_view kAnalysisWriteBpm = "WriteBpm";
inline constexpr bool kAnalysisWriteBpmDefault = false;

// "AUTO"/"PilotTime" has two defaults: the Auto pilot reads 2 when the key is absent, while
// the configuration dialog shows -2 for a fresh installation.
inline constexpr std::string_view kPilotTime = "PilotTime";
inline constexpr int32_t kPilotTimeAutoPilotDefault = 2;
inline constexpr int32_t kPilotTimeDialogDefault = -2;  // -30..30
// "AUTO"/"SyncHandOver": the Auto pilot starts the next deck synced to the playing one when its
// tempo is within the pitch span.
inline constexpr std::string_view kSyncHandOver = "SyncHandOver";
inline constexpr bool kSyncHandOverDefault = true;

// "Recording": the mix of the main output, recorded with the REC button.
inline constexpr std::string_view kRecording = "Recording";
// The folder of the recordings; empty: "Recordings" in the data path.
inline constexpr std::string_view kRecordFolder = "Folder";
inline constexpr std::string_view kRecordFolderDefaultName = "Recordings";
inline constexpr std::string_view kRecordFormat = "Format";
inline constexpr int32_t kRecordFormatDefault = 0;  // 0 FLAC, 1 WAV

// "KeyLock": the time stretcher behind each deck's KEYLOCK button ("R3": Rubber Band's finer
// engine with its short window; "R2": its faster engine), and the buttons as the decks were
// left: the key's name followed by A or B.
inline constexpr std::string_view kKeyLock = "KeyLock";
inline constexpr std::string_view kKeyLockEngine = "Engine";
inline constexpr std::string_view kKeyLockEngineDefault = "R3";
inline constexpr std::string_view kKeyLockOn = "On";
inline constexpr bool kKeyLockOnDefault = false;

// "Beats": each deck's QUANT switch ("QuantizeA", "QuantizeB"), remembered across sessions.
inline constexpr std::string_view kBeats = "Beats";
inline constexpr std::string_view kQuantizeOn = "Quantize";
inline constexpr bool kQuantizeOnDefault = true;

// "Broadcast": live streams of the mix. This section holds what all connections share; each
// connection has a section "Broadcast1".."Broadcast8" (kBroadcastConnectionPrefix + number).
inline constexpr std::string_view kBroadcast = "Broadcast";
inline constexpr std::string_view kBroadcastConnectionPrefix = "Broadcast";
inline constexpr std::string_view kBroadcastTemplate = "Template";
inline constexpr std::string_view kBroadcastTemplateDefault = "$artist - $title";
inline constexpr std::string_view kBroadcastRetryMax = "RetryMaxSeconds";
inline constexpr int32_t kBroadcastRetryMaxDefault = 16;
inline constexpr std::string_view kBroadcastRetryAttempts = "RetryAttempts";
inline constexpr int32_t kBroadcastRetryAttemptsDefault = 0;  // 0: retry for ever
inline constexpr std::string_view kBroadcastNote = "Broadcast";
inline constexpr int32_t kBroadcastNoteDefault = 87;  // "MIDI" section, after the deck notes
// Keys of a connection's section.
inline constexpr std::string_view kBcEnabled = "Enabled";
inline constexpr std::string_view kBcLabel = "Label";
inline constexpr std::string_view kBcServer =
    "Server";  // 0 Icecast 2, 1 Shoutcast 1, 2 Shoutcast 2
inline constexpr std::string_view kBcHost = "Host";
inline constexpr std::string_view kBcPort = "Port";
inline constexpr std::string_view kBcMount = "Mount";
inline constexpr std::string_view kBcUser = "User";
inline constexpr std::string_view kBcPassword = "Password";
inline constexpr std::string_view kBcFormat = "Format";    // 0 MP3, 1 Ogg Vorbis, 2 Opus
inline constexpr std::string_view kBcBitrate = "Bitrate";  // kbit/s
inline constexpr std::string_view kBcName = "Name";
inline constexpr std::string_view kBcDescription = "Description";
inline constexpr std::string_view kBcGenre = "Genre";
inline constexpr std::string_view kBcPublic = "Public";

}  // namespace vx
