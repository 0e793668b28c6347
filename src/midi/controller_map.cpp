/*
 * Reads and writes the text mapping, keeps the list of bindings, and turns raw MIDI bytes into
 * control events and lamp messages. Parse splits each line into words, checks them and hands each
 * valid binding to Bind, which first removes the bindings it clashes with. Feed looks bindings up
 * per message and keeps per-channel MSB and LSB tables between calls for 14-bit controllers, so
 * decoding depends on earlier messages. Learn and LampMessage are static conversions between
 * messages and bindings, and SoftTakeover keeps only its own caught-or-not state.
 */
#include "midi/controller_map.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

namespace vx::midi {
namespace {

// KindName and KindFromName both search this one table, so a file word and its kind always map
// both ways.
constexpr std::pair<Kind, std::string_view> kKinds[] = {
    {Kind::ControlChange, "cc"},       {Kind::ControlChange14, "cc14"},
    {Kind::PitchBend, "pitchbend"},    {Kind::RelativeTwos, "rel2"},
    {Kind::RelativeOffset64, "rel64"}, {Kind::Note, "note"},
    {Kind::LampNote, "lampnote"},      {Kind::LampControlChange, "lampcc"},
};

// Carriage returns count as spaces, so files with CRLF line ends give the same words; runs of
// spaces never give empty words.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// The whole word must be read as a number, so "5x" and "" fail; "-1" is read and left for the
// caller's range check.
std::optional<int> Number(std::string_view word) {
  int value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

bool IsControlChange(Kind k) {
  return k == Kind::ControlChange || k == Kind::ControlChange14 || k == Kind::RelativeTwos ||
         k == Kind::RelativeOffset64;
}

}  // namespace

std::string_view KindName(Kind kind) {
  for (const auto& [k, name] : kKinds)
    if (k == kind) return name;
  return {};
}

std::optional<Kind> KindFromName(std::string_view name) {
  for (const auto& [k, n] : kKinds)
    if (n == name) return k;
  return std::nullopt;
}

ControllerMap ControllerMap::Parse(std::string_view text, std::vector<std::string>* errors) {
  ControllerMap map;
  int lineNumber = 0;
  auto fail = [&](const std::string& why) {
    if (errors) errors->push_back("line " + std::to_string(lineNumber) + ": " + why);
  };
  while (!text.empty()) {
    ++lineNumber;
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (const size_t hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    const auto w = Words(line);
    if (w.empty()) continue;
    // The kind is looked up before the word count is checked, so that a bad lamp line gets the
    // message that mentions ON OFF.
    const auto kind = w.size() >= 2 ? KindFromName(w[1]) : std::nullopt;
    // Four words suit every kind; six only lamp kinds, e.g. "DeckA.Play lampnote 1 11 5 0".
    if (w.size() != 4 && !(w.size() == 6 && kind && IsLamp(*kind))) {
      fail(kind && IsLamp(*kind) ? "expected CONTROL KIND CHANNEL NUMBER [ON OFF]"
                                 : "expected CONTROL KIND CHANNEL NUMBER");
      continue;
    }
    if (!kind) {
      fail("unknown kind \"" + std::string(w[1]) + "\"");
      continue;
    }
    const auto channel = Number(w[2]);
    const auto number = Number(w[3]);
    if (!channel || *channel < 1 || *channel > 16) {
      fail("channel must be 1 to 16");
      continue;
    }
    // A 14-bit MSB is limited to 0-31 because its LSB arrives on the number + 32.
    const int maxNumber = *kind == Kind::ControlChange14 ? 31 : 127;
    if (!number || *number < 0 || *number > maxNumber) {
      fail("number must be 0 to " + std::to_string(maxNumber));
      continue;
    }
    // Channels are kept 0-based. Pitch bend's number is forced to 0, whatever the file says,
    // because Feed looks pitch bend up with number 0.
    Binding b{std::string(w[0]), *kind, static_cast<uint8_t>(*channel - 1),
              static_cast<uint8_t>(*kind == Kind::PitchBend ? 0 : *number)};
    if (w.size() == 6) {
      const auto on = Number(w[4]);
      const auto off = Number(w[5]);
      if (!on || !off || *on < 0 || *on > 127 || *off < 0 || *off > 127) {
        fail("lamp values must be 0 to 127");
        continue;
      }
      b.on = static_cast<uint8_t>(*on);
      b.off = static_cast<uint8_t>(*off);
    }
    map.Bind(b);
  }
  return map;
}

std::string ControllerMap::Serialise() const {
  std::ostringstream out;
  out << "# Vinyra controller mapping: CONTROL KIND CHANNEL NUMBER (lamps: [ON OFF] after)\n";
  for (const Binding& b : bindings_) out << b.control << ' ' << MessageText(b) << '\n';
  return out.str();
}

// ON and OFF are written only when they differ from 127 and 0, and Parse fills those defaults, so
// a serialised map reads back to the same bindings.
std::string ControllerMap::MessageText(const Binding& b) {
  std::string text = std::string(KindName(b.kind)) + ' ' + std::to_string(b.channel + 1) + ' ' +
                     std::to_string(b.number);
  if (IsLamp(b.kind) && (b.on != 127 || b.off != 0))
    text += ' ' + std::to_string(b.on) + ' ' + std::to_string(b.off);
  return text;
}

void ControllerMap::Bind(const Binding& binding) {
  // A 14-bit controller's LSB number belongs to it too: a plain binding of either clashes.
  auto clashes = [&](const Binding& b) {
    if (IsLamp(b.kind) != IsLamp(binding.kind)) return false;
    if (b.control == binding.control) return true;
    if (b.channel != binding.channel) return false;
    if (b.kind == Kind::PitchBend || binding.kind == Kind::PitchBend) return b.kind == binding.kind;
    auto isNote = [](Kind k) { return k == Kind::Note || k == Kind::LampNote; };
    if (isNote(b.kind) != isNote(binding.kind)) return false;
    auto covers = [](const Binding& x, uint8_t n) {
      return x.number == n || (x.kind == Kind::ControlChange14 && x.number + 32 == n);
    };
    return covers(b, binding.number) || covers(binding, b.number);
  };
  // The old bindings go before the new one is added, which is then last in the list.
  std::erase_if(bindings_, clashes);
  bindings_.push_back(binding);
}

void ControllerMap::Unbind(std::string_view control, bool lamp) {
  std::erase_if(bindings_,
                [&](const Binding& b) { return b.control == control && IsLamp(b.kind) == lamp; });
}

const Binding* ControllerMap::Find(std::string_view control, bool lamp) const {
  for (const Binding& b : bindings_)
    if (b.control == control && IsLamp(b.kind) == lamp) return &b;
  return nullptr;
}

const Binding* ControllerMap::FindMessage(Kind kind, uint8_t channel, uint8_t number) const {
  for (const Binding& b : bindings_)
    if (b.kind == kind && b.channel == channel && b.number == number) return &b;
  return nullptr;
}

// Note lookups ask only for Kind::Note, so lamp bindings never produce events.
std::optional<ControlEvent> ControllerMap::Feed(uint8_t status, uint8_t data1, uint8_t data2) {
  const uint8_t type = status & 0xF0, channel = status & 0x0F;
  data1 &= 0x7F;
  data2 &= 0x7F;
  ControlEvent e;
  if (type == 0x90 || type == 0x80) {
    const Binding* b = FindMessage(Kind::Note, channel, data1);
    if (!b) return std::nullopt;
    e.control = b->control;
    // A note-on with velocity 0 counts as a release, as MIDI treats it as a note-off.
    e.type = type == 0x90 && data2 > 0 ? ControlEvent::Type::Press : ControlEvent::Type::Release;
    return e;
  }
  if (type == 0xE0) {
    const Binding* b = FindMessage(Kind::PitchBend, channel, 0);
    if (!b) return std::nullopt;
    e.control = b->control;
    // data2 is the high 7 bits: bytes 0x00, 0x40 give 8192 / 16383, about 0.5.
    e.value = ((data2 << 7) | data1) / 16383.0;
    return e;
  }
  if (type != 0xB0) return std::nullopt;
  // As MIDI asks of a receiver: a new MSB clears its LSB, which the sender then follows with.
  if (data1 < 32) {
    msb_[channel][data1] = data2;
    lsb_[channel][data1] = 0;
  } else if (data1 < 64) {
    // Controllers 64 and above touch neither table.
    lsb_[channel][data1 - 32] = data2;
  }
  // The first binding in list order that matches the channel and number answers.
  for (const Binding& b : bindings_) {
    if (b.channel != channel || !IsControlChange(b.kind)) continue;
    if (b.kind == Kind::ControlChange14 && (b.number == data1 || b.number + 32 == data1)) {
      e.control = b.control;
      // Both halves come from the tables, so an MSB of 64 alone gives 8192 / 16383, and a later
      // LSB refines it.
      e.value = ((msb_[channel][b.number] << 7) | lsb_[channel][b.number]) / 16383.0;
      return e;
    }
    if (b.number != data1) continue;
    e.control = b.control;
    switch (b.kind) {
      case Kind::ControlChange:
        e.value = data2 / 127.0;
        break;
      case Kind::RelativeTwos:
        e.type = ControlEvent::Type::Relative;
        // Two's complement: 1 gives +1, 127 gives -1.
        e.steps = data2 < 64 ? data2 : data2 - 128;
        break;
      default:  // offset 64
        e.type = ControlEvent::Type::Relative;
        // Offset 64: 65 gives +1, 63 gives -1.
        e.steps = data2 - 64;
        break;
    }
    return e;
  }
  return std::nullopt;
}

std::optional<Binding> ControllerMap::Learn(std::string_view control, LearnAs as, uint8_t status,
                                            uint8_t data1, uint8_t data2) {
  const uint8_t type = status & 0xF0, channel = status & 0x0F;
  data1 &= 0x7F;
  data2 &= 0x7F;
  // The binding starts as a plain control change on the message's channel and number; the cases
  // below change its kind.
  Binding b{std::string(control), Kind::ControlChange, channel, data1};
  const bool lamp = as == LearnAs::Lamp;
  switch (type) {
    case 0x90:
    case 0x80:
      b.kind = lamp ? Kind::LampNote : Kind::Note;
      return b;
    case 0xE0:
      if (lamp) return std::nullopt;
      b.kind = Kind::PitchBend;
      b.number = 0;
      return b;
    case 0xB0:
      if (lamp) b.kind = Kind::LampControlChange;
      // Controllers 32 and above have no LSB partner, so for Fine they stay plain control changes.
      if (as == LearnAs::Fine && data1 < 32) b.kind = Kind::ControlChange14;
      if (as == LearnAs::Relative)
        b.kind = std::abs(data2 - 64) < 16 ? Kind::RelativeOffset64 : Kind::RelativeTwos;
      return b;
    default:
      return std::nullopt;
  }
}

std::array<uint8_t, 3> ControllerMap::LampMessage(const Binding& lamp, bool lit) {
  // Every lamp kind other than LampControlChange is sent as a note-on.
  const uint8_t type = lamp.kind == Kind::LampControlChange ? 0xB0 : 0x90;
  return {static_cast<uint8_t>(type | (lamp.channel & 0x0F)),
          static_cast<uint8_t>(lamp.number & 0x7F),
          static_cast<uint8_t>((lit ? lamp.on : lamp.off) & 0x7F)};
}

std::optional<double> SoftTakeover::Move(double hardware, double screen) {
  if (!engaged_) {
    const bool near = std::fabs(hardware - screen) <= kCatch;
    // Passed it between two messages (a fast move skips values).
    const bool crossed = last_ && (*last_ - screen) * (hardware - screen) < 0;
    // Once engaged, it stays so until Release, so later moves pass straight through.
    engaged_ = near || crossed;
  }
  last_ = hardware;
  if (!engaged_) return std::nullopt;
  return hardware;
}

}  // namespace vx::midi
