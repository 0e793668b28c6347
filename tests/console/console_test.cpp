/*
 * Tests that drive the whole console through the ConsoleTest fixture. Each test writes settings
 * and tracks, starts the main window, and presses buttons through the same handlers a click runs.
 * It then advances the virtual clock so the Manual backend renders, and checks the captured
 * samples, widget state, dialog texts and saved settings. The two plain tests at the top check the
 * mixer curve functions and the clock face parser without a console. A fixture test calls
 * Configure, or queues an answer to the unconfigured question, before Start. Loops that start
 * several consoles call frm.reset() before the next Start, because a second console refuses to
 * start while one lives.
 */
#include <QDropEvent>
#include <QImage>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTest>
#include <QTime>
#include <atomic>
#include <thread>

#include "analysis/test_tracks.h"
#include "console/clock_face.h"
#include "console/console_fixture.h"
#include "console/mixer_curves.h"
#include "controls/entry_drag.h"
#include "platform/ui_thread.h"
#include "trackdata/mp3info.h"

namespace vx::test {
namespace {

// One second of frames at 44100 per second, used to size the generated tracks.
constexpr int kSecondFrames = 44100;

// Loads the Record case's first entry into a deck through its load button, as a right click.
void LoadFromCase(TfrmMain& m, int deck) {
  // The load button takes the Record case's marked entry, so the first entry is selected before
  // the deck's open button is pressed.
  m.recordCase->nbGroups->SelectFirst();
  m.PressDeckOpen(deck);
}

// btnControl toggles: a second call on a playing deck pauses it, as later tests rely on.
void Play(TfrmPlayer& deck) {
  deck.btnControlClick(deck.btnControl);
}

// Track frames of the captured output from frame `from` on (-1 for anything else).
std::vector<int> Heard(const audio::ManualStream* out, size_t from) {
  // The captured buffer is interleaved stereo, so frame i sits at 2i (left) and 2i+1 (right); with
  // from = 1000 the first pair read is c[2000], c[2001].
  const auto& c = out->captured();
  std::vector<int> frames;
  for (size_t i = from; i < c.size() / 2; ++i) frames.push_back(FrameIndex(c[2 * i], c[2 * i + 1]));
  return frames;
}

TEST(MixerCurves, FaderWheelAndCrossfaderValues) {
  // Fader position against attenuation in 1/100 dB; the pairs either side of 8000 (-2200 against
  // -2500) and of 7020 (-6490 against -5981) pin the curve on both sides of those points.
  const std::pair<int, int> volume[] = {{10000, 0},    {9000, -1000}, {8000, -2200},
                                        {7999, -2500}, {7000, -6000}, {7020, -6490},
                                        {7019, -5981}, {7010, -5990}, {0, -10000}};
  for (auto [x, want] : volume) EXPECT_EQ(VolumeCurve(x), want) << x;
  // Crossfader value against its reduction in percent: 100 gives 33, 50 gives 17, and 1 rounds
  // down to 0.
  const std::pair<int, int> cross[] = {{100, 33}, {50, 17}, {1, 0}, {0, 0}, {150, 150}};
  for (auto [k, want] : cross) EXPECT_EQ(CrossCurve(k), want) << k;
  // Deck A's fader at the top with the crossfader fully towards B: 33 % off the value.
  EXPECT_EQ(FaderAttenuation(10000, true, 100), VolumeCurve(6700));
  EXPECT_EQ(FaderAttenuation(10000, false, 100), 0);
  // The gauge for deck A with the crossfader at 50 shows half its input, 40 of 80.
  EXPECT_EQ(GaugeLevel(80, true, 50), 40);
  // Work mode 2: a main balance of -100 mutes the right channel entirely.
  EXPECT_EQ(BalancedVolume(65535, -100), 65535u);
  EXPECT_EQ(BalancedVolume(65535, 100), 65535u * 65536u);
  // A balance of 50 halves the left (1000 to 500) and keeps the right at 1000 in the high half.
  EXPECT_EQ(BalancedVolume(1000, 50), 500u + 1000u * 65536u);
}

TEST(ClockFace, HourAndMinutesFromTheSystemsTimeText) {
  // Each case: the system's time text, the twelve-hour setting, and the hour and minute the face
  // must show.
  struct Case {
    const char* text;
    bool twelve;
    int hour, minute;
  } cases[] = {{"00:30:00", true, 12, 30},  {"13:05:00", true, 1, 5},   {"13:05:00", false, 13, 5},
               {"1:05:00 PM", false, 1, 5}, {"12:59:59", true, 12, 59}, {"09.41.00", false, 9, 41}};
  // "00:30:00" shows hour 12 in twelve-hour mode, "13:05:00" shows 1 or 13 depending on the
  // setting, "1:05:00 PM" keeps 1, and "09.41.00" uses dots as separators.
  for (const auto& c : cases) {
    const ClockFace f = ClockFaceOf(QString::fromLatin1(c.text), c.twelve);
    EXPECT_EQ(f.hour, c.hour) << c.text;
    EXPECT_EQ(f.minute, c.minute) << c.text;
  }
}

TEST_F(ConsoleTest, ModeOnePlaysARecordCaseTrackSampleExactOnTheMainOutput) {
  Configure(1);
  Group({Track("a.wav", IndexTrack(3 * kSecondFrames))});
  TfrmMain& m = Start();
  // Both decks have a stream as soon as the console starts, before any track is loaded.
  ASSERT_NE(m.PlayerA->Stream(), nullptr);
  ASSERT_NE(m.PlayerB->Stream(), nullptr);
  ASSERT_NE(Output(1), nullptr);
  EXPECT_EQ(Output(2), nullptr);  // mode 1: main and monitor both on device 1
  EXPECT_EQ(m.SoundDev1->DirectSound->deviceId(), audio::ManualBackend::idOf(1));
  // The mixer as the work mode sets it up.
  EXPECT_EQ(m.MainVolume->Min(), 70);
  EXPECT_EQ(m.MainVolume->Value(), 85);
  EXPECT_EQ(m.MonitorVolume->Value(), 8500);
  EXPECT_EQ(m.sliderMixPlayerA->Position(), 7000);
  // While the console runs, the device's system master volume is at full, and the value it had
  // before is kept under kMemMainVol so that closing can restore it.
  EXPECT_EQ(audio::SoundSystem::instance().masterVolume(audio::ManualBackend::idOf(1)),
            0xFFFFFFFFu);
  EXPECT_EQ(uint32_t(settings->ReadInteger(kGeneral, kMemMainVol, 0)), kSystemVolume1);

  LoadFromCase(m, 0);
  // Loading runs asynchronously; the stopped bit marks a loaded deck ready to play.
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerA->State() & stStopped) != 0; }, 500ms));
  // With the main wheel at 100 and the fader at 10000 the fader's attenuation is
  // VolumeCurve(10000) = 0, so samples pass unchanged and can be compared exactly.
  m.MainVolume->SetValue(100);
  m.sliderMixPlayerA->SetPosition(10000);
  EXPECT_EQ(m.ledSliderA->Position(), 100);
  // Only frames rendered after this point count, so output from before Play is left out.
  const size_t from = Output(1)->captured().size() / 2;
  Play(*m.PlayerA);
  clock->advance(600ms);
  const std::vector<int> heard = Heard(Output(1), from);
  // Leading -1 frames are silence rendered before the deck's first sample arrives.
  size_t first = 0;
  while (first < heard.size() && heard[first] == -1) ++first;
  // 600 ms renders 26460 frames, so 20000 consecutive frames leave room for the start delay.
  ASSERT_LT(first + 20000, heard.size());
  // Frames 0, 1, 2 ... in order prove no frame was dropped, repeated or changed on the way.
  for (size_t i = 0; i < 20000; ++i) ASSERT_EQ(heard[first + i], static_cast<int>(i)) << i;
}

