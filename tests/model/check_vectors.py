#!/usr/bin/env python3
"""Runs the model over conformance-run folders (the layout of tests/vectors,
the edition named by each case.json) and reports which ones differ from
their recorded results.

    check_vectors.py DIR...    (each DIR holds case folders, e.g. tests/vectors/sontra)
"""
import json
import os
import sys
import tempfile

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model                 # noqa: E402
from diff import load_case   # noqa: E402


def check(folder):
    """What differs between the model's run and the recorded one."""
    cj = json.load(open(os.path.join(folder, "case.json")))
    case = load_case(folder)

    def expected(name):
        p = os.path.join(folder, "expected", name)
        return open(p, "rb").read() if os.path.exists(p) else b""

    with tempfile.TemporaryDirectory() as d:
        for name, data in case["files"].items():
            with open(os.path.join(d, name), "wb") as fh:
                fh.write(data)
        m = model.run(cj["program"], case["argv"], d, case["stdin"])
    bad = []
    if m["status"] != cj["status"]:
        bad.append("status %s != %s" % (m["status"], cj["status"]))
    if m["stdout"] != expected("stdout"):
        bad.append("stdout")
    if m["stderr"] != expected("stderr").replace(b"@HOMEPAGE@", model.HOMEPAGE.encode()):
        bad.append("stderr %r vs %r" % (m["stderr"][:200], expected("stderr")[:200]))
    if cj.get("output_file") and (m["output"] or b"") != expected("output"):
        bad.append("output")
    return bad


if __name__ == "__main__":
    total = differ = 0
    for d in sys.argv[1:]:
        for c in sorted(os.listdir(d)):
            p = os.path.join(d, c)
            if not os.path.isdir(p):
                continue
            total += 1
            bad = check(p)
            if bad:
                differ += 1
                print(c, bad)
    print("%d runs, %d differ" % (total, differ))
    sys.exit(1 if differ else 0)
