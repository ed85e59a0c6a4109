#!/usr/bin/env python3
"""Checks a transcript line against the sentences placed in the audio.

usage: transcript_check.py <line.json> <max WER> <tolerance ms> <locale> \
           <start ms>:<end ms>:<sentence> ...

Each sentence was placed from start to end ms. The transcript must name the
locale, its "text" must be its words joined by blanks, its words must match
the sentences' words within the word error rate, and the words of each
sentence (aligned by edit distance) must start no earlier than its start and
end no later than its end, within the tolerance; the first word must begin
and the last word must end within the tolerance of where the sentence does.
Prints what is wrong; exits 1 then.
"""
import json
import sys


def align(ref, hyp):
    """Edit distance and, for each hypothesis word, the reference index it
    matched or replaced (None when inserted)."""
    n, m = len(ref), len(hyp)
    d = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n + 1):
        d[i][0] = i
    for j in range(m + 1):
        d[0][j] = j
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            d[i][j] = min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (ref[i - 1] != hyp[j - 1]))
    owner = [None] * m
    i, j = n, m
    while i > 0 and j > 0:
        if d[i][j] == d[i - 1][j - 1] + (ref[i - 1] != hyp[j - 1]):
            owner[j - 1] = i - 1
            i, j = i - 1, j - 1
        elif d[i][j] == d[i - 1][j] + 1:
            i -= 1
        else:
            j -= 1
    return d[n][m], owner


def main():
    line, max_wer, tolerance, locale = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    sentences = []
    for arg in sys.argv[5:]:
        start, end, text = arg.split(":", 2)
        sentences.append((int(float(start)), int(float(end)), text.split()))
    problems = []
    with open(line) as f:
        lines = f.read().splitlines()
    if len(lines) != 1:
        print(f"{len(lines)} lines on standard output, expected 1")
        return 1
    t = json.loads(lines[0])
    if list(t.keys()) != ["locale", "text", "words"]:
        problems.append(f"keys {list(t.keys())}")
    if t.get("locale") != locale:
        problems.append(f"locale {t.get('locale')!r}, expected {locale!r}")
    words = t.get("words", [])
    if t.get("text") != " ".join(w["text"] for w in words):
        problems.append("text is not the words joined by blanks")
    ref, owner_sentence = [], []
    for k, (_, _, ws) in enumerate(sentences):
        ref += ws
        owner_sentence += [k] * len(ws)
    hyp = [w["text"].lower() for w in words]
    distance, owner = align(ref, hyp)
    wer = distance / max(len(ref), 1)
    print(f"heard: {t.get('text')!r} (WER {wer:.2f})")
    if wer > max_wer:
        problems.append(f"word error rate {wer:.2f} above {max_wer}")
    for k, (start, end, _) in enumerate(sentences):
        mine = [w for w, o in zip(words, owner) if o is not None and owner_sentence[o] == k]
        if not mine:
            problems.append(f"no word of sentence {k + 1} heard")
            continue
        for w in mine:
            if w["startMs"] < start - tolerance or w["endMs"] > end + tolerance:
                problems.append(f"{w['text']} at {w['startMs']}..{w['endMs']}, outside {start}..{end}")
        if abs(mine[0]["startMs"] - start) > tolerance:
            problems.append(f"sentence {k + 1} starts at {mine[0]['startMs']}, placed at {start}")
        if abs(mine[-1]["endMs"] - end) > tolerance:
            problems.append(f"sentence {k + 1} ends at {mine[-1]['endMs']}, placed until {end}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