// The frame tick that moves the waveforms runs at the screen's rate only while a deck moves:
// standing decks have nothing to redraw sixty times a second, and a deck that starts moves at
// once, not at the slow tick's next turn.
TEST_F(ConsoleTest, TheFrameTickRunsAtTheScreensRateOnlyWhileADeckMoves) {
  Configure(1);
  Group({Track("a.wav", IndexTrack(5 * kSecondFrames))});
  TfrmMain& m = Start();
  LoadFromCase(m, 0);
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerA->State() & stStopped) != 0; }, 500ms));
  // The fast interval is the waveform's redraw interval; a standing console ticks every 100 ms.
  const auto frame = TfrmPlayer::WaveformInterval();
  const auto standing = std::chrono::milliseconds(100);
  EXPECT_EQ(m.FrameTickInterval(), standing);
  Play(*m.PlayerA);
  EXPECT_EQ(m.FrameTickInterval(), frame);
  clock->advance(300ms);
  // A paused deck counts as standing for the tick.
  Play(*m.PlayerA);  // paused: its loop goes round, its displays stand
  ASSERT_TRUE(m.PlayerA->State() & stPaused);
  EXPECT_EQ(m.FrameTickInterval(), standing);
  // Holding seek forward moves the waveform even on a paused deck, so the fast tick returns.
  m.PlayerA->btnControlMouseDown(m.PlayerA->btnSeekFwd, MouseButton::Left, {}, 0, 0);
  clock->advance(50ms);
  EXPECT_EQ(m.FrameTickInterval(), frame) << "a search moves the picture";
  // The button is released so the search ends before the console is torn down.
  m.PlayerA->btnControlMouseUp(m.PlayerA->btnSeekFwd, MouseButton::Left, {}, 0, 0);
}

// A batch analysis of a track that no deck holds leaves its file as it was, unless the DJ
// asked for analysed tempos to be written into tracks.
TEST_F(ConsoleTest, BatchAnalysisWritesATrackOnlyWhenAskedTo) {
  Configure(1);
  const std::string path = Track("t.wav", IndexTrack(3 * 44100));
  TfrmMain& m = Start();
  // The file's bytes before any analysis result arrives, to compare against afterwards.
  const std::string bytes = TempDir::Read(path);
  analysis::TrackAnalysis a;
  a.grid.bpm = 123.4;
  // With kAnalysisWriteBpm not set, the analysed tempo must leave the file untouched.
  m.TrackAnalysed(path, a);
  EXPECT_TRUE(TempDir::Read(path) == bytes);
  m.Settings().WriteBool(kAnalysis, kAnalysisWriteBpm, true);
  m.TrackAnalysed(path, a);
  TVXMP3Info info;
  info.Load(path);
  // The tag holds the tempo in hundredths of a beat per minute: 123.4 becomes 12340.
  EXPECT_EQ(info.Bpm, 12340);
}

TEST_F(ConsoleTest, CrossfaderLowersDeckAByItsCurveInTheRenderedLevel) {
  Configure(1);
  Group({Track("sq.wav", SquareTrack(4 * kSecondFrames, 20000))});
  TfrmMain& m = Start();
  LoadFromCase(m, 0);
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerA->State() & stStopped) != 0; }, 500ms));
  m.MainVolume->SetValue(100);
  m.sliderMixPlayerA->SetPosition(10000);
  Play(*m.PlayerA);
  clock->advance(300ms);
  // Each measurement renders 200 ms (8820 frames) and averages the first 8000 of them, so the
  // window lies inside what was rendered.
  auto window = [&] {
    const size_t at = Output(1)->captured().size() / 2;
    clock->advance(200ms);
    return Level(Output(1)->captured(), at, at + 8000);
  };
  const double open = window();
  // The square wave's constant magnitude of 20000 arrives unattenuated with the fader and main
  // wheel at their tops.
  EXPECT_NEAR(open, 20000, 200);
  // The crossfader at +100 is fully towards B, which takes 33 % off deck A's fader.
  m.sliderCross->SetPosition(100);
  // The clock advances before measuring so the new gain has reached the render.
  clock->advance(100ms);
  const double crossed = window();
  // The level ratio must match the gain of VolumeCurve(6700) within 2 %.
  EXPECT_NEAR(crossed / open, Gain(VolumeCurve(6700)), 0.02 * Gain(VolumeCurve(6700)));
  EXPECT_EQ(m.ledSliderA->Position(), 0);
  // The other way deck A is not reduced; the reset button centres the crossfader.
  m.sliderCross->SetPosition(-100);
  clock->advance(100ms);
  EXPECT_NEAR(window(), open, 200);
  // The reset button is pressed through the same handler a click runs.
  m.btnMixCtrlClick(m.btnResetCross);
  EXPECT_EQ(m.sliderCross->Position(), 0);
  // The main wheel scales the fader: 85 % of 10000 is 8500 on the curve.
  m.MainVolume->SetValue(85);
  clock->advance(100ms);
  EXPECT_NEAR(window() / open, Gain(VolumeCurve(8500)), 0.02 * Gain(VolumeCurve(8500)));
}

