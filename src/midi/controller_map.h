// What a DJ controller's messages mean: a mapping from MIDI messages to the console's controls,
// kept as a readable text file per controller, and the decoding of the message kinds such
// controllers send for faders, knobs, pitch faders and jog wheels.
//   - absolute control changes, 7-bit, or 14-bit as an MSB (controller 0-31) and its LSB
//     (the same number + 32), for faders and knobs;
//   - pitch-bend messages (14-bit), sent by some pitch faders;
//   - relative control changes from jog wheels and endless encoders, as two's complement
//     (1 = +1, 127 = -1) or offset 64 (65 = +1, 63 = -1);
//   - notes, for buttons.
// And the other way, the controller's lamps: a note or a control change sent with one value
// while the lamp is lit and another while it is dark.
// The file: one binding per line, "CONTROL KIND CHANNEL NUMBER" (channel 1-16; the number is
// the controller or note, and is ignored for pitch bend), '#' starts a comment. Kinds: "cc",
// "cc14", "pitchbend", "rel2", "rel64", "note"; for lamps "lampnote" and "lampcc", whose line
// may end in the two values "... ON OFF" (127 and 0 when left out: controllers with coloured
// lamps take other values for other colours). Control names are the console's, as listed by
// its learn page (e.g. "DeckA.Pitch", "Mixer.Crossfader"); lamps have names of their own
// ("DeckA.Play"), which may equal a control's: a lamp is bound apart from the controls.
// UI-free: parsing and decoding run on whichever thread calls them (the console: the UI thread).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::midi {

enum class Kind {
  ControlChange,
  ControlChange14,
  PitchBend,
  RelativeTwos,
  RelativeOffset64,
  Note,
  LampNote,
  LampControlChange,
};
inline bool IsLamp(Kind kind) {
  return kind == Kind::LampNote || kind == Kind::LampControlChange;
}

std::string_view KindName(Kind kind);
std::optional<Kind> KindFromName(std::string_view name);

struct Binding {
  std::string control;
  Kind kind = Kind::ControlChange;
  uint8_t channel = 0;  // 0-15
  uint8_t number = 0;   // controller (the MSB's for 14-bit) or note; 0 for pitch bend
  uint8_t on = 127;     // lamps: the value sent while lit
  uint8_t off = 0;      // and while dark
  bool operator==(const Binding&) const = default;
};

// A decoded message for one control.
struct ControlEvent {
  std::string control;
  enum class Type { Absolute, Relative, Press, Release } type = Type::Absolute;
  double value = 0;  // Absolute: 0..1 over the message's resolution
  int steps = 0;     // Relative: signed ticks of a jog wheel or encoder
  bool operator==(const ControlEvent&) const = default;
};

class ControllerMap {
 public:
  // Reads a mapping file's text. Lines it cannot read are skipped, each with a message
  // ("line 3: unknown kind \"ccx\"") in `errors` when given; the rest still applies.
  static ControllerMap Parse(std::string_view text, std::vector<std::string>* errors = nullptr);
  std::string Serialise() const;
  // A binding's line without the control: "cc14 1 0", "lampnote 2 11 5 0".
  static std::string MessageText(const Binding& binding);

  const std::vector<Binding>& Bindings() const { return bindings_; }
  // Adds a binding; an earlier binding of the same control, or of the same message, goes (a
  // lamp replaces only lamps, a control only controls).
  void Bind(const Binding& binding);
  // Removes the control's binding, or the lamp's when `lamp`.
  void Unbind(std::string_view control, bool lamp = false);
  // The control's binding, or the lamp's when `lamp`.
  const Binding* Find(std::string_view control, bool lamp = false) const;

  // Decodes one message (status byte and two data bytes). Nothing when no binding wants it.
  // A 14-bit pair gives a value at each half: the MSB (its LSB cleared, as MIDI asks), then
  // with the LSB, so a controller that sends only MSBs still moves the control.
  std::optional<ControlEvent> Feed(uint8_t status, uint8_t data1, uint8_t data2);

  // Which binding a message would make, for learning a control from the message a controller
  // sends when it is touched: a note, a control change or a pitch bend. A control change
  // becomes a 14-bit MSB for `Fine`, relative for `Relative` (offset 64 when the value lies
  // near 64, where such wheels send their ticks, else two's complement), and a lamp answers
  // on the note or controller of the button it sits in.
  enum class LearnAs { Absolute, Fine, Relative, Lamp };
  static std::optional<Binding> Learn(std::string_view control, LearnAs as, uint8_t status,
                                      uint8_t data1, uint8_t data2);

  // The three bytes that set a lamp's binding lit or dark. A dark note lamp is a note-on with
  // the dark value, which for 0 is a note-off by MIDI's rule.
  static std::array<uint8_t, 3> LampMessage(const Binding& lamp, bool lit);

 private:
  const Binding* FindMessage(Kind kind, uint8_t channel, uint8_t number) const;
  std::vector<Binding> bindings_;
  uint8_t msb_[16][32] = {};
  uint8_t lsb_[16][32] = {};
};

// Soft takeover for an absolute hardware control whose position may differ from the screen's:
// the control follows the hardware only once the hardware has reached or passed the value on
// screen, so touching a fader that sits elsewhere does not jump the music.
class SoftTakeover {
 public:
  // Within this distance the hardware counts as having reached the value (about 3 of 128).
  static constexpr double kCatch = 0.025;
  // The value to apply, or nothing while the hardware has not yet reached `screen`.
  std::optional<double> Move(double hardware, double screen);
  // The control was moved by other means (mouse, keys, Auto pilot): take over again.
  void Release() {
    engaged_ = false;
    last_.reset();
  }
  bool Engaged() const { return engaged_; }

 private:
  bool engaged_ = false;
  std::optional<double> last_;
};

}  // namespace vx::midi
