#!/usr/bin/env python3
"""Writes a varied English text corpus, one sentence a line, for checking that
the text front end gives the same pho text from one build to the next and for
timing it.

    bench/say/corpus.py [--count N] [--seed S] [--distinct] OUT

Sentences come from the Harvard lists of bench/say/harvard.txt, the first
chapter of Alice's Adventures in Wonderland that Debian's flite package ships
as an example (/usr/share/doc/flite/examples/alice), the fortune cookies of
Debian's fortunes package (/usr/share/games/fortunes) when they are installed,
and generated lines: numbers, dates, times, money, abbreviations, initials,
Roman numerals, codes, punctuation-heavy lines and very long phrases. The
generated part fills the corpus up to N lines (default 12,000). With
--distinct no line appears twice.
"""
import argparse
import glob
import os
import random
import re

HERE = os.path.dirname(os.path.abspath(__file__))


def sentences_of(text):
    text = re.sub(r"\s+", " ", text)
    parts = re.split(r"(?<=[.!?])\s+(?=[A-Z\"'(])", text)
    return [p.strip() for p in parts if re.search(r"[A-Za-z0-9]", p)]


def ascii_only(line):
    return "".join(c for c in line if " " <= c <= "~" or c == "\t")


def book_sentences():
    out = []
    alice = "/usr/share/doc/flite/examples/alice"
    if os.path.exists(alice):
        out += sentences_of(open(alice, errors="ignore").read())
    return out


def fortune_sentences():
    out = []
    for path in sorted(glob.glob("/usr/share/games/fortunes/*")):
        if "." in os.path.basename(path) or os.path.isdir(path):
            continue
        text = open(path, errors="ignore").read()
        for cookie in text.split("\n%\n"):
            # Leave out drawings and tables: lines of mostly symbols.
            if sum(c.isalpha() for c in cookie) < 0.6 * max(1, len(cookie.replace(" ", ""))):
                continue
            out += sentences_of(ascii_only(cookie))
    return out


MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August",
          "September", "October", "November", "December"]
ABBREV_MONTHS = ["Jan.", "Feb.", "Mar.", "Apr.", "Aug.", "Sept.", "Oct.", "Nov.", "Dec."]
DAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday",
        "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
NAMES = ["Smith", "Jones", "Nguyen", "Okafor", "Garcia", "Kowalski", "Brown", "Lee",
         "Muller", "Rossi", "Haddad", "Tanaka", "O'Brien", "McDonald", "Van Dyke"]
TITLES = ["Dr.", "Mr.", "Mrs.", "Ms.", "Prof.", "St.", "Gen.", "Capt.", "Rev.", "Sgt."]
ACRONYMS = ["NASA", "FBI", "USA", "U.S.A.", "U.K.", "BBC", "IBM", "HTML", "CPU", "UNESCO",
            "NATO", "a.m.", "p.m.", "e.g.", "i.e.", "etc.", "vs.", "Inc.", "Ltd.", "Co.",
            "Ave.", "Blvd.", "Mt.", "ft.", "lbs.", "oz.", "km", "kg", "mph", "GHz"]
NOUNS = ["house", "river", "engine", "letter", "garden", "report", "window", "bridge",
         "machine", "story", "teacher", "market", "island", "picture", "question",
         "station", "doctor", "language", "mountain", "computer", "kitten", "orchestra"]
VERBS = ["saw", "built", "painted", "sold", "found", "wrote", "moved", "carried",
         "opened", "checked", "measured", "counted", "visited", "described", "repaired"]
ODD = ["zxqv", "brillig", "slithy", "toves", "mimsy", "borogoves", "Xanadu", "Szczecin",
       "Tlaloc", "qwerty", "Rzeszow", "ngoma", "Pwllheli"]
ADJS = ["old", "bright", "quiet", "enormous", "careful", "purple", "ancient", "sudden",
        "remarkable", "uncomfortable", "interesting", "thin", "heavy", "electric"]


def number(r):
    k = r.randrange(12)
    if k == 0:
        return str(r.randrange(10))
    if k == 1:
        return str(r.randrange(10, 100))
    if k == 2:
        return str(r.randrange(100, 10000))
    if k == 3:
        return f"{r.randrange(1000, 10**9):,}"
    if k == 4:
        return f"{r.uniform(0, 1000):.{r.randrange(1, 4)}f}"
    if k == 5:
        return "-" + str(r.randrange(1, 500))
    if k == 6:
        n = r.randrange(1, 120)
        suffix = "th" if 10 <= n % 100 < 20 else {1: "st", 2: "nd", 3: "rd"}.get(n % 10, "th")
        return f"{n}{suffix}"
    if k == 7:
        return f"{r.randrange(1, 10)}/{r.randrange(2, 17)}"
    if k == 8:
        return f"{r.randrange(1, 50)}-{r.randrange(50, 100)}"
    if k == 9:
        return f"{r.randrange(1, 100)}%"
    if k == 10:
        return str(r.randrange(10**9, 10**15))
    return f"0{r.randrange(1, 999)}"