TEST_F(ConsoleTest, ModeTwoCueSwitchSendsDeckAToTheMonitorDeviceAtTheMonitorVolume) {
  Configure(2, 1, 2);
  Group({Track("sq.wav", SquareTrack(4 * kSecondFrames, 20000))});
  TfrmMain& m = Start();
  ASSERT_NE(Output(1), nullptr);
  ASSERT_NE(Output(2), nullptr);
  // Mode 2 drives the device volume directly, hence the 0 to 65535 range and a balance of -100 to
  // 100.
  EXPECT_EQ(m.MainVolume->Max(), 65535);
  EXPECT_EQ(m.sliderMainBal->Min(), -100);
  LoadFromCase(m, 0);
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerA->State() & stStopped) != 0; }, 500ms));
  m.sliderMixPlayerA->SetPosition(10000);
  Play(*m.PlayerA);
  clock->advance(300ms);
  auto level = [&](int device) {
    const size_t at = Output(device)->captured().size() / 2;
    clock->advance(200ms);
    return Level(Output(device)->captured(), at, at + 8000);
  };
  EXPECT_LT(level(2), 1.0);  // cue off: nothing on the monitor
  // Every toggle button is first set down and then its click handler runs, because the handler
  // reads the button's state.
  m.swCue1->SetDown(true);
  m.btnMixCtrlClick(m.swCue1);
  EXPECT_TRUE(m.ledCue1->Lit());
  // 32768 of 65535 is about half, so the monitor should carry about 10000 of the 20000 magnitude.
  m.MonitorVolume->SetValue(32768);
  clock->advance(100ms);
  EXPECT_NEAR(level(2), 20000.0 * 32768 / 65535, 300);
  // The wheels and balances drive the devices' master gains.
  m.MainVolume->SetValue(65535);
  m.sliderMainBal->SetPosition(-100);
  // Main wheel at 65535 with balance -100 packs to 65535 in the left half only, as
  // BalancedVolume's test shows.
  EXPECT_EQ(audio::SoundSystem::instance().masterVolume(audio::ManualBackend::idOf(1)), 65535u);
  m.btnMixCtrlClick(m.btnRsMainBal);
  // The centred balance puts 65535 in both halves: 65535 + 65535 * 65536 = 0xFFFFFFFF.
  EXPECT_EQ(audio::SoundSystem::instance().masterVolume(audio::ManualBackend::idOf(1)),
            0xFFFFFFFFu);
  m.swCue1->SetDown(false);
  m.btnMixCtrlClick(m.swCue1);
  clock->advance(100ms);
  EXPECT_LT(level(2), 1.0);
}

TEST_F(ConsoleTest, ModesFourToSixOpenTheirDevicesAndTheFadersChangeNothing) {
  // The track and group are written once, since Configure in the loop rewrites only the general
  // keys.
  const std::string track = Track("sq.wav", SquareTrack(4 * kSecondFrames, 20000));
  Group({track});
  for (int mode : {4, 5, 6}) {
    SCOPED_TRACE(mode);
    Configure(mode, 1, 2);
    TfrmMain& m = Start();
    EXPECT_FALSE(m.pnlMixer->isVisibleTo(&m));
    // Only mode 5 opens the second device; modes 4 and 6 play through device 1.
    EXPECT_EQ(Output(2) != nullptr, mode == 5);
    LoadFromCase(m, 1);
    ASSERT_TRUE(RunUntil([&] { return (m.PlayerB->State() & stStopped) != 0; }, 500ms));
    Play(*m.PlayerB);
    // Deck B is heard on device 2 in mode 5 and on device 1 otherwise.
    const int device = mode == 5 ? 2 : 1;
    clock->advance(300ms);
    auto level = [&] {
      const size_t at = Output(device)->captured().size() / 2;
      clock->advance(200ms);
      const auto& c = Output(device)->captured();
      double sum = 0;  // both channels: mode 6 puts deck B on the right only
      for (size_t i = at; i < at + 8000; ++i) sum += std::abs(c[2 * i]) + std::abs(c[2 * i + 1]);
      return sum / 8000;
    };
    const double before = level();
    EXPECT_GT(before, 2000);  // (the devices' own master gains stay as they were)
    // Fader, crossfader and main wheel all moved to their extremes; the level may move by at most
    // 1, so the mixer controls have no effect in these modes.
    m.sliderMixPlayerB->SetPosition(7000);
    m.sliderCross->SetPosition(-100);
    m.MainVolume->SetValue(0);
    clock->advance(100ms);
    EXPECT_NEAR(level(), before, 1.0);
    // The console is freed before the next mode starts a new one.
    frm.reset();
  }
}

TEST_F(ConsoleTest, EachWorkModeSetsUpTheMixerControls) {
  struct Want {
    int mode;
    int mainMin, mainMax, balMin, mainBal, monBal;
    bool balEnabled, mixerShown;
  } table[] = {
      {1, 70, 100, -2500, 0, 0, true, true},         {2, 0, 65535, -100, 0, 0, true, true},
      {3, 70, 100, -2500, -2500, 2500, false, true}, {4, 0, 65535, -100, 0, 0, true, false},
      {5, 0, 65535, -100, 0, 0, true, false},        {6, 0, 65535, -100, 0, 0, true, false},
  };
  for (const Want& w : table) {
    SCOPED_TRACE(w.mode);
    Configure(w.mode);
    TfrmMain& m = Start();
    EXPECT_EQ(m.MainVolume->Min(), w.mainMin);
    EXPECT_EQ(m.MainVolume->Max(), w.mainMax);
    EXPECT_EQ(m.sliderMainBal->Min(), w.balMin);
    EXPECT_EQ(m.sliderMainBal->Position(), w.mainBal);
    EXPECT_EQ(m.sliderMonBal->Position(), w.monBal);
    EXPECT_EQ(m.sliderMonBal->isEnabled(), w.balEnabled);
    EXPECT_EQ(m.btnRsMainBal->isEnabled(), w.balEnabled);
    EXPECT_EQ(m.pnlMixer->isVisibleTo(&m), w.mixerShown);
    EXPECT_EQ(m.sliderMixPlayerA->Position(), 7000);
    // The main wheel starts in the middle of its range: 70 + 30 * 0.5 = 85 in mode 1, and 65535 *
    // 0.5 = 32767.5 rounded by Nearest in mode 2.
    EXPECT_EQ(m.MainVolume->Value(), Nearest(w.mainMin + (w.mainMax - w.mainMin) * 0.5));
    EXPECT_TRUE(m.PlayerA->btnOpen->isEnabled());
    EXPECT_TRUE(m.PlayerB->btnCue->isEnabled());
    EXPECT_EQ(m.PlayerA->Stream()->SearchNorm, 50);
    frm.reset();
  }
}

TEST_F(ConsoleTest, UnconfiguredStartAsksAndOkLandsInConfigurationMode) {
  // The answer is queued before Start, because the question is asked while the console is created.
  dialogs.answers.push_back(QMessageBox::Ok);
  TfrmMain& m = Start();
  ASSERT_EQ(dialogs.Texts("ask").size(), 1u);
  EXPECT_EQ(dialogs.Texts("ask")[0],
            "Before using Vinyra, you must configure it, click OK to proceed, cancel to abort.");
  EXPECT_FALSE(m.Terminated());
  ASSERT_NE(m.frmCfg, nullptr);
  // The configuration panel is placed inside the main window, and no sound device is created while
  // it is open.
  EXPECT_TRUE(m.btnCfg->Down());
  EXPECT_EQ(m.frmCfg->pnlCfg->parentWidget(), &m);
  EXPECT_FALSE(m.btnStby->isEnabled());
  EXPECT_EQ(m.SoundDev1, nullptr);
}

