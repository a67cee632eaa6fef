#!/usr/bin/env python3
"""Differential runner: a built program against the independent model.

  diff.py --edition 301|206 --program PATH [--seed S] [--count N] [--jobs J]
          [--save DIR] [--quiet] [CASE_DIR...]

Without case folders it runs N random cases (gen.py; case k of seed S is
made from random.Random(S * 1000003 + k)) through both; with case folders
(the layout of tests/vectors) it runs those.  The status, both streams, the
output file and the names of the files the run leaves must be the same.

Each mismatch is saved as DIR/<seed>-<k>/ (or DIR/<folder name>/) with
case.json, input/, expected/ (the model's results) and actual/ (the
program's), ready to be turned into a regression vector.  Exit status 1 when
any case differs.
"""
import argparse
import json
import multiprocessing
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, HERE)
import gen    # noqa: E402
import model  # noqa: E402

HOMEPAGE_MARK = b"@HOMEPAGE@"


def random_case(seed, k, ed):
    return gen.make_case(random.Random(seed * 1000003 + k), ed)


def load_case(folder):
    cj = json.load(open(os.path.join(folder, "case.json")))
    ind = os.path.join(folder, "input")
    files = {name: open(os.path.join(ind, name), "rb").read() for name in os.listdir(ind)}
    stdin = None
    if cj.get("stdin"):
        p = os.path.join(folder, cj["stdin"])
        stdin = open(p if os.path.exists(p) else os.path.join(ind, cj["stdin"]), "rb").read()
    return {"argv": cj["argv"], "stdin": stdin, "files": files}


def run_program(ed, program, case, cwd):
    """The program's status, streams and output file (None when absent)."""
    try:
        argv = [a.encode("latin-1") for a in [ed.program] + case["argv"]]
        p = subprocess.run(argv, executable=program, cwd=cwd, input=case["stdin"] or b"",
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=900)   # only catches a hang: far above any run on a busy machine
        status = p.returncode & 0xFF if p.returncode >= 0 else 128 - p.returncode
        return {"status": status, "stdout": p.stdout, "stderr": p.stderr}
    except subprocess.TimeoutExpired:
        return {"status": "timed out", "stdout": b"", "stderr": b""}


def compare(ed, program, case):
    """(what differs, model result, program result)."""
    with tempfile.TemporaryDirectory() as dm, tempfile.TemporaryDirectory() as dp:
        for d in (dm, dp):
            for name, data in case["files"].items():
                with open(os.path.join(d, name), "wb") as fh:
                    fh.write(data)
        m = model.run(ed, case["argv"], dm, case["stdin"])
        p = run_program(ed, program, case, dp)
        if m["output_name"] is not None:
            path = os.path.join(dp, m["output_name"].decode("latin-1"))
            p["output"] = open(path, "rb").read() if os.path.exists(path) else None
        else:
            p["output"] = None
        m["files"] = sorted(os.listdir(dm))
        p["files"] = sorted(os.listdir(dp))
    what = [k for k in ("status", "stdout", "stderr", "output", "files") if m[k] != p[k]]
    if p["status"] == "timed out":
        what = ["timed out"]
    return what, m, p


def save(dest, ed, case, m, p):
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(os.path.join(dest, "input"))
    for name, data in case["files"].items():
        open(os.path.join(dest, "input", name), "wb").write(data)
    stdin_name = None
    if case["stdin"] is not None:
        stdin_name = "stdin.pho"
        open(os.path.join(dest, stdin_name), "wb").write(case["stdin"])
    out_name = m["output_name"].decode("latin-1") if m["output_name"] else None
    cj = {"program": ed.program, "argv": case["argv"], "stdin": stdin_name, "output_file": out_name,
          "status": m["status"]}
    json.dump(cj, open(os.path.join(dest, "case.json"), "w"), indent=1)
    for sub, res in (("expected", m), ("actual", p)):
        os.makedirs(os.path.join(dest, sub))
        open(os.path.join(dest, sub, "stdout"), "wb").write(res["stdout"])
        err = res["stderr"]
        if sub == "expected":
            err = err.replace(model.HOMEPAGE.encode(), HOMEPAGE_MARK)
        open(os.path.join(dest, sub, "stderr"), "wb").write(err)
        if res["output"] is not None:
            open(os.path.join(dest, sub, "output"), "wb").write(res["output"])
        open(os.path.join(dest, sub, "status"), "w").write(str(res["status"]))


def one(job):
    edition, program, save_dir, label, source = job
    ed = model.EDITIONS[edition]
    case = load_case(source) if isinstance(source, str) else random_case(source[0], source[1], ed)
    what, m, p = compare(ed, program, case)
    if not what:
        return label, "same", m["status"]
    save(os.path.join(save_dir, label), ed, case, m, p)
    return label, "differ", what


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--edition", required=True, choices=["301", "206"])
    ap.add_argument("--program", required=True, help="the built program of that edition")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=200)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--save", default=os.path.join(tempfile.gettempdir(), "sontra-model-mismatch"))
    ap.add_argument("--quiet", action="store_true", help="print only the summary")
    ap.add_argument("cases", nargs="*", help="case folders to run instead of random cases")
    a = ap.parse_args()
    program = os.path.abspath(a.program)
    if a.cases:
        jobs = [(a.edition, program, a.save, os.path.basename(os.path.normpath(c)), os.path.abspath(c))
                for c in a.cases]
    else:
        jobs = [(a.edition, program, a.save, "%d-%d" % (a.seed, k), (a.seed, k)) for k in range(a.count)]
    os.makedirs(a.save, exist_ok=True)
    results = {}
    statuses = {}
    with multiprocessing.Pool(max(a.jobs, 1)) as pool:
        for label, res, info in pool.imap_unordered(one, jobs):
            results[res] = results.get(res, 0) + 1
            if res == "differ" and not a.quiet:
                print("MISMATCH", label, info, flush=True)
            elif res == "same":
                statuses[info] = statuses.get(info, 0) + 1
    print("edition %s: %d cases, %s; statuses of agreeing runs: %s" % (
        a.edition, len(jobs), results, dict(sorted(statuses.items(), key=lambda x: str(x[0])))))
    if results.get("differ"):
        print("mismatches saved under", a.save)
    return 1 if results.get("differ") else 0


if __name__ == "__main__":
    sys.exit(main())
