// The gallery: one window with every display control in its main states, built the way the
// console windows will be built (panels, LED windows, one palette). It can animate what a
// playing console updates (two decks' meters and gauges every 50 ms, the clock every
// second), which is what the CPU measurement runs.
#pragma once

#include <QTimer>
#include <QWidget>
#include <array>
#include <vector>

#include "controls/buttons.h"
#include "controls/gauge.h"
#include "controls/jog_wheel.h"
#include "controls/led.h"
#include "controls/level_meter.h"
#include "controls/notebook.h"
#include "controls/oscilloscope.h"
#include "controls/panel.h"
#include "controls/slider.h"
#include "controls/spin_button.h"

namespace vx {

class GalleryWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDisplayTickMs = 50;
  static constexpr int kClockTickMs = 1000;

  explicit GalleryWindow(QWidget* parent = nullptr);

  // Starts the 50 ms display timer and the 1 s clock timer. With withTime the decks' time
  // digits run too (hundredths change on every tick), as on a playing deck.
  void StartAnimation(bool withTime = false);
  // One display tick: a new block of generated audio for every meter, the progress and
  // buffer gauges moved on. Public so that a test can drive it without timers.
  void DisplayTick();
  // One clock tick: the colon blinks, hour and minute follow the wall clock.
  void ClockTick();

  struct Deck {
    Panel* panel = nullptr;
    LedLabel* status = nullptr;
    LedLabel* bpm = nullptr;
    LedNumber* remainMin = nullptr;
    LedNumber* remainSec = nullptr;
    LedNumber* remainHund = nullptr;
    LedDigit* elapsedTens = nullptr;
    LedDigit* elapsedUnits = nullptr;
    LedNumber* elapsedSec = nullptr;
    LedNumber* elapsedHund = nullptr;
    LedGauge* progress = nullptr;
    LedGauge* buffer = nullptr;
    LevelMeter* left = nullptr;
    LevelMeter* right = nullptr;
    LevelMeter* mainLeft = nullptr;  // the console's pair for this deck
    LevelMeter* mainRight = nullptr;
    std::array<LedLamp*, 20> cueLamps{};
    BitmapSlider* pitch = nullptr;
    double sine = 0, cosine = 1;  // the test tone's oscillator
    int tick = 0;
  };
  const Deck& DeckAt(int i) const { return decks_[static_cast<size_t>(i)]; }

 private:
  void BuildTopBar();
  void BuildDeck(int index, int x, int y);
  void BuildMixer(int x, int y);
  void BuildDisplays(int x, int y);
  void BuildStates(int x, int y);
  void BuildScopes(int x, int y);
  void BuildRecordCase(int x, int y);
  void FeedDeck(Deck& d, int deckIndex);

  std::array<Deck, 2> decks_;
  LedNumber* clockHour_ = nullptr;
  LedDigit* clockColon_ = nullptr;
  LedNumber* clockMin_ = nullptr;
  std::vector<int16_t> block_;
  bool animateTime_ = false;
  QTimer displayTimer_;
  QTimer clockTimer_;
};

}  // namespace vx