TEST_F(ConsoleTest, UnconfiguredStartCancelEndsTheProgram) {
  dialogs.answers.push_back(QMessageBox::Cancel);
  TfrmMain& m = Start();
  EXPECT_TRUE(m.Terminated());
  EXPECT_EQ(m.frmCfg, nullptr);
  // On cancel the window stays at the top bar's height.
  EXPECT_EQ(m.height(), TfrmMain::kTopHeight);
}

TEST_F(ConsoleTest, StartupFailureShowsTheErrorAndEntersConfigurationMode) {
  Configure(1);
  // Device creation is made to fail, so starting takes the error path.
  audio::SoundSystem::instance().injectFault(audio::Fault::CreateDevice, audio::DSERR_NODRIVER);
  TfrmMain& m = Start();
  const auto told = dialogs.Texts("tell");
  ASSERT_EQ(told.size(), 1u);
  // The message names the error type and message, and ends by saying configuration mode follows.
  EXPECT_TRUE(told[0].startsWith("Can not start program.\nError type:EVXMMedia\nError message:"))
      << told[0].toStdString();
  EXPECT_TRUE(told[0].endsWith("\nProgram entering cfg mode."));
  EXPECT_TRUE(m.StartupFailed());
  ASSERT_NE(m.frmCfg, nullptr);
  EXPECT_TRUE(m.btnCfg->Down());
}

TEST_F(ConsoleTest, ConfigurationRefusedWhileADeckIsPausedAndLeavingRebuildsTheAudio) {
  // Main and monitor both on device 1.
  Configure(1, 1, 1);
  Group({Track("a.wav", IndexTrack(3 * kSecondFrames))});
  TfrmMain& m = Start();
  LoadFromCase(m, 0);
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerA->State() & stStopped) != 0; }, 500ms));
  Play(*m.PlayerA);
  clock->advance(200ms);
  // The second press pauses the deck, and a paused deck blocks configuration just as a playing one
  // does.
  Play(*m.PlayerA);  // pause
  ASSERT_TRUE(m.PlayerA->State() & stPaused);
  m.btnCfg->SetDown(true);
  m.btnMixCtrlClick(m.btnCfg);
  EXPECT_EQ(m.MessageShown(), "You must stop both players before entering configuration.");
  // The refused button springs back up.
  EXPECT_FALSE(m.btnCfg->Down());
  EXPECT_EQ(m.frmCfg, nullptr);
  ASSERT_NE(m.SoundDev1, nullptr);

  // The cue button brings the deck out of pause, which allows configuration.
  m.PlayerA->btnControlClick(m.PlayerA->btnCue);
  ASSERT_TRUE(RunUntil([&] { return !(m.PlayerA->State() & stPaused); }, 500ms));
  m.btnCfg->SetDown(true);
  m.btnMixCtrlClick(m.btnCfg);
  ASSERT_NE(m.frmCfg, nullptr);
  // Entering configuration frees the sound device, the preview player and the deck streams, and
  // detaches the key hook, so the devices can be changed.
  EXPECT_EQ(m.SoundDev1, nullptr);
  EXPECT_EQ(m.CasePlayer, nullptr);
  EXPECT_EQ(m.PlayerA->Stream(), nullptr);
  EXPECT_FALSE(m.KeyHookAttached());

  m.btnCfg->SetDown(false);
  m.btnMixCtrlClick(m.btnCfg);
  // Leaving configuration does not ask the startup question again.
  EXPECT_EQ(dialogs.Texts("ask").size(), 0u);
  ASSERT_EQ(m.frmCfg, nullptr);
  ASSERT_NE(m.SoundDev1, nullptr);
  ASSERT_NE(m.PlayerA->Stream(), nullptr);
  EXPECT_TRUE(m.KeyHookAttached());
  EXPECT_TRUE(m.btnStby->isEnabled());
  // Half the maximum, limited to the range: both wheels at their minimum in mode 1.
  EXPECT_EQ(m.MainVolume->Value(), 70);
  EXPECT_EQ(m.MonitorVolume->Value(), 7000);
}

TEST_F(ConsoleTest, MessagesQueueAndShowOneSecondEachWithoutBlocking) {
  Configure(4);
  TfrmMain& m = Start();
  m.FlashMessage("first");
  m.FlashMessage("second");
  EXPECT_EQ(m.MessageShown(), "first");
  // The count includes the message on show, so two are waiting with the first displayed.
  EXPECT_EQ(m.MessagesWaiting(), 2u);
  // A message holds for one second: still shown at 990 ms, replaced by 1010 ms.
  clock->advance(990ms);
  EXPECT_EQ(m.MessageShown(), "first");
  clock->advance(20ms);
  EXPECT_EQ(m.MessageShown(), "second");
  clock->advance(1000ms);
  // With the queue empty the line clears.
  EXPECT_EQ(m.MessageShown(), "");
  EXPECT_EQ(m.MessagesWaiting(), 0u);
  m.FlashMessage("third");
  // A new message on an empty queue shows at once, with no wait for a tick.
  EXPECT_EQ(m.MessageShown(), "third");
}

TEST_F(ConsoleTest, ClockShowsTheTimeEverySecondWithTheTwelveHourSetting) {
  Configure(4);
  TfrmMain& m = Start();
  // The time source is replaced, so the clock shows a fixed 13:05.
  m.CurrentTime = [] { return QTime(13, 5, 0); };
  clock->advance(1000ms);
  EXPECT_EQ(m.ledClkHour->Value(), 13);
  EXPECT_EQ(m.ledClkMin->Value(), 5);
  const bool colon = m.ledClkColon->Lit();
  // The twelve-hour setting is read on each tick, so the next second shows 1 without a restart.
  settings->WriteBool(kGeneral, k12HourClock, true);
  clock->advance(1000ms);
  EXPECT_EQ(m.ledClkHour->Value(), 1);
  // The colon changes state every second.
  EXPECT_NE(m.ledClkColon->Lit(), colon);
}

