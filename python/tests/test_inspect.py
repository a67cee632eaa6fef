"""Voice.diphone: a diphone's frames, period types and marks as numpy arrays,
and the example that plots one (run without a display)."""

import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import numpy as np

import sontra
from support import SOURCE_DIR, write_voice

# Period length 4: _-a two voiced periods (frames 1..8), a-_ one unvoiced
# then one voiced period (three frames), _-_ one voiced period.
VOICE = """
period_length 4
freq 8000
main _ a 5 2 2
main a _ 6 2 3
main _ _ 2 1 1
types 2 2 0 2 2
samples 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24
info inspect test
"""


class DiphoneTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.path = Path(cls.dir.name) / "v.db"
        write_voice(VOICE, cls.path)
        cls.voice = sontra.Voice(cls.path)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_frames_types_and_marks(self):
        d = self.voice.diphone("a", "_")
        self.assertEqual((d.left, d.right, d.sample_rate, d.period_length, d.boundary), ("a", "_", 8000, 4, 6))
        self.assertEqual(d.types.dtype, np.uint8)
        self.assertEqual(d.types.tolist(), [0, 2])
        self.assertEqual(d.voiced.tolist(), [False, True])
        # The unvoiced period reads frames 0 and 1, the voiced one repeats frame 2.
        self.assertEqual(d.frame_of_period.tolist(), [0, 2])
        self.assertEqual(d.frames.dtype, np.int16)
        self.assertEqual(d.frames.tolist(), [[9, 10, 11, 12], [13, 14, 15, 16], [17, 18, 19, 20]])
        self.assertEqual(d.marks.tolist(), [4, 8])
        self.assertEqual(d.rendered.shape, (12,))
        # The first period's window rises over frame 0 and falls over frame 1.
        self.assertEqual(d.rendered[:2].tolist(), [0, 1])

    def test_missing_diphone_raises(self):
        with self.assertRaises(sontra.Error) as caught:
            self.voice.diphone("a", "b")
        self.assertEqual(caught.exception.code, -63)
        self.assertEqual(caught.exception.message, "FATAL ERROR: no diphone a-b\n")

    @unittest.skipIf(importlib.util.find_spec("matplotlib") is None, "matplotlib is missing")
    def test_plot_example_writes_a_png(self):
        out = Path(self.dir.name) / "d.png"
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        run = subprocess.run([sys.executable, str(SOURCE_DIR / "examples" / "python" / "plot_diphone.py"),
                              str(self.path), "a-_", str(out)], env=env, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(out.read_bytes()[:8], b"\x89PNG\r\n\x1a\n")
        bad = subprocess.run([sys.executable, str(SOURCE_DIR / "examples" / "python" / "plot_diphone.py"),
                              str(self.path), "a-b", str(out)], env=env, capture_output=True, text=True)
        self.assertEqual(bad.returncode, 1)
        self.assertIn("no diphone a-b", bad.stderr)


if __name__ == "__main__":
    unittest.main()
