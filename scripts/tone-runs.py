#!/usr/bin/env python3
# Which generated tracks a recording of the mix holds, in order: per quarter second the level
# and the tone (zero crossings) tell which track sounds (track k is a sine of 300 + 50 k Hz);
# a track has started when its tone holds for two seconds. A single quarter second read as
# another tone (a click or a dropout at a block edge, the fade of a track's end) is counted
# apart, with its time, and does not start a track.
#   tone-runs.py RAW TRACKS GAP [ORDER]
# RAW: mono 16-bit 8 kHz samples. ORDER: the expected track numbers, comma-separated
# (default 0, 1, ... TRACKS-1). Prints JSON members (no braces) for the caller's object.
import array
import sys

raw, tracks, gap = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
order = [int(k) for k in sys.argv[4].split(",")] if len(sys.argv) > 4 else list(range(tracks))
s = array.array("h")
with open(raw, "rb") as f:
    s.frombytes(f.read())
win = 2000  # a quarter second
labels = []
for i in range(0, len(s) - win + 1, win):
    w = s[i:i + win]
    peak = max(max(w), -min(w))
    if peak < 20:  # the main output at the pilot's fader level is quiet; silence is zero
        labels.append(-1)
        continue
    crossings = sum(1 for a, b in zip(w, w[1:]) if (a < 0) != (b < 0))
    hz = crossings * 2.0  # crossings per quarter second / 2 cycles * 4
    k = round((hz - 300) / 50)
    labels.append(k if 0 <= k < tracks and abs(hz - (300 + 50 * k)) < 15 else -2)
runs = []
for label in labels:
    if runs and runs[-1][0] == label:
        runs[-1][1] += 1
    else:
        runs.append([label, 1])
started, heard, longest = [], [], 0.0
silence, at, short_at = 0, 0, []
for label, n in runs:
    if label == -1:
        silence += n
    else:
        if started:  # silence before the first start is the pilot's first tick, not a gap
            longest = max(longest, silence * 0.25)
        silence = 0
        if label >= 0 and n >= 8:
            if not started or started[-1] != label:
                started.append(label)
                heard.append(0.0)
            heard[-1] += n * 0.25
        elif label >= 0:
            short_at.append(round(at * 0.25, 2))
    at += n
in_order = started == order[:len(started)]
print('"tracksStarted": %d, "inOrder": %s, "longestSilenceS": %.2f, "silenceBeyondGapS": %.2f, '
      '"unrecognisedQuarterSeconds": %d, "shortToneRuns": %d, "shortToneRunsAtS": [%s], '
      '"shortestTrackHeardS": %.2f'
      % (len(started), "true" if in_order else "false", longest, max(0.0, longest - gap),
         labels.count(-2), len(short_at), ", ".join("%.2f" % t for t in short_at[:20]),
         min(heard[:-1]) if len(heard) > 1 else 0.0))