TEST_F(ConsoleTest, StandbyAndModuleOrdersGiveTheWindowsHeights) {
  const int top = TfrmMain::kTopHeight;
  for (int screen : {720, 1080}) {
    for (int mode : {1, 4}) {
      // Two screens, two modes and seven orders make 28 starts, each freed at the end.
      for (int order = 0; order <= 6; ++order) {
        SCOPED_TRACE(testing::Message() << screen << " " << mode << " " << order);
        Configure(mode);
        settings->WriteInteger(kGeneral, kModuleOrder, order);
        TfrmMain& m = Start({}, screen);
        // With the Record case the window takes the screen's height; the decks alone keep
        // theirs. Either way the modules fill it to the bottom bar's end.
        if (order != 6) {
          EXPECT_EQ(m.height(), screen);
        }
        EXPECT_LE(m.height(), screen);
        const int want = m.height();
        EXPECT_EQ(m.pnlBottom->geometry().bottom() + 1, want);
        EXPECT_EQ(m.pnlRecordcase->isVisibleTo(&m), order != 6);
        // The mixer shows only in mode 1, and never with order 6, where the Record case is absent
        // as well.
        EXPECT_EQ(m.pnlMixer->isVisibleTo(&m), order != 6 && mode == 1);
        if (order == 2) {
          // Order 2 puts the mixer above the decks.
          EXPECT_LT(m.pnlMixer->y(), m.PlayerA->y());
        }
        if (order == 4) {
          // Order 4 puts the Record case above the decks.
          EXPECT_LT(m.pnlRecordcase->y(), m.PlayerA->y());
        }
        m.btnStby->SetDown(true);
        m.btnMixCtrlClick(m.btnStby);
        // Standby shrinks the window to the top bar; leaving standby gives back the height it had
        // before.
        EXPECT_EQ(m.height(), top);
        EXPECT_TRUE(m.ledStby->Lit());
        m.btnStby->SetDown(false);
        m.btnMixCtrlClick(m.btnStby);
        EXPECT_EQ(m.height(), want);
        frm.reset();
      }
    }
  }
}

// Every module inside the window, none over another, the controls at their own size.
void ExpectModulesFit(TfrmMain& m) {
  const QRect window = m.rect();
  std::vector<QWidget*> modules = {m.pnlTop,   m.PlayerA.get(), m.PlayerB.get(),
                                   m.pnlMixer, m.pnlRecordcase, m.pnlBottom};
  // Each pair of modules is checked once for overlap, k running after i.
  for (size_t i = 0; i < modules.size(); ++i) {
    SCOPED_TRACE(modules[i]->objectName().toStdString() + " " + std::to_string(i));
    EXPECT_TRUE(modules[i]->isVisibleTo(&m));
    EXPECT_TRUE(window.contains(modules[i]->geometry())) << modules[i]->geometry().y();
    for (size_t k = i + 1; k < modules.size(); ++k)
      EXPECT_FALSE(modules[i]->geometry().intersects(modules[k]->geometry())) << k;
  }
  // These widgets are children of the Record case panel, so their geometry is compared with its
  // own rect.
  for (QWidget* inCase : std::initializer_list<QWidget*>{m.recordCase, m.pnlCasePlayer, m.pnlAuto})
    EXPECT_TRUE(m.pnlRecordcase->rect().contains(inCase->geometry()))
        << inCase->objectName().toStdString();
  EXPECT_FALSE(m.recordCase->geometry().intersects(m.pnlCasePlayer->geometry()));
  EXPECT_FALSE(m.pnlAuto->geometry().intersects(m.pnlCasePlayer->geometry()));
  EXPECT_GE(m.pnlRecordcase->height(), TfrmMain::kCaseMinHeight);
  // The effect units beside the lists, in the Record case's row.
  EXPECT_TRUE(m.pnlFx->isVisibleTo(&m));
  EXPECT_TRUE(m.pnlRecordcase->rect().contains(m.pnlFx->geometry()));
  EXPECT_FALSE(m.pnlFx->geometry().intersects(m.recordCase->geometry()));
  EXPECT_FALSE(m.pnlFx->geometry().intersects(m.pnlCasePlayer->geometry()));
  for (TfrmPlayer* d : {m.PlayerA.get(), m.PlayerB.get()}) {
    EXPECT_GE(d->wfView->height(), TfrmMain::kMinViewHeight);
    EXPECT_EQ(d->btnCue->size(), QSize(70, 54));
    // The key lock button's top-left corner, mapped into the deck's coordinates, must lie inside
    // the deck.
    EXPECT_TRUE(d->rect().contains(d->btnKeyLock->mapTo(d, QPoint(0, 0))));
  }
}

TEST_F(ConsoleTest, TheConsoleFitsSmallScreensAndGrowsOnLargeOnes) {
  Configure(1);
  struct Screen {
    int width, height;
  };
  // The view and case heights of the previous screen, so each larger screen must give at least as
  // much.
  int lastView = 0, lastCase = 0;
  for (Screen s : {Screen{1280, 720}, Screen{1366, 768}, Screen{1920, 1080}, Screen{2560, 1440}}) {
    SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
    TfrmMain& m = Start({}, s.height, s.width);
    EXPECT_EQ(m.size(), QSize(s.width, s.height));
    ExpectModulesFit(m);
    // The two decks split the width between them with nothing left over.
    EXPECT_EQ(m.PlayerA->width() + m.PlayerB->width(), s.width);
    // The room goes to the waveforms and the lists, both growing with the screen.
    EXPECT_GE(m.PlayerA->wfView->height(), lastView);
    EXPECT_GT(m.pnlRecordcase->height(), lastCase);
    // The waveform view spans the deck less 16 pixels.
    EXPECT_EQ(m.PlayerA->wfView->width(), m.PlayerA->width() - 16);
    lastView = m.PlayerA->wfView->height();
    lastCase = m.pnlRecordcase->height();
    frm.reset();
  }
  // At the largest screen the waveform height has reached its cap.
  EXPECT_EQ(lastView, TfrmMain::kMaxViewHeight);

  // Resized by the DJ, smaller than the screen, and back; the size is remembered.
  TfrmMain& m = Start({}, 1080, 1920);
  m.show();  // a hidden window is laid out for its size only when shown
  // The exit button's distance from the right edge, which must stay the same when the window is
  // resized.
  const int exitFromRight = m.width() - m.btnExit->x();
  m.resize(1400, 760);
  EXPECT_EQ(m.size(), QSize(1400, 760));
  ExpectModulesFit(m);
  EXPECT_EQ(m.width() - m.btnExit->x(), exitFromRight);
  m.resize(900, 400);  // below the least: held at it
  EXPECT_EQ(m.width(), TfrmMain::kMinWidth);
  ExpectModulesFit(m);
  m.resize(1400, 760);
  m.move(20, 30);
  // Closing asks first; Yes lets it close and save the geometry.
  dialogs.answers.push_back(QMessageBox::Yes);
  ASSERT_TRUE(m.FormClose());
  frm.reset();
  // Position and size in the saved text, as x, y, width, height, then a last field.
  EXPECT_EQ(settings->ReadString(kGeneral, kWindowGeometry, ""), "20,30,1400,760,0");
  TfrmMain& again = Start({}, 1080, 1920);
  EXPECT_EQ(again.size(), QSize(1400, 760));
  EXPECT_EQ(again.pos(), QPoint(20, 30));
  frm.reset();
  // A damaged value keeps the screen's room.
  settings->WriteString(kGeneral, kWindowGeometry, "20,30,wide,760,0");
  EXPECT_EQ(Start({}, 1080, 1920).size(), QSize(1920, 1080));
}

