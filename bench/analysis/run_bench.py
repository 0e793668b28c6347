#!/usr/bin/env python3
"""Runs our analyser and the anchors (aubio tempo, aubio beat, bpm-tools' bpm) on the tracks
made by make_tracks.py, interleaved track by track, and prints the accuracy table: tempo
Accuracy1 (within 4 %), Accuracy2 (also x2, x1/2, x3, x1/3), beat F-measure (70 ms window),
key weighted score (1 exact, 0.5 fifth, 0.3 relative, 0.2 parallel) and seconds per track.

usage: run_bench.py CACHE_DIR [--vxtool PATH] [--by-style]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

NAMES = ["C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"]
MINOR_NAMES = ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "G#", "A", "Bb", "B"]


def parse_key(name):
    try:
        tonic, mode = name.split(" ")
        if mode == "major":
            return NAMES.index(tonic), False
        return MINOR_NAMES.index(tonic), True
    except (ValueError, AttributeError):
        return None


def key_score(est, truth):
    e, t = parse_key(est), parse_key(truth)
    if e is None or t is None:
        return 0.0
    if e == t:
        return 1.0
    if e[1] == t[1] and (e[0] - t[0]) % 12 in (5, 7):
        return 0.5
    rel = (t[0] + 9) % 12 if not t[1] else (t[0] + 3) % 12
    if e[1] != t[1] and e[0] == rel:
        return 0.3
    if e[1] != t[1] and e[0] == t[0]:
        return 0.2
    return 0.0


def acc1(est, truth):
    return est is not None and abs(est - truth) <= 0.04 * truth


def acc2(est, truth):
    return est is not None and any(acc1(est, truth * f) for f in (1, 2, 0.5, 3, 1 / 3))


def f_measure(est, truth, window=0.07):
    if not est or not truth:
        return 0.0
    used = [False] * len(truth)
    hits = 0
    j = 0
    for b in est:
        while j < len(truth) and truth[j] < b - window:
            j += 1
        k = j
        while k < len(truth) and truth[k] <= b + window:
            if not used[k]:
                used[k] = True
                hits += 1
                break
            k += 1
    if hits == 0:
        return 0.0
    p, r = hits / len(est), hits / len(truth)
    return 2 * p * r / (p + r)


def timed(cmd, stdin=None):
    start = time.monotonic()
    out = subprocess.run(cmd, capture_output=True, text=True, stdin=stdin)
    return out, time.monotonic() - start


def run_ours(vxtool, path, env, end):
    # --no-facts: the tracks stay as generated for the anchors that read them next.
    out, secs = timed([vxtool, "analyze", "--json", "--no-facts", path])
    try:
        r = json.loads(out.stdout.strip().splitlines()[-1])
    except (IndexError, json.JSONDecodeError):
        return {"bpm": None, "beats": [], "key": "", "secs": secs}
    if "error" in r:
        return {"bpm": None, "beats": [], "key": "", "secs": secs, "first": None}
    if "beats_s" in r:
        beats = r["beats_s"]
    else:
        period = 60.0 / r["bpm"]
        beats, t = [], r["first_beat_s"]
        while t <= end:
            beats.append(t)
            t += period
    return {"bpm": r["bpm"], "beats": beats, "key": r.get("key", ""), "secs": secs,
            "first": r["first_beat_s"]}


def run_aubio_tempo(path):
    out, secs = timed(["aubio", "tempo", path])
    bpm = None
    for tok in out.stdout.split():
        try:
            bpm = float(tok)
            break
        except ValueError:
            pass
    return {"bpm": bpm, "beats": None, "key": None, "secs": secs}


def run_aubio_beat(path):
    out, secs = timed(["aubio", "beat", path])
    beats = []
    for line in out.stdout.split():
        try:
            beats.append(float(line))
        except ValueError:
            pass
    gaps = [b - a for a, b in zip(beats, beats[1:])]
    bpm = 60.0 / statistics.median(gaps) if gaps else None
    return {"bpm": bpm, "beats": beats, "key": None, "secs": secs}


def run_bpm_tools(path, lo, hi):
    start = time.monotonic()
    dec = subprocess.Popen(["ffmpeg", "-v", "quiet", "-i", path, "-f", "f32le", "-ac", "1", "-ar",
                            "44100", "-"], stdout=subprocess.PIPE)
    out = subprocess.run(["bpm", "-m", str(lo), "-x", str(hi)], stdin=dec.stdout,
                         capture_output=True, text=True)
    dec.wait()
    secs = time.monotonic() - start
    try:
        bpm = float(out.stdout.strip())
    except ValueError:
        bpm = None
    return {"bpm": bpm, "beats": None, "key": None, "secs": secs}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("cache")
    ap.add_argument("--vxtool", default="build/tools/src/app/vxtool")
    ap.add_argument("--by-style", action="store_true")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()
    with open(os.path.join(args.cache, "truth.json")) as f:
        truth = json.load(f)
    tools = ["ours", "aubio tempo", "aubio beat", "bpm-tools"]
    rows = {t: [] for t in tools}
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, VINYRA_LIBRARY_DB=os.path.join(tmp, "library.db"))
        os.environ.update(env)
        for n, tr in enumerate(truth["tracks"]):
            path = os.path.join(args.cache, tr["file"])
            end = tr["beats_s"][-1] + 0.035
            # The order rotates so that no tool always runs on a cold cache.
            runs = [
                ("ours", lambda: run_ours(args.vxtool, path, env, end)),
                ("aubio tempo", lambda: run_aubio_tempo(path)),
                ("aubio beat", lambda: run_aubio_beat(path)),
                ("bpm-tools", lambda: run_bpm_tools(path, 70, 180)),
            ]
            runs = runs[n % 4:] + runs[:n % 4]
            for name, run in runs:
                r = run()
                beats_truth = tr["beats_s"] if name == "ours" else tr["beats_ffmpeg_s"]
                r["acc1"] = acc1(r["bpm"], tr["bpm"])
                r["acc2"] = acc2(r["bpm"], tr["bpm"])
                r["f"] = f_measure(r["beats"], beats_truth) if r["beats"] is not None else None
                r["keyscore"] = key_score(r["key"], tr["key"]) if r["key"] is not None else None
                r["style"] = tr["style"]
                if "first" in r:
                    r["first_ok"] = r["first"] is not None and \
                        abs(r["first"] - tr["first_beat_s"]) <= 0.01
                rows[name].append(r)
                if args.verbose and name == "ours":
                    print("%-40s truth %6.2f %-9s ours %s %-9s F %.2f" % (
                        tr["file"], tr["bpm"], tr["key"], r["bpm"], r["key"], r["f"]),
                        file=sys.stderr)

    def line(name, rs):
        mean = lambda xs: sum(xs) / len(xs) if xs else float("nan")
        f = [r["f"] for r in rs if r["f"] is not None]
        k = [r["keyscore"] for r in rs if r["keyscore"] is not None]
        first = [r["first_ok"] for r in rs if "first_ok" in r]
        return "| %-12s | %5.3f | %5.3f | %s  | %s    | %s | %6.3f  |" % (
            name, mean([r["acc1"] for r in rs]), mean([r["acc2"] for r in rs]),
            "%5.3f" % mean(f) if f else "  -  ", "%5.3f" % mean(first) if first else "  -  ",
            "%5.3f" % mean(k) if k else "  -  ", mean([r["secs"] for r in rs]))

    print("%d tracks" % len(truth["tracks"]))
    print("| tool         | Acc1  | Acc2  | beat F | 1st beat | key   | s/track |")
    print("|--------------|-------|-------|--------|----------|-------|---------|")
    for t in tools:
        print(line(t, rows[t]))
    if args.by_style:
        styles = sorted({tr["style"] for tr in truth["tracks"]})
        for s in styles:
            print("\n" + s)
            for t in tools:
                print(line(t, [r for r in rows[t] if r["style"] == s]))


if __name__ == "__main__":
    main()
