#!/usr/bin/env python3
"""Writes the fuzz seed corpus from the conformance runs in tests/vectors.

  tests/fuzz/make_seeds.py [--out tests/fuzz/corpus]

Every run gives a database seed (first byte: 0 current edition, 1 earlier
edition), a pho seed (first byte 0) from its first pho file, and a whole-run
seed for its program: its options, its database and its first pho file.
Inputs over 32 KiB are left out, to keep the corpus small.
"""
import argparse
import hashlib
import json
import pathlib

MAX_SEED = 32 * 1024  # seeds stay small; the targets take up to 64 KiB
SEPARATOR = b"\n==pho==\n"
WITH_ARGUMENT = set("vtflcRC")


def split_argv(argv):
    """Options (each with its argument attached) and positional arguments."""
    options, i = [], 0
    while i < len(argv):
        word = argv[i]
        if word == "--":
            i += 1
            break
        if not word.startswith("-") or word == "-":
            break
        letter = word[1]
        if letter in WITH_ARGUMENT and len(word) == 2 and i + 1 < len(argv):
            options.append(word + argv[i + 1])
            i += 2
        else:
            options.append(word)
            i += 1
    return options, argv[i:]


def save(out, target, name, data):
    if len(data) > MAX_SEED:
        return False
    folder = out / target
    folder.mkdir(parents=True, exist_ok=True)
    digest = hashlib.sha1(data).hexdigest()[:8]
    (folder / f"{name}-{digest}").write_bytes(data)
    return True


def main():
    root = pathlib.Path(__file__).resolve().parents[2]
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", default=str(root / "tests/fuzz/corpus"))
    out = pathlib.Path(parser.parse_args().out)
    seen = set()
    for case_file in sorted((root / "tests/vectors").glob("*/*/case.json")):
        case = json.loads(case_file.read_text())
        folder = case_file.parent
        program = case["program"]
        options, positional = split_argv(case["argv"])
        if len(positional) < 3:
            continue
        inputs = folder / "input"
        db_path = inputs / positional[0]
        pho_name = positional[1]
        # Standard input is a file of the run's folder.
        pho_path = folder / (case["stdin"] or "") if pho_name == "-" else inputs / pho_name
        if not db_path.is_file() or not pho_path.is_file():
            continue
        db = db_path.read_bytes()
        pho = pho_path.read_bytes()
        edition = 0 if program == "sontra" else 1
        name = folder.name
        if db not in seen:
            seen.add(db)
            save(out, "database", name, bytes([edition]) + db)
        if pho not in seen:
            seen.add(pho)
            save(out, "pho_source", name, b"\0" + pho)
        line = "\t".join(options).encode()
        # The targets take the audio format and whether the pho text is
        # standard input from the options line's length: pad it with tabs
        # (empty words, dropped) to keep the run's own.
        extension = positional[-1].lower().rsplit(".", 1)[-1] if "." in positional[-1] else ""
        audio = {"wav": 1, "au": 2, "aif": 3, "aiff": 3}.get(extension, 0)
        stdin = 1 if pho_name == "-" else 0
        while len(line) % 4 != audio or (len(line) // 4) % 2 != stdin:
            line += b"\t"
        run = line + b"\n" + db + SEPARATOR + pho
        save(out, "run_" + program, name, run)


if __name__ == "__main__":
    main()
