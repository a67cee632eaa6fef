"""The sontra module against the sontra program: the same samples, warnings
and errors for the same input; phone records against pho text; labels."""

import pickle
import subprocess
import unittest
import warnings

import numpy as np

import sontra
from support import (DEMO_PHO, DEMO_VOICE, PROGRAM, TINY_DESCRIPTION, VECTORS, Scratch,
                     run_module, run_program, write_voice)

# Phones of the demo voice with comments, both pair forms, commands and flush
# lines: three utterances in one run.
MIXED_PHO = """; a comment
_ 50
a 80 (50, 130)
;; T = 1.5
m 60
#
o 90 20 110 80 95
;;F=1.3
e 100 50 120
  l 70
i 120 10 140 (90,100)
# end of the second
_ 40
"""


class AgreesWithProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = Scratch()

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def assert_agrees(self, voice, pho, settings, options):
        program = run_program(voice, pho, options, self.scratch)
        module = run_module(voice, pho, settings)
        self.assertEqual(module.status, program.status, (module, program))
        self.assertEqual(module.diagnostics, program.diagnostics)
        if program.status == 0:
            self.assertEqual(module.samples.dtype, np.int16)
            self.assertEqual(module.samples.ndim, 1)
            np.testing.assert_array_equal(module.samples, program.samples)

    def test_samples_warnings_and_errors_of_the_program(self):
        bad = self.scratch.file("not-a-voice")
        bad.write_text("this is no database\n" * 10)
        cases = [
            # (voice, pho, module settings, program options)
            (DEMO_VOICE, DEMO_PHO, {}, []),
            (DEMO_VOICE, DEMO_PHO, dict(volume=0.6, time_ratio=1.3, frequency_ratio=0.8),
             ["-v", "0.6", "-t", "1.3", "-f", "0.8"]),
            (DEMO_VOICE, DEMO_PHO, dict(voice_frequency=22050), ["-l", "22050"]),
            (DEMO_VOICE, DEMO_PHO, dict(smoothing=False, volume=-1.5), ["-s", "-v", "-1.5"]),
            (DEMO_VOICE, MIXED_PHO, {}, []),
            (DEMO_VOICE, MIXED_PHO.encode(), dict(time_ratio=0.7), ["-t", "0.7"]),
            (DEMO_VOICE, "", {}, []),
            (DEMO_VOICE, b"_ 50\r\na 80\x00 50 120\r\nm 60\r\n", {}, []),  # CR LF, NUL
            # warnings: an unknown diphone as silence, saturated samples
            (DEMO_VOICE, "_ 50\na 80 50 120\nx 50\n_ 50\n", dict(unknown_as_silence=True), ["-e"]),
            (DEMO_VOICE, "_ 50\na 80 50 120\no 60\n_ 50\n", dict(volume=40), ["-v", "40"]),
            # errors, warnings before them kept
            (DEMO_VOICE, "_ 50\na 80 50 120\nx 50\n_ 50\n", {}, []),
            (DEMO_VOICE, "_ 50\na 80 50 120\n_ 50\n#\nq\n", dict(volume=40), ["-v", "40"]),
            (DEMO_VOICE, "_ 50\na 80 10 120 30\n", {}, []),
            (DEMO_VOICE, "a 100 ; note\n", {}, []),
            (DEMO_VOICE, b"_ 50\na\x00x 80 50 120\n", {}, []),
            (str(self.scratch.file("missing.db")), DEMO_PHO, {}, []),
            (str(bad), DEMO_PHO, {}, []),
        ]
        # the conformance voices: coded, raw, eight- and sixteen-byte layouts
        for folder, voice, pho in [("c0001-ok-coded", "db.dat", "x0"),
                                   ("c0002-ok-raw1", "voice.db", "in0.pho"),
                                   ("c0004-ok-sixteen", "v1", "in0.pho"),
                                   ("c0005-ok-eight", "voice.db", "utt0.pho")]:
            inputs = VECTORS / folder / "input"
            cases.append((str(inputs / voice), (inputs / pho).read_bytes(),
                          dict(unknown_as_silence=True), ["-e"]))
        for voice, pho, settings, options in cases:
            with self.subTest(voice=voice, pho=pho[:40], options=options):
                self.assert_agrees(voice, pho, settings, options)

    def test_voice_information(self):
        path = write_voice(TINY_DESCRIPTION, self.scratch.file("tiny.db"))
        voice = sontra.Voice(path)
        self.assertEqual(voice.sample_rate, 8000)
        self.assertEqual(voice.silence_phone, "_")
        self.assertEqual(voice.phone_names, ["_", "a", "\udce9"])
        self.assertTrue(voice.has_diphone("a", "\udce9"))
        self.assertTrue(voice.has_diphone(b"a", b"\xe9"))
        self.assertFalse(voice.has_diphone("\udce9", "a"))
        self.assertEqual(voice.info[:2], ["tiny test voice", "caf\udce9"])
        printed = subprocess.run([PROGRAM, "-i", path, "/dev/null", str(self.scratch.file("i.raw"))],
                                 capture_output=True, check=True).stdout
        self.assertEqual(printed, b"".join(b"\n" + s.encode("utf-8", "surrogateescape") + b"\n"
                                           for s in voice.info))
        self.assertEqual(voice.path, path)
        again = pickle.loads(pickle.dumps(voice))  # as multiprocessing sends it
        self.assertEqual((again.path, again.phone_names), (path, voice.phone_names))

    def test_names_that_are_not_utf8_go_back_as_the_same_bytes(self):
        path = write_voice(TINY_DESCRIPTION, self.scratch.file("tiny.db"))
        pho = b"_ 20\na 30 50 300\n\xe9 40 (50, 250)\n_ 20\n"
        program = run_program(path, pho, [], self.scratch)
        self.assertEqual(program.status, 0, program)
        voice = sontra.Voice(path)
        name = voice.phone_names[-1]
        from_text = voice.synthesize(pho.decode("utf-8", "surrogateescape"))
        from_records, labels = voice.synthesize(
            [("_", 20), ("a", 30, [(50, 300)]), (name, 40, [(50, 250)]), ("_", 20)], labels=True)
        for samples in (voice.synthesize(pho), from_text, from_records):
            np.testing.assert_array_equal(samples, program.samples)
        self.assertIn(name, [label.name for label in labels])


