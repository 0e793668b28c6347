#!/usr/bin/env python3
"""Generates test tracks with known tempo, beats and key: writes a MIDI file per track, renders
it with fluidsynth and the General MIDI soundfont, encodes it with lame, and records the truth
(tempo, beat times in the decoded MP3's time base, key) in truth.json of the cache folder.

Styles: four-on-the-floor, swung breakbeats, drum and bass, pop with fills, intros without drums,
waltzes in 3/4. Keys cycle through all 24. The renderer's and the encoder/decoder's delays are
measured on a calibration track (one kick at a known time) and added to the beat times.

usage: make_tracks.py CACHE_DIR [--count-per-style N] [--seed S]
"""
import argparse
import json
import os
import random
import struct
import subprocess
import sys
import wave

SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
RATE = 44100
PPQ = 480
DRUMS = 9  # MIDI channel 10
KICK, SNARE, CLAP, HAT, OPEN_HAT, TOM_LO, TOM_MID, TOM_HI, CRASH, RIDE = (
    36, 38, 39, 42, 46, 45, 47, 50, 49, 51)
DRUM_KITS = [0, 8, 16, 24, 25, 40]  # standard, room, power, electronic, TR-808, brush
NAMES = ["C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"]
MINOR_NAMES = ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "G#", "A", "Bb", "B"]


def key_name(k):
    return (NAMES[k] + " major") if k < 12 else (MINOR_NAMES[k - 12] + " minor")


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    return bytes(reversed(out))


class Song:
    def __init__(self, bpm, rng=None):
        self.bpm = bpm
        self.rng = rng
        self.events = []  # (tick, order, bytes)

    def note(self, ch, pitch, beat, length, vel):
        # Played by hand: a few milliseconds early or late, never quite the same strength.
        if self.rng:
            beat += self.rng.gauss(0, 0.003) * self.bpm / 60
            vel = max(1, min(127, vel + self.rng.randint(-12, 6)))
        on = max(0, int(round(beat * PPQ)))
        off = max(on + 1, int(round((beat + length) * PPQ)))
        self.events.append((on, 1, bytes([0x90 | ch, pitch, vel])))
        self.events.append((off, 0, bytes([0x80 | ch, pitch, 0])))

    def program(self, ch, prog):
        self.events.append((0, -1, bytes([0xC0 | ch, prog])))

    def write(self, path):
        tempo = int(round(60_000_000 / self.bpm))
        data = b"\x00\xFF\x51\x03" + tempo.to_bytes(3, "big")
        last = 0
        for tick, _, msg in sorted(self.events, key=lambda e: (e[0], e[1])):
            data += vlq(tick - last) + msg
            last = tick
        data += vlq(PPQ) + b"\xFF\x2F\x00"
        with open(path, "wb") as f:
            f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, PPQ))
            f.write(b"MTrk" + struct.pack(">I", len(data)) + data)


def chords_for(key):
    """Four chords (root pitch class offsets, minor?) of a progression that states the key."""
    if key < 12:  # I  IV  V  I / I vi IV V
        return [(0, False), (5, False), (7, False), (0, False)] if key % 2 == 0 else \
               [(0, False), (9, True), (5, False), (7, False)]
    return [(0, True), (5, True), (7, False), (0, True)] if key % 2 == 0 else \
           [(0, True), (8, False), (5, True), (7, False)]


def harmony(song, key, bars, beats_per_bar, start_bar, rng, pad=True, bass=True, lead=True):
    tonic = key % 12
    minor = key >= 12
    prog = chords_for(key)
    scale = [0, 2, 3, 5, 7, 8, 11] if minor else [0, 2, 4, 5, 7, 9, 11]
    song.program(0, rng.choice([89, 90, 48, 4]))   # pad / strings / e-piano
    song.program(1, rng.choice([33, 38, 39]))      # bass
    song.program(2, rng.choice([0, 80, 11, 73]))   # piano / lead / vibes / flute
    for bar in range(start_bar, bars):
        root, chord_minor = prog[bar % 4]
        beat = bar * beats_per_bar
        r = tonic + root
        third = 3 if chord_minor else 4
        if pad:
            for iv in (0, third, 7):
                song.note(0, 60 + (r + iv) % 12, beat, beats_per_bar - 0.05, 60)
        if bass:
            for b in range(beats_per_bar):
                if b % 2 == 0 or rng.random() < 0.3:
                    song.note(1, 36 + r % 12, beat + b, 0.9, 85)
        if lead:
            for b in range(beats_per_bar * 2):
                if rng.random() < 0.5:
                    deg = rng.choice([0, 0, 2, 4, 4, 1, 3, 5, 6])
                    song.note(2, 72 + (tonic + scale[deg]) % 12, beat + b / 2, 0.45, 70)