TEST_F(ConsoleTest, PreviewPlaysTheMarkedEntryAndRefusesWhatItCannot) {
  Configure(1);
  const std::string a = Track("a.wav", IndexTrack(3 * kSecondFrames));
  // The second entry names a file that is never written, to test the refusal.
  Group({a, dir.file("missing.wav")});
  TfrmMain& m = Start();
  // The status captions end with a space, except the load failure.
  EXPECT_EQ(m.pnlCaseStatus->Caption(), "CLOSED ");
  m.btnMixCtrlClick(m.btnCasePlay);
  EXPECT_EQ(m.MessageShown(), "No track marked in record case.");

  m.recordCase->nbGroups->SelectFirst();
  m.btnMixCtrlClick(m.btnCasePlay);
  ASSERT_TRUE(RunUntil([&] { return (m.CasePlayer->GetState() & stPlaying) != 0; }, 500ms));
  EXPECT_EQ(m.pnlCaseStatus->Caption(), "PLAYING ");
  EXPECT_FALSE(m.btnCasePlay->isEnabled());
  EXPECT_TRUE(m.btnCaseStop->isEnabled());
  clock->advance(500ms);
  EXPECT_GT(m.ledCaseProgress->Position(), 0);
  // Holding the right button on forward seeks fast until release.
  m.btnMixCtrlMouseDown(m.btnCaseFwd, MouseButton::Right, {}, 0, 0);
  EXPECT_TRUE(m.btnCaseFwd->Down());
  EXPECT_TRUE(m.pnlCaseStatus->Caption().contains("SEEKFASTFWD"));
  m.btnMixCtrlMouseUp(m.btnCaseFwd, MouseButton::Right, {}, 0, 0);
  EXPECT_FALSE(m.btnCaseFwd->Down());
  m.btnMixCtrlClick(m.btnCaseStop);
  ASSERT_TRUE(RunUntil([&] { return (m.CasePlayer->GetState() & stStopped) != 0; }, 500ms));
  EXPECT_EQ(m.pnlCaseStatus->Caption(), "STOPPED ");
  EXPECT_EQ(m.ledCaseProgress->Position(), 0);

  // Moves to the missing file's entry.
  m.recordCase->nbGroups->MoveSelection(1);
  m.btnMixCtrlClick(m.btnCasePlay);
  EXPECT_EQ(m.pnlCaseStatus->Caption(), "CAN NOT LOAD");
}

TEST_F(ConsoleTest, PreviewIsHeardAtTheMonitorVolume) {
  Configure(1);
  Group({Track("sq.wav", SquareTrack(4 * kSecondFrames, 20000))});
  TfrmMain& m = Start();
  m.recordCase->nbGroups->SelectFirst();
  m.btnMixCtrlClick(m.btnCasePlay);
  ASSERT_TRUE(RunUntil([&] { return (m.CasePlayer->GetState() & stPlaying) != 0; }, 500ms));
  clock->advance(300ms);
  auto level = [&] {
    const size_t at = Output(1)->captured().size() / 2;
    clock->advance(200ms);
    return Level(Output(1)->captured(), at, at + 8000);
  };
  // 8500 is the middle of the monitor wheel in mode 1.
  const double want = 20000 * Gain(VolumeCurve(8500));  // the monitor wheel's middle
  EXPECT_NEAR(level(), want, 0.02 * want);
  m.MonitorVolume->SetValue(10000);  // the wheel reaches the preview while it plays
  clock->advance(100ms);
  // At 10000 the curve gives no attenuation, so the full 20000 is heard.
  EXPECT_NEAR(level(), 20000, 400);
}

TEST_F(ConsoleTest, PreviewCommandsWaitForTheStreamsLockInsteadOfBlocking) {
  Configure(1);
  Group({Track("a.wav", IndexTrack(3 * kSecondFrames))});
  TfrmMain& m = Start();
  m.recordCase->nbGroups->SelectFirst();
  m.btnMixCtrlClick(m.btnCasePlay);
  ASSERT_TRUE(RunUntil([&] { return (m.CasePlayer->GetState() & stPlaying) != 0; }, 500ms));
  // Another thread (as the fill thread at a track's end) holds the lock for a while.
  std::atomic<bool> held{false}, release{false};
  // This thread holds the preview player's lock and spins until released, keeping it busy the way
  // the fill thread would.
  std::thread holder([&] {
    std::lock_guard lock(m.CasePlayer->Lock);
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  m.btnMixCtrlClick(m.btnCaseStop);
  // The stop is queued rather than run, and the player keeps playing meanwhile.
  EXPECT_EQ(m.CaseCommandsWaiting(), 1u);
  EXPECT_TRUE(m.CasePlayer->GetState() & stPlaying);
  release = true;
  holder.join();
  // qWaitFor runs the Qt event loop, which lets the queued command retry once the lock is free.
  EXPECT_TRUE(QTest::qWaitFor([&] { return m.CaseCommandsWaiting() == 0; }));
  EXPECT_TRUE(m.CasePlayer->GetState() & stStopped);
}

TEST_F(ConsoleTest, PreviewRefusedWhileBothDecksPlay) {
  Configure(1);
  const std::string a = Track("a.wav", IndexTrack(3 * kSecondFrames));
  const std::string b = Track("b.wav", IndexTrack(3 * kSecondFrames));
  Group({a});
  // Command-line tracks load into deck A and deck B in order.
  TfrmMain& m = Start({QString::fromStdString(a), QString::fromStdString(b)});
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerB->State() & stStopped) != 0; }, 500ms));
  Play(*m.PlayerA);
  Play(*m.PlayerB);
  ASSERT_TRUE(m.PlayerB->State() & stPlaying);
  m.recordCase->nbGroups->SelectFirst();
  m.btnMixCtrlClick(m.btnCasePlay);
  EXPECT_EQ(m.MessageShown(), "Both A && B player is playing, you must stop one of them.");
  // The preview player stays closed: nothing was loaded.
  EXPECT_TRUE(m.CasePlayer->GetState() & stClosed);
}

TEST_F(ConsoleTest, ASecondInstanceEndsAtOnceWithoutAWindow) {
  Configure(4);
  Start();
  // The same options give the same lock folder, so this console sees the first one running.
  TfrmMain second(Options());
  EXPECT_FALSE(second.FormCreate());
  EXPECT_TRUE(second.Terminated());
  // The refused console stays a tiny hidden window off screen and builds none of its widgets.
  EXPECT_EQ(second.size(), QSize(5, 5));
  EXPECT_EQ(second.pos(), QPoint(-10, -10));
  EXPECT_FALSE(second.isVisible());
  EXPECT_EQ(second.PlayerA, nullptr);
  EXPECT_EQ(second.pnlTop, nullptr);
  // Once the first has gone, the next start runs.
  frm.reset();
  // Once the first console is destroyed, a new start succeeds.
  TfrmMain third(Options());
  EXPECT_TRUE(third.FormCreate());
}

