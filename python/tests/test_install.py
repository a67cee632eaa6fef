"""The package as `cmake --install` puts it into a fresh prefix, imported from
there by a fresh interpreter; and the example script that builds a pitch
continuum."""

import os
import subprocess
import sys
import sysconfig
import unittest
import wave

import numpy as np

from support import (BINARY_DIR, DEMO_PHO, DEMO_VOICE, PROGRAM, SOURCE_DIR, Scratch,
                     run_program)


def site_dir(prefix):
    """Where the package goes under a prefix, as the README tells."""
    kind = "dist-packages" if "deb_system" in sysconfig.get_scheme_names() else "site-packages"
    return prefix / "lib" / f"python{sys.version_info.major}.{sys.version_info.minor}" / kind


def clean_environment(**extra):
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env.update(extra)
    return env


class Installed(unittest.TestCase):
    def test_the_installed_package_gives_the_programs_samples(self):
        scratch = Scratch()
        self.addCleanup(scratch.cleanup)
        prefix = scratch.file("prefix")
        subprocess.run([os.environ["CMAKE_COMMAND"], "--install", str(BINARY_DIR),
                        "--prefix", str(prefix)], check=True, stdout=subprocess.DEVNULL)
        site = site_dir(prefix)
        package = site / "sontra"
        for name in ("__init__.py", "_sontra.pyi", "py.typed"):
            self.assertTrue((package / name).is_file(), name)
        self.assertEqual(len(list(package.glob("_sontra*.so"))), 1)

        # import sontra from the prefix alone, in a directory of its own
        script = ("import sys, sontra\n"
                  "voice = sontra.Voice(sys.argv[1])\n"
                  "samples = voice.synthesize(open(sys.argv[2]).read())\n"
                  "samples.astype('>i2').tofile(sys.argv[3])\n"
                  "print(sontra.__file__)\n")
        pho = scratch.file("demo.pho")
        pho.write_text(DEMO_PHO)
        out = scratch.file("module.raw")
        run = subprocess.run([sys.executable, "-c", script, DEMO_VOICE, str(pho), str(out)],
                             cwd=scratch.path, env=clean_environment(PYTHONPATH=str(site)),
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.strip(), str(package / "__init__.py"))
        # the installed program, where the install holds the programs too
        installed = prefix / "bin" / "sontra"
        program = run_program(DEMO_VOICE, DEMO_PHO, [], scratch,
                              installed if installed.exists() else PROGRAM)
        self.assertEqual(program.status, 0)
        np.testing.assert_array_equal(np.fromfile(out, ">i2"), program.samples)


class Example(unittest.TestCase):
    def test_the_pitch_continuum(self):
        scratch = Scratch()
        self.addCleanup(scratch.cleanup)
        script = SOURCE_DIR / "examples" / "python" / "pitch_continuum.py"
        run = subprocess.run([sys.executable, str(script), DEMO_VOICE, str(scratch.path)],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        frames = []
        for n in range(1, 6):
            # each WAV file holds the samples the program makes of its pho file
            with wave.open(str(scratch.file(f"continuum_{n}.wav"))) as made:
                self.assertEqual((made.getnchannels(), made.getsampwidth(), made.getframerate()),
                                 (1, 2, 16000))
                samples = np.frombuffer(made.readframes(made.getnframes()), "<i2")
            program = run_program(DEMO_VOICE, scratch.file(f"continuum_{n}.pho").read_bytes(),
                                  [], scratch)
            self.assertEqual(program.status, 0, program)
            np.testing.assert_array_equal(samples, program.samples)
            frames.append(samples)
        self.assertFalse(scratch.file("continuum_6.wav").exists())
        # five different pitch levels of one word
        self.assertEqual(len({f.tobytes() for f in frames}), 5)


if __name__ == "__main__":
    unittest.main()