class PhoneRecords(unittest.TestCase):
    RECORDS = [
        ("_", 60),
        ("s", 110),
        ("a", 120, [(40, 125)]),
        ("l", 33.3, []),
        ("o", 110.5, ((50, 130.25),)),
        ("m", 70, None),
        ["e", 140, [[50, 118], (100, 112.1)]],
        ("_", 0.1),
        ("i", np.float32(90), np.array([[10.0, 140.0], [90.0, 100.0]])),
        ("u", 1e-3, [(1e30, 120)]),
        ("_", 180),
    ]
    PHO = """_ 60
s 110
a 120 40 125
l 33.3
o 110.5 (50, 130.25)
m 70
e 140 50 118 100 112.1
_ 0.1
i 90 10 140 90 100
u 0.001 1e30 120
_ 180
"""

    @classmethod
    def setUpClass(cls):
        cls.voice = sontra.Voice(DEMO_VOICE)

    def test_records_give_the_samples_and_labels_of_pho_text(self):
        for settings in ({}, dict(time_ratio=1.7, frequency_ratio=0.9, voice_frequency=11025)):
            with self.subTest(settings=settings):
                text = self.voice.synthesize(self.PHO, labels=True, **settings)
                records = self.voice.synthesize(iter(self.RECORDS), labels=True, **settings)
                np.testing.assert_array_equal(records[0], text[0])
                self.assertEqual(records[1], text[1])

    def test_malformed_records(self):
        cases = [
            ([("a b", 100)], sontra.Error),
            ([("", 100)], sontra.Error),
            ([(";a", 100)], sontra.Error),
            ([("#", 100)], sontra.Error),
            ([("a", float("nan"))], sontra.Error),
            ([("a", 100, [(1e300, 120)])], sontra.Error),  # infinite as a float
            ([("a",)], TypeError),
            (["a 100"], TypeError),
            ([("a", "100")], TypeError),
            ([(7, 100)], TypeError),
            ([("a", 100, [(50,)])], TypeError),
            ([("a", 100, [(50, "x")])], TypeError),
            ([("a", 100, 5)], TypeError),
            (5, TypeError),
        ]
        for records, expected in cases:
            with self.subTest(records=records):
                with self.assertRaises(expected) as raised:
                    self.voice.synthesize(records)
                if expected is sontra.Error:
                    self.assertEqual(raised.exception.code, -3)
                    self.assertTrue(raised.exception.message.startswith("Phone record 1: "))