TEST_F(ConsoleTest, ClosingAsksThenTearsDownAndRestoresTheSystemVolumes) {
  Configure(1);
  const std::string a = Track("a.wav", IndexTrack(3 * kSecondFrames));
  const std::string b = Track("b.wav", IndexTrack(3 * kSecondFrames));
  TfrmMain& m = Start({QString::fromStdString(a), QString::fromStdString(b)});
  ASSERT_TRUE(RunUntil([&] { return (m.PlayerB->State() & stStopped) != 0; }, 500ms));
  EXPECT_TRUE(m.PlayerA->State() & stStopped);  // both loaded from the command line
  Play(*m.PlayerA);
  Play(*m.PlayerB);
  clock->advance(300ms);
  // Answering No keeps everything running and the key hook in place.
  dialogs.answers.push_back(QMessageBox::No);
  EXPECT_FALSE(m.FormClose());
  EXPECT_TRUE(m.KeyHookAttached());
  EXPECT_TRUE(m.PlayerA->State() & stPlaying);
  dialogs.answers.push_back(QMessageBox::Yes);
  // The exit button asks the same question as closing the window.
  m.btnMixCtrlClick(m.btnExit);
  EXPECT_TRUE(m.Closed());
  EXPECT_EQ(dialogs.Texts("ask").back(), "Exit Vinyra Dj Player ?");
  EXPECT_EQ(m.PlayerA, nullptr);
  EXPECT_EQ(m.SoundDev1, nullptr);
  // The system master volume returns to the value it had before the console started.
  EXPECT_EQ(audio::SoundSystem::instance().masterVolume(audio::ManualBackend::idOf(1)),
            kSystemVolume1);
}

TEST_F(ConsoleTest, CloseRefusedWithoutAQuestionWhileAStreamEndsItsTrack) {
  Configure(4);
  TfrmMain& m = Start();
  // A stream finishing its track blocks closing, and no question is shown.
  m.PlayerB->Stream()->InSync = true;
  EXPECT_FALSE(m.FormClose());
  EXPECT_TRUE(dialogs.Texts("ask").empty());
  m.PlayerB->Stream()->InSync = false;
  dialogs.answers.push_back(QMessageBox::Yes);
  EXPECT_TRUE(m.FormClose());
}

TEST_F(ConsoleTest, CaseButtonsMoveALineOnAClickAndAPageWithTheRightButton) {
  Configure(4);
  std::vector<std::string> tracks;
  // Only the entries are listed; these files are never written, since nothing is loaded.
  for (int i = 0; i < 30; ++i)
    tracks.push_back(dir.file("Artist - T" + std::to_string(i) + ".wav"));
  Group(tracks);
  TfrmMain& m = Start();
  m.show();
  auto* nb = m.recordCase->nbGroups;
  nb->SelectFirst();
  m.recordCase->btnCaseCtrlClick(11);  // what a left click on btnCaseDn runs
  // One line down from the first entry gives index 2.
  EXPECT_EQ(nb->SelectedIndex(), 2);
  m.btnMixCtrlMouseDown(m.recordCase->btnCaseDn, MouseButton::Right, {}, 0, 0);
  EXPECT_TRUE(m.recordCase->btnCaseDn->Down());
  const int page = nb->SelectedIndex() - 2;  // the rows the list shows at once
  EXPECT_GT(page, 1);
  m.btnMixCtrlMouseUp(m.recordCase->btnCaseDn, MouseButton::Right, {}, 0, 0);
  EXPECT_FALSE(m.recordCase->btnCaseDn->Down());
  // The right button on the up arrow moves a full page back, to index 2.
  m.btnMixCtrlMouseDown(m.recordCase->btnCaseUp, MouseButton::Right, {}, 0, 0);
  EXPECT_EQ(nb->SelectedIndex(), 2);
  m.btnMixCtrlMouseUp(m.recordCase->btnCaseUp, MouseButton::Right, {}, 0, 0);
  // The console's Tags for the Record case reach it: the Wait list page and back.
  m.recordCase->btnWaitList->SetDown(true);
  m.btnMixCtrlClick(m.recordCase->btnWaitList);
  EXPECT_EQ(m.recordCase->nbRecCase->currentWidget(), m.recordCase->pgWList);
  EXPECT_TRUE(m.WaitListDown());
}

