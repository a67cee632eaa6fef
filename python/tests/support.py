"""What the Python module's tests share: the built programs, voices made by
our own database writer, and runs of the sontra program to compare with.

CTest passes the paths in the environment (python/tests/CMakeLists.txt).
"""

import os
import subprocess
import tempfile
import warnings
from pathlib import Path

import numpy as np

import sontra

PROGRAM = os.environ["SONTRA_PROGRAM"]
DBWRITER = os.environ["SONTRA_DBWRITER"]
DEMO_VOICE = os.environ["SONTRA_DEMO_VOICE"]
SOURCE_DIR = Path(os.environ["SONTRA_SOURCE_DIR"])
BINARY_DIR = Path(os.environ["SONTRA_BINARY_DIR"])
DEMO_PHO = (SOURCE_DIR / "examples" / "demo.pho").read_text()
VECTORS = SOURCE_DIR / "tests" / "vectors" / "sontra"

# A tiny raw voice: phones _, a and one whose name is the Latin-1 byte E9
# (not UTF-8), period length 4, every diphone one loud period.
TINY_DESCRIPTION = r"""
period_length 4
freq 8000
main _ a 2 1 1
main a _ 2 1 1
main _ _ 2 1 1
main a \xe9 2 1 1
main \xe9 _ 2 1 1
main _ \xe9 2 1 1
types 2 2 2 2 2 2
samples 0 9000 -9000 0  0 12000 -12000 0  0 1 -1 0  0 20000 -20000 0  0 7000 -7000 0  0 3000 -3000 0
info tiny test voice
info caf\xe9
"""


class Scratch:
    """A temporary directory for one test class."""

    def __init__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="sontra-python-")
        self.path = Path(self._dir.name)

    def file(self, name):
        return self.path / name

    def cleanup(self):
        self._dir.cleanup()


def write_voice(description, path):
    """Builds a database with sontra-dbwriter from a text description."""
    subprocess.run([DBWRITER, "-", str(path)], input=description.encode(), check=True)
    return str(path)


class Outcome:
    """What a run gave: status as a shell shows it, samples, standard error."""

    def __init__(self, status, samples, diagnostics):
        self.status = status
        self.samples = samples
        self.diagnostics = diagnostics

    def __repr__(self):
        return f"Outcome(status={self.status}, {len(self.samples)} samples, {self.diagnostics!r})"


def run_program(voice, pho, options, scratch, program=PROGRAM):
    """Runs the sontra program on pho text (str or bytes), raw output."""
    pho_path = scratch.file("input.pho")
    pho_path.write_bytes(pho if isinstance(pho, bytes) else pho.encode())
    out_path = scratch.file("output.raw")
    if out_path.exists():
        out_path.unlink()
    result = subprocess.run([str(program), *options, str(voice), str(pho_path), str(out_path)],
                            capture_output=True, check=False)
    samples = np.fromfile(out_path, dtype=">i2") if out_path.exists() else np.zeros(0, ">i2")
    return Outcome(result.returncode, samples, os.fsdecode(result.stderr))


def run_module(voice, phones, settings):
    """Runs the module the same way: the status and diagnostics the program
    would give, from sontra.Error and the warnings."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            samples = sontra.Voice(voice).synthesize(phones, **settings)
            status, message = 0, ""
        except sontra.Error as e:
            samples, status, message = np.zeros(0, np.int16), 256 + e.code, e.message
    texts = "".join(str(w.message) + "\n" for w in caught if w.category is sontra.SontraWarning)
    return Outcome(status, samples, texts + message)