def generated(r):
    n = lambda: number(r)
    noun, verb, adj = (lambda: r.choice(NOUNS)), (lambda: r.choice(VERBS)), (lambda: r.choice(ADJS))
    year = lambda: str(r.choice([r.randrange(1000, 2100), r.randrange(1900, 2030)]))
    templates = [
        lambda: f"The {adj()} {noun()} {verb()} {n()} {noun()}s in {year()}.",
        lambda: f"On {r.choice(MONTHS)} {r.randrange(1, 32)}, {year()}, {r.choice(TITLES)} {r.choice(NAMES)} {verb()} the {noun()}.",
        lambda: f"Call {r.randrange(200, 999)}-{r.randrange(100, 999)}-{r.randrange(1000, 9999)} before {r.randrange(1, 13)}:{r.randrange(0, 60):02d} {r.choice(['am', 'pm', 'a.m.', 'p.m.', ''])}.",
        lambda: f"It cost ${r.randrange(1, 10000)}.{r.randrange(0, 100):02d}, not ${n()}!",
        lambda: f"We met on {r.randrange(1, 13)}/{r.randrange(1, 29)}/{r.choice([year(), str(r.randrange(0, 100)).zfill(2)])} at {r.choice(['the', 'a'])} {noun()}.",
        lambda: f"{r.choice(ABBREV_MONTHS)} {r.randrange(1, 31)} was a {r.choice(DAYS)}; the {r.choice(ACRONYMS)} {verb()} {n()} of them.",
        lambda: f"\"{adj().capitalize()}?\" asked {r.choice(TITLES)} {r.choice(NAMES)}. \"No -- {adj()}, {adj()}, and {adj()}...\"",
        lambda: f"({r.choice(ACRONYMS)}) {r.choice(NAMES)} & {r.choice(NAMES)}, {r.choice(ACRONYMS)}: {n()} {noun()}s; {n()} {noun()}s!",
        lambda: f"{r.choice(['Chapter', 'Part', 'Volume', 'King Henry', 'Pope Leo', 'Louis'])} {r.choice(['I', 'II', 'III', 'IV', 'IX', 'XIV', 'XL', 'MCMXCIX'])} {verb()} the {noun()}.",
        lambda: f"Version {r.randrange(0, 10)}.{r.randrange(0, 20)}.{r.randrange(0, 100)} of {r.choice(NAMES).lower()}.{r.choice(['com', 'org', 'net'])} runs at {n()} {r.choice(ACRONYMS)}.",
        lambda: f"Mail {r.choice(NAMES).lower()}@{noun()}.org or see http://www.{noun()}.com/{noun()}?id={r.randrange(1, 999)}.",
        lambda: f"{r.choice(['A', 'J', 'T', 'W'])}. {r.choice(['B', 'K', 'R'])}. {r.choice(NAMES)} lives at {r.randrange(1, 9999)} {r.choice(NAMES)} {r.choice(['St.', 'Ave.', 'Rd.', 'Blvd.'])}, Apt. {r.randrange(1, 40)}{r.choice(['', 'B'])}.",
        lambda: " ".join(f"{adj()} {noun()}s {verb()}" for _ in range(r.randrange(8, 25))) + ".",
        lambda: ", ".join(f"{n()} {noun()}s" for _ in range(r.randrange(3, 12))) + ", and nothing else.",
        lambda: f"WHY did the {noun().upper()} {verb().upper()} {r.choice(['IT', 'US', 'THEM'])}?!? {r.choice(['Well', 'Oh', 'Hmm', 'Huh'])}... {r.choice(['who', 'what', 'where'])} knows?",
        lambda: f"{r.choice(['Mr', 'Dr', 'Mrs'])} {r.choice(NAMES)}'s {noun()} -- the {adj()}-looking one -- {verb()} {r.randrange(2, 9)}x{r.randrange(2, 9)} {r.choice(['ft', 'in', 'cm', 'm'])} of {noun()}.",
        lambda: f"Score: {r.randrange(0, 200)}-{r.randrange(0, 200)} ({r.randrange(0, 100)}.{r.randrange(0, 10)}%) in the {r.randrange(1900, 2030)}s; {r.randrange(1, 99)}'s and '{r.randrange(10, 99)}.",
        lambda: " ".join(r.choice(ODD) for _ in range(r.randrange(3, 9))) + ".",
        lambda: f"{n()} + {n()} = {n()}; {n()} * {n()} < {n()} # {r.choice(['ok', 'no', 'yes'])}",
        lambda: r.choice(["Yes.", "No!", "Hi.", "A.", "Ok?", "...", "--", "Wow!!!", "I.", "Go.", "42.", "$5.", "Hm?"]),
    ]
    return r.choice(templates)()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--count", type=int, default=12000)
    ap.add_argument("--seed", type=int, default=24)
    ap.add_argument("--distinct", action="store_true")
    ap.add_argument("--no-fortunes", action="store_true", help="leave the fortune cookies out")
    args = ap.parse_args()
    r = random.Random(args.seed)
    lines = open(os.path.join(HERE, "harvard.txt")).read().splitlines()
    lines += book_sentences()
    fortunes = [] if args.no_fortunes else fortune_sentences()
    r.shuffle(fortunes)
    lines += fortunes[: max(0, args.count * 2 // 3 - len(lines))]
    lines = [ascii_only(l).strip() for l in lines if l.strip()]
    seen = set()
    if args.distinct:
        lines = [l for l in lines if not (l in seen or seen.add(l))]
    while len(lines) < args.count:
        line = generated(r)
        if args.distinct and line in seen:
            continue
        seen.add(line)
        lines.append(line)
    r.shuffle(lines)
    with open(args.out, "w") as f:
        f.write("\n".join(lines[: args.count]) + "\n")


if __name__ == "__main__":
    main()
