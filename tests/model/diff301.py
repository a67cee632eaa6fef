#!/usr/bin/env python3
"""Differential runner: the built program against the independent model.

  diff301.py cases DIR...          run existing case folders through both
  diff301.py random N [SEED]       run N random cases (gen301.py) through both;
                                   mismatches are saved under --save (default
                                   /tmp/diff301-mismatch/<n>) in the case-folder
                                   layout (case.json, input/, expected/ with
                                   the model's results)
Options: --prog PATH (default build/sontra), --save DIR, --quiet.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import model301  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(HERE))
PROG = os.path.join(ROOT, "build", "sontra")
HOMEPAGE_MARK = b"@HOMEPAGE@"


def set_banner(prog):
    r = subprocess.run([prog], stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd="/tmp",
                       executable=prog)
    model301.BANNER = r.stdout.decode("latin-1")


def run_program(prog, argv, cwd, stdin_bytes, timeout=900):
    # the limit only catches a hang: far above any run on a busy machine
    try:
        r = subprocess.run([b"sontra"] + [x.encode("latin-1") for x in argv], executable=prog, cwd=cwd, input=stdin_bytes or b"",
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        status = r.returncode & 0xFF if r.returncode >= 0 else 128 - r.returncode
        return status, r.stdout, r.stderr
    except subprocess.TimeoutExpired:
        return "timed out", b"", b""


def compare(prog, case, quiet=False):
    """case: dict argv, stdin (bytes or None), files {name: bytes}, output_file.
    Returns (ok, details)."""
    with tempfile.TemporaryDirectory() as d1, tempfile.TemporaryDirectory() as d2:
        for dd in (d1, d2):
            for name, data in case["files"].items():
                with open(os.path.join(dd, name), "wb") as fh:
                    fh.write(data)
        argv = [a if isinstance(a, str) else a.decode("latin-1") for a in case["argv"]]
        st, out, err = run_program(prog, argv, d1, case.get("stdin"))
        try:
            m = model301.run([a.encode("latin-1") for a in argv], d2, case.get("stdin"))
        except Exception as e:  # model fault: report it as such
            return False, {"model_exception": repr(e)}
        diffs = {}
        if st != m["status"]:
            diffs["status"] = (st, m["status"])
        if out != m["stdout"]:
            diffs["stdout"] = first_diff(out, m["stdout"])
        if err != m["stderr"]:
            diffs["stderr"] = (err[:300], m["stderr"][:300])
        if m["output_name"] is not None:
            p = os.path.join(d1, m["output_name"].decode("latin-1"))
            got = open(p, "rb").read() if os.path.exists(p) else None
            if got != m["output"]:
                diffs["output"] = first_diff(got or b"", m["output"])
        return not diffs, {"diffs": diffs, "model": m}


def first_diff(a, b):
    n = min(len(a), len(b))
    for i in range(n):
        if a[i] != b[i]:
            return "len %d vs %d, first difference at byte %d" % (len(a), len(b), i)
    return "len %d vs %d" % (len(a), len(b))


def load_case_dir(d):
    cj = json.load(open(os.path.join(d, "case.json")))
    files = {}
    ind = os.path.join(d, "input")
    for name in os.listdir(ind):
        files[name] = open(os.path.join(ind, name), "rb").read()
    stdin = files.get(cj["stdin"]) if cj.get("stdin") else None
    return {"argv": cj["argv"], "stdin": stdin, "files": files, "output_file": cj.get("output_file")}


def save_case(dirname, case, model_result):
    os.makedirs(os.path.join(dirname, "input"), exist_ok=True)
    os.makedirs(os.path.join(dirname, "expected"), exist_ok=True)
    for name, data in case["files"].items():
        open(os.path.join(dirname, "input", name), "wb").write(data)
    stdin_name = None
    if case.get("stdin") is not None:
        stdin_name = "stdin.pho"
        open(os.path.join(dirname, "input", stdin_name), "wb").write(case["stdin"])
    out_name = model_result["output_name"].decode("latin-1") if model_result["output_name"] else None
    cj = {"program": "sontra", "argv": [a if isinstance(a, str) else a.decode("latin-1") for a in case["argv"]],
          "stdin": stdin_name, "output_file": out_name, "status": model_result["status"]}
    json.dump(cj, open(os.path.join(dirname, "case.json"), "w"), indent=1)
    open(os.path.join(dirname, "expected", "stdout"), "wb").write(model_result["stdout"])
    err = model_result["stderr"].replace(model301.HOMEPAGE.encode(), HOMEPAGE_MARK)
    open(os.path.join(dirname, "expected", "stderr"), "wb").write(err)
    if out_name:
        open(os.path.join(dirname, "expected", "output"), "wb").write(model_result["output"])


def main():
    args = sys.argv[1:]
    prog = PROG
    save = "/tmp/diff301-mismatch"
    quiet = False
    while args and args[0].startswith("--"):
        if args[0] == "--prog":
            prog = os.path.abspath(args[1])
            args = args[2:]
        elif args[0] == "--save":
            save = args[1]
            args = args[2:]
        elif args[0] == "--quiet":
            quiet = True
            args = args[1:]
        else:
            sys.exit("unknown option " + args[0])
    set_banner(prog)
    if args[0] == "cases":
        bad = 0
        for d in args[1:]:
            case = load_case_dir(d)
            ok, det = compare(prog, case)
            if not ok:
                bad += 1
                print("MISMATCH", d, det.get("diffs") or det)
        print("%d cases, %d mismatches" % (len(args) - 1, bad))
        return 1 if bad else 0
    elif args[0] == "random":
        import gen301
        import random
        n = int(args[1])
        seed = int(args[2]) if len(args) > 2 else 1
        bad = 0
        os.makedirs(save, exist_ok=True)
        for k in range(n):
            rng = random.Random(seed * 1000003 + k)
            case = gen301.make_case(rng)
            ok, det = compare(prog, case)
            if not ok:
                bad += 1
                d = os.path.join(save, "s%d-%d" % (seed, k))
                if "model" in det:
                    save_case(d, case, det["model"])
                else:
                    os.makedirs(d, exist_ok=True)
                    json.dump({"argv": [a if isinstance(a, str) else a.decode("latin-1") for a in case["argv"]]},
                              open(os.path.join(d, "case.json"), "w"))
                    for name, data in case["files"].items():
                        os.makedirs(os.path.join(d, "input"), exist_ok=True)
                        open(os.path.join(d, "input", name), "wb").write(data)
                if not quiet:
                    print("MISMATCH seed %d case %d:" % (seed, k), det.get("diffs") or det, flush=True)
        print("seed %d: %d cases, %d mismatches" % (seed, n, bad))
        return 1 if bad else 0
    sys.exit("unknown command " + args[0])


if __name__ == "__main__":
    sys.exit(main())