def hits(song, base, pattern):
    for drum, at, velocity in pattern:
        song.note(DRUMS, drum, base + at, 0.2, velocity)


def drums_four_floor(song, bar, beats):
    for b in range(4):
        song.note(DRUMS, KICK, bar * 4 + b, 0.2, 120)
        song.note(DRUMS, HAT, bar * 4 + b + 0.5, 0.1, 80)
    song.note(DRUMS, CLAP, bar * 4 + 1, 0.2, 100)
    song.note(DRUMS, CLAP, bar * 4 + 3, 0.2, 100)


def drums_break(song, bar, beats, swing=0.62):
    base = bar * 4
    for b in range(4):
        song.note(DRUMS, HAT, base + b, 0.1, 85)
        song.note(DRUMS, HAT, base + b + swing, 0.1, 60)
    for t in (0, 1.5 + swing - 0.5 if bar % 2 else 2.0 + swing - 0.5, 2.5):
        song.note(DRUMS, KICK, base + t, 0.2, 115)
    song.note(DRUMS, SNARE, base + 1, 0.2, 115)
    song.note(DRUMS, SNARE, base + 3, 0.2, 115)
    if bar % 4 == 3:
        song.note(DRUMS, SNARE, base + 3 + swing, 0.1, 70)


def drums_dnb(song, bar, beats):
    base = bar * 4
    for e in range(8):
        song.note(DRUMS, HAT if e % 2 else RIDE, base + e / 2, 0.1, 70)
    hits(song, base, [(KICK, 0, 120), (KICK, 2.5, 110), (SNARE, 1, 120), (SNARE, 3, 120)])


def drums_pop(song, bar, beats):
    base = bar * 4
    if bar % 8 == 7:  # a fill of sixteenths over the toms
        for s in range(16):
            tom = (TOM_HI, TOM_MID, TOM_LO, SNARE)[s // 4]
            song.note(DRUMS, tom, base + s / 4, 0.1, 90 + (s % 4 == 0) * 20)
        return
    if bar % 8 == 0:
        song.note(DRUMS, CRASH, base, 0.5, 100)
    for e in range(8):
        song.note(DRUMS, HAT, base + e / 2, 0.1, 75 if e % 2 else 90)
    hits(song, base, [(KICK, 0, 120), (KICK, 2, 115), (KICK, 2.5, 90), (SNARE, 1, 115),
                      (SNARE, 3, 115)])


def drums_waltz(song, bar, beats):
    base = bar * 3
    song.note(DRUMS, KICK, base, 0.2, 120)
    song.note(DRUMS, SNARE, base + 1, 0.2, 90)
    song.note(DRUMS, SNARE, base + 2, 0.2, 90)
    for b in range(3):
        song.note(DRUMS, HAT, base + b, 0.1, 70)


STYLES = {
    # name: (tempo range, beats per bar, bars, drum pattern, bars of intro without drums)
    "four_floor": ((118, 132), 4, 32, drums_four_floor, 0),
    "breakbeat": ((85, 110), 4, 24, drums_break, 0),
    "dnb": ((165, 178), 4, 40, drums_dnb, 0),
    "pop_fills": ((92, 128), 4, 32, drums_pop, 0),
    "intro": ((110, 128), 4, 32, drums_four_floor, 8),
    "waltz": ((90, 160), 3, 40, drums_waltz, 0),
}


def render(mid, wav):
    subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.5", "-r", str(RATE), "-F", wav,
                    SOUNDFONT, mid], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def encode(wav, mp3):
    subprocess.run(["lame", "--quiet", "-b", "192", wav, mp3], check=True)