class Labels(unittest.TestCase):
    def test_labels_tile_the_output(self):
        voice = sontra.Voice(DEMO_VOICE)
        for pho, settings in [(DEMO_PHO, {}), (MIXED_PHO, dict(voice_frequency=8000)),
                              (MIXED_PHO, dict(time_ratio=0.5)), ("", {})]:
            with self.subTest(pho=pho[:30], settings=settings):
                samples, labels = voice.synthesize(pho, labels=True, **settings)
                np.testing.assert_array_equal(samples, voice.synthesize(pho, **settings))
                self.assertTrue(all(isinstance(label, sontra.Label) for label in labels))
                self.assertEqual(labels[0].start, 0)
                self.assertEqual(labels[-1].end, len(samples))
                for before, after in zip(labels, labels[1:]):
                    self.assertEqual(before.end, after.start)
                    self.assertLessEqual(before.start, before.end)
                # every phone of the text, in order, among the opening and
                # closing silences
                phones = [line.split()[0] for line in pho.splitlines()
                          if line.strip() and line.strip()[0] not in ";#"]
                self.assertEqual([l.name for l in labels if l.name != "_"],
                                 [p for p in phones if p != "_"])


class Errors(unittest.TestCase):
    def test_settings_the_program_refuses(self):
        voice = sontra.Voice(DEMO_VOICE)
        cases = [
            (dict(volume=0), "Error in the format of the volume ratio : 0\n"),
            (dict(time_ratio=0.0), "Error in the format of the time ratio : 0\n"),
            (dict(frequency_ratio=0), "Error in the format of the frequency ratio : 0\n"),
            (dict(time_ratio=-1), "Error in the format of the time ratio : -1\n"),
            (dict(volume=float("nan")), "Error in the format of the volume ratio : nan\n"),
            (dict(frequency_ratio=1e300), "Error in the format of the frequency ratio : inf\n"),
            (dict(voice_frequency=0), "Error in the format of the Voice ratio : 0\n"),
            (dict(voice_frequency=70000), "Error in the format of the Voice ratio : 70000\n"),
            (dict(voice_frequency=-1), "Error in the format of the Voice ratio : -1\n"),
        ]
        for settings, message in cases:
            with self.subTest(settings=settings):
                with self.assertRaises(sontra.Error) as raised:
                    voice.synthesize(DEMO_PHO, **settings)
                self.assertEqual((raised.exception.code, raised.exception.message), (-4, message))
        for settings in (dict(volume="2"), dict(voice_frequency=8000.0), dict(time_ratio=None)):
            with self.subTest(settings=settings):
                self.assertRaises(TypeError, voice.synthesize, DEMO_PHO, **settings)

    def test_the_exception_carries_code_and_message(self):
        with self.assertRaises(sontra.Error) as raised:
            sontra.Voice(DEMO_VOICE).synthesize("_ 50\na\n")
        error = raised.exception
        self.assertIsInstance(error, Exception)
        self.assertEqual(error.code, -3)
        self.assertEqual(error.message, "Fatal error in line:a\n\n")  # the line, with its end
        self.assertEqual(error.args, (-3, "Fatal error in line:a\n\n"))
        self.assertEqual(str(error), "Fatal error in line:a (code -3)")
        again = pickle.loads(pickle.dumps(error))  # as multiprocessing sends it
        self.assertEqual((again.code, again.message), (error.code, error.message))

    def test_warnings_point_at_the_caller(self):
        voice = sontra.Voice(DEMO_VOICE)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            voice.synthesize("_ 50\nx 50\n_ 50\n", unknown_as_silence=True)
        self.assertEqual([w.category for w in caught], [sontra.SontraWarning])
        self.assertEqual(str(caught[0].message), "Warning: _-x unkown, replaced with _-_")
        self.assertEqual(caught[0].filename, __file__)
        with warnings.catch_warnings():
            warnings.simplefilter("error", sontra.SontraWarning)
            self.assertRaises(sontra.SontraWarning, voice.synthesize, "_ 50\nx 50\n_ 50\n",
                              unknown_as_silence=True)


if __name__ == "__main__":
    unittest.main()