// A line dragged from a sub-group page or the Wait list onto a deck loads that line, as the
// right button on the deck's load button does.
TEST_F(ConsoleTest, LinesDraggedFromTheListsOntoADeckLoadThem) {
  Configure(1);
  Group({Track("Kim - Rain.wav", IndexTrack(kSecondFrames))});
  const std::string snow = Track("Kim - Snow.wav", IndexTrack(kSecondFrames));
  TfrmMain& m = Start();
  // Qt hands a drop to the widget that accepted the drag's entry.
  const auto dropOn = [](TfrmPlayer& deck, QMimeData* data) {
    const std::unique_ptr<QMimeData> owned(data);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, owned.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(deck.lblTrackname, &enter);
    // Qt delivers a drop only to a widget that accepted the enter event, so a refusal ends the
    // attempt.
    if (!enter.isAccepted()) return false;
    QDropEvent e(QPointF(5, 5), Qt::CopyAction, owned.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(deck.lblTrackname, &e);
    return e.isAccepted();
  };
  const auto loaded = [&](TfrmPlayer& deck) {
    return RunUntil([&] { return (deck.State() & stStopped) != 0; }, 500ms);
  };

  // The drag helper on the sub-group page, which builds the drag's data.
  auto* page = m.recordCase->nbGroups->CurrentList()->findChild<EntryDrag*>();
  ASSERT_NE(page, nullptr) << "sub-group pages start drags";
  m.recordCase->nbGroups->SelectFirst();
  ASSERT_TRUE(dropOn(*m.PlayerA, page->MakeMimeData()));
  ASSERT_TRUE(loaded(*m.PlayerA));
  EXPECT_EQ(m.PlayerA->lblTrackname->Caption(), QStringLiteral("Rain"));

  auto* find = m.recordCase->lbFind->findChild<EntryDrag*>();
  ASSERT_NE(find, nullptr) << "find results start drags";
  const std::unique_ptr<QMimeData> fromFind(find->MakeMimeData());
  // The drag carries the name of the list it came from, here "case".
  EXPECT_EQ(fromFind->data(QString::fromLatin1(TfrmPlayer::kListMime)), QByteArray("case"));

  // The Wait list keeps its own reordering drag; the same drag also carries the entry.
  QListWidget* wait = m.recordCase->lbWaitlist;
  // A Wait list line in the list's own text form, holding the track's full path.
  wait->addItem(QString::fromStdString("120.00;Kim;Snow||" + snow + "|||00000001"));
  m.recordCase->btnWaitList->SetDown(true);
  m.btnMixCtrlClick(m.recordCase->btnWaitList);
  wait->setCurrentRow(0);
  // This is the data the list's own reordering drag produces, checked here to also carry the
  // entry.
  QMimeData* fromWait = wait->model()->mimeData({wait->model()->index(0, 0)});
  ASSERT_NE(fromWait, nullptr);
  EXPECT_EQ(fromWait->data(QString::fromLatin1(TfrmPlayer::kListMime)), QByteArray("waitlist"));
  ASSERT_TRUE(dropOn(*m.PlayerB, fromWait));
  ASSERT_TRUE(loaded(*m.PlayerB));
  EXPECT_EQ(m.PlayerB->lblTrackname->Caption(), QStringLiteral("Snow"));
}

TEST_F(ConsoleTest, TheNamePlatesDragTheWindow) {
  Configure(4);
  TfrmMain& m = Start();
  m.show();
  const QPoint start = m.pos();
  // Pressed at (10, 10) and moved to (40, 30), a shift of (30, 20) that the window must follow.
  QTest::mousePress(m.Image3, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  QMouseEvent move(QEvent::MouseMove, QPointF(10, 10),
                   QPointF(m.Image3->mapToGlobal(QPoint(40, 30))), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(m.Image3, &move);
  QTest::mouseRelease(m.Image3, Qt::LeftButton, Qt::NoModifier, QPoint(40, 30));
  EXPECT_EQ(m.pos(), start + QPoint(30, 20));
}

TEST_F(ConsoleTest, ComingLaterButtonsSaySo) {
  Configure(4);
  TfrmMain& m = Start();
  // The lamp is lit first so the test can see the press put it out.
  m.ledPilot->SetLit(true);
  m.btnShfl->SetDown(true);
  m.btnMixCtrlClick(m.btnShfl);
  EXPECT_FALSE(m.btnShfl->Down());
  EXPECT_FALSE(m.ledPilot->Lit());
  m.ledAuplay->SetLit(true);
  m.btnAuplay->SetDown(true);
  m.btnMixCtrlClick(m.btnAuplay);
  EXPECT_FALSE(m.ledAuplay->Lit());
  EXPECT_EQ(dialogs.Texts("tell"),
            (std::vector<QString>{"Diabled, comming later", "Diabled, comming later"}));
  // The info button tells the program's name.
  m.btnMixCtrlClick(m.btnInfo);
  EXPECT_TRUE(dialogs.Texts("tell").back().contains("Vinyra Dj Player"));
}

TEST_F(ConsoleTest, WritesThePictureOfTheConsole) {
  Configure(1);
  // Deck A's track has a beat and a key for the analysis to show.
  BeatTrack beat;
  beat.seconds = 40;
  // The mono beat track is scaled to 30000 and copied to both channels.
  const std::vector<float> mono = RenderBeatTrack(beat);
  std::vector<int16_t> pcm(mono.size() * 2);
  for (size_t i = 0; i < mono.size(); ++i)
    pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(std::lround(mono[i] * 30000));
  const std::string a = Track("Aurora Drive - Northern Lights.wav", pcm);
  {
    // Cue memories to see on the waveform: 3 and 4 a loop of four beats, 5 the break.
    TVXMP3Info info;
    info.Load(a);
    const std::pair<int, double> cues[] = {{3, 2.5}, {4, 4.5}, {5, 8.0}};
    for (const auto& [n, seconds] : cues)
      info.SetStageValue(n, ifStagePos, static_cast<int>(seconds * 44100) * 4);
    info.SetStageName(3, ifStageName, "{LB}");
    info.SetStageName(4, ifStageName, "{LE}");
    info.SetStageName(5, ifStageName, "Break");
    // The cues are saved into the file before the console starts, so loading reads them.
    ASSERT_TRUE(info.Save());
  }
  const std::string b = Track("Kim Vale - Harbour.wav", IndexTrack(30 * kSecondFrames));
  Group({a, b});
  // A laptop's screen (the README's picture) and a large one.
  struct Picture {
    int width, height;
    const char* file;
  };
  for (const Picture& picture :
       {Picture{1280, 720, "console.png"}, Picture{1920, 1080, "console-1920x1080.png"}}) {
    SCOPED_TRACE(picture.file);
    TfrmMain& m = Start({QString::fromStdString(a), QString::fromStdString(b)}, picture.height,
                        picture.width);
    ASSERT_TRUE(RunUntil([&] { return (m.PlayerB->State() & stStopped) != 0; }, 500ms));
    // Analysis may run long, so this waits up to 120 s of real time while processing events.
    ASSERT_TRUE(vx::ProcessMessagesUntil(
        [&] { return !m.PlayerA->AnalysisRunning() && !m.PlayerB->AnalysisRunning(); }, 120s));
    EXPECT_EQ(m.PlayerA->lblAnalysis->Caption(), QStringLiteral("8A  A minor"));
    // The analysed loudness levels the track through its strip (auto-gain is on by default).
    ASSERT_TRUE(m.PlayerA->Analysis().has_value());
    const double gain = m.PlayerA->Analysis()->loudness.gainDb;
    EXPECT_TRUE(m.Strip[0].AutoGain->text().startsWith(QStringLiteral("AUTO ")));
    // The strip's gain is the analysed loudness gain plus the gain knob, read in tenths of a dB.
    EXPECT_NEAR(m.PlayerA->Stream()->Strip->gainDb(), gain + m.Strip[0].Gain->Value() / 10.0, 0.01);
    // The mixer is set to a mid-mix state so the picture shows the faders, cue, EQ, filter and
    // kill in use.
    m.sliderMixPlayerA->SetPosition(9400);
    m.sliderMixPlayerB->SetPosition(8200);
    m.sliderCross->SetPosition(-30);
    m.swCue2->SetDown(true);
    m.btnMixCtrlClick(m.swCue2);
    m.Strip[0].Eq[0]->SetValue(-35);
    m.Strip[0].Filter->SetValue(20);
    m.SetDeckAutoGain(0, -2.5);
    m.ToggleKill(1, 2);
    m.recordCase->nbGroups->SelectFirst();
    Play(*m.PlayerA);
    // A fixed time so the clock in the picture does not vary between runs.
    m.CurrentTime = [] { return QTime(21, 47, 0); };
    // The clock advances so meters, waveforms and the clock catch up before the grab.
    clock->advance(1500ms);
    m.FlashMessage("No track marked in record case.");
    m.show();
    const QImage image = m.grab().toImage();
    const QString file = QStringLiteral(VINYRA_SOURCE_DIR "/docs/") + picture.file;
    ASSERT_TRUE(image.save(file));
    // The saved file is read back to confirm it was written at the screen's size.
    EXPECT_EQ(QImage(file).size(), QSize(picture.width, picture.height));
    frm.reset();
  }
}

}  // namespace
}  // namespace vx::test