def first_sound(samples, channels, threshold=800):
    for i in range(0, len(samples), channels):
        if abs(samples[i]) > threshold:
            return i // channels
    return None


def read_wav(path):
    with wave.open(path, "rb") as w:
        frames = w.readframes(w.getnframes())
        ch = w.getnchannels()
        rate = w.getframerate()
    return struct.unpack("<%dh" % (len(frames) // 2), frames), ch, rate


def calibrate(cache, vxtool):
    """Delay (s) from a note's MIDI time to its sound in the rendered WAV and in the MP3 as our
    decoder (the decks' time base) delivers it."""
    song = Song(120.0)
    song.note(DRUMS, KICK, 2.0, 0.2, 127)  # at 1.000 s
    mid, wav, mp3, dec = (os.path.join(cache, "calibration" + e)
                          for e in (".mid", ".wav", ".mp3", ".dec.wav"))
    song.write(mid)
    render(mid, wav)
    encode(wav, mp3)
    s, ch, rate = read_wav(wav)
    wav_delay = first_sound(s, ch) / rate - 1.0
    subprocess.run([vxtool, "decode", mp3, "-o", dec], check=True, stdout=subprocess.DEVNULL)
    s, ch, rate = read_wav(dec)
    mp3_delay = first_sound(s, ch) / rate - 1.0
    # Decoders that honour the encoder's gapless header (ffmpeg, hence aubio) start earlier.
    ff = os.path.join(cache, "calibration.ff.wav")
    subprocess.run(["ffmpeg", "-v", "quiet", "-y", "-i", mp3, ff], check=True)
    s, ch, rate = read_wav(ff)
    ff_delay = first_sound(s, ch) / rate - 1.0
    return {"render": wav_delay, "mp3_ours": mp3_delay, "mp3_ffmpeg": ff_delay}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("cache")
    ap.add_argument("--count-per-style", type=int, default=8)
    ap.add_argument("--seed", type=int, default=21)
    ap.add_argument("--vxtool", default="build/tools/src/app/vxtool")
    args = ap.parse_args()
    os.makedirs(args.cache, exist_ok=True)
    rng = random.Random(args.seed)
    delays = calibrate(args.cache, args.vxtool)
    tracks = []
    index = 0
    for style, (tempo_range, bpb, bars, drums, intro) in STYLES.items():
        for n in range(args.count_per_style):
            key = (index * 7) % 24  # 7 is prime to 24: every key comes up
            bpm = round(rng.uniform(*tempo_range) * 2) / 2
            lead_in = round(rng.uniform(0.2, 1.5), 3)  # silence before the first beat
            lead_beats = lead_in * bpm / 60.0
            song = Song(bpm, rng)
            shifted = Song(bpm)
            song.program(DRUMS, rng.choice(DRUM_KITS))
            harmony(song, key, bars, bpb, 0, rng)
            for bar in range(intro, bars):
                drums(song, bar, bpb)
            # Shift every event by the lead-in.
            shift = int(round(lead_beats * PPQ))
            shifted.events = [(t + shift if o >= 0 else t, o, m) for t, o, m in song.events]
            name = "%02d_%s_%s_%g" % (index, style, key_name(key).replace(" ", "_"), bpm)
            base = os.path.join(args.cache, name)
            shifted.write(base + ".mid")
            render(base + ".mid", base + ".wav")
            encode(base + ".wav", base + ".mp3")
            os.remove(base + ".wav")
            period = 60.0 / bpm
            start = shift / PPQ * period
            beats = [start + k * period for k in range(bars * bpb)]
            tracks.append({
                "file": name + ".mp3", "style": style, "bpm": bpm, "key": key_name(key),
                "beats_s": [round(b + delays["mp3_ours"], 4) for b in beats],
                "beats_ffmpeg_s": [round(b + delays["mp3_ffmpeg"], 4) for b in beats],
                "first_beat_s": round(beats[0] + delays["mp3_ours"], 4),
            })
            index += 1
            print(name, file=sys.stderr)
    with open(os.path.join(args.cache, "truth.json"), "w") as f:
        json.dump({"delays": delays, "tracks": tracks}, f, indent=1)


if __name__ == "__main__":
    main()
