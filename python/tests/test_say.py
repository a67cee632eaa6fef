"""sontra.say and sontra.text_to_pho against the sontra-say program, on a
small voice with every diphone of the English front end's phones."""

import math
import os
import signal
import subprocess
import threading
import time
import unittest
import warnings
import wave

import numpy as np

import sontra
from support import DEMO_VOICE, Scratch, write_voice

SAY_PROGRAM = os.environ["SONTRA_SAY_PROGRAM"]
TEXT = "Hello there. The quick brown fox, Dr. Smith said, jumps over 12 lazy dogs!"


def english_description(names):
    """Every pair of the names, two periods of 80 samples at 8000 Hz each, a
    waveform of its own; the silence (the first name) closes the table."""
    silence = names[0]
    lines = ["freq 8000", "period_length 80", "info test voice of the English phones"]
    pairs = [(l, r) for l in names for r in names if not (l == silence == r)]
    pairs.append((silence, silence))
    for number, (left, right) in enumerate(pairs, 1):
        level = 0 if left == silence == right else 3000 + 10 * (number % 50)
        wave_ = [round(level * math.sin(2 * math.pi * i * (1 + number % 7) / 80)) for i in range(160)]
        lines += [f"main {left} {right} 80 2 2", "types 2 2",
                  "samples " + " ".join(map(str, wave_))]
    return "\n".join(lines) + "\n"


class Say(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = Scratch()
        cls.voice_path = write_voice(english_description(sontra.english_phone_names()),
                                     cls.scratch.file("english.db"))
        cls.voice = sontra.Voice(cls.voice_path)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def run_say(self, *args):
        return subprocess.run([SAY_PROGRAM, "--voice", self.voice_path, *args],
                              capture_output=True, check=False)

    def test_samples_and_pho_text_of_the_program(self):
        cases = [({}, []),
                 (dict(rate=1.3, pitch=0.8, volume=0.5),
                  ["--rate", "1.3", "--pitch", "0.8", "--volume", "0.5"])]
        for settings, options in cases:
            with self.subTest(settings=settings):
                out = self.scratch.file("say.wav")
                run = self.run_say(*options, "-o", str(out), TEXT)
                self.assertEqual(run.returncode, 0, run.stderr)
                with wave.open(str(out)) as made:
                    expected = np.frombuffer(made.readframes(made.getnframes()), "<i2")
                samples, labels = sontra.say(TEXT, self.voice, labels=True, **settings)
                np.testing.assert_array_equal(samples, expected)
                self.assertEqual((labels[0].start, labels[-1].end), (0, len(samples)))
                np.testing.assert_array_equal(sontra.say(TEXT, self.voice_path, **settings),
                                              expected)

                pho_options = [o for o in options if o not in ("--volume", "0.5")]
                run = self.run_say(*pho_options, "--pho", "-o", str(self.scratch.file("say.pho")),
                                   TEXT)
                self.assertEqual(run.returncode, 0, run.stderr)
                pitch = {k: v for k, v in settings.items() if k != "volume"}
                self.assertEqual(sontra.text_to_pho(TEXT, self.voice, **pitch),
                                 self.scratch.file("say.pho").read_text())

    def test_the_voices_profile_is_read_and_applied(self):
        self.assertIsNone(self.voice.profile)
        folder = self.scratch.file("profiled")
        folder.mkdir()
        path = folder / "v.db"
        path.write_bytes(open(self.voice_path, "rb").read())
        (folder / "v.profile").write_text("name v\nsex female\nduration-stretch 1.5\nphone dh d\n")
        voice = sontra.Voice(path)
        self.assertEqual((voice.profile["name"], voice.profile["sex"], voice.profile["phones"]),
                         ("v", "female", [("dh", "d")]))
        self.assertAlmostEqual(voice.profile["duration_stretch"], 1.5)
        # As sontra-say speaks it: the profile's pace and names.
        run = subprocess.run([SAY_PROGRAM, "--voice", str(path), "--pho", TEXT], capture_output=True,
                             check=False, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(sontra.text_to_pho(TEXT, voice), run.stdout)
        self.assertNotEqual(run.stdout, sontra.text_to_pho(TEXT, self.voice))
        self.assertNotIn("\ndh ", run.stdout)
        (folder / "v.profile").write_text("name v\nf0-mean high\n")
        bad = sontra.Voice(path)  # pho text still speaks
        with self.assertRaises(sontra.Error) as caught:
            bad.profile
        self.assertEqual(caught.exception.code, -80)
        self.assertIn("v.profile, line 2: f0-mean", str(caught.exception))
        with self.assertRaises(sontra.Error):
            sontra.say(TEXT, bad)

    def test_cluster_names_for_plain_pho(self):
        pho = "pau 100\nih 60\nt 50\ns 60\nt 50\nr 40\niy 90 50 100\npau 100\n"
        # The test voice has no cluster names: nothing changes.
        self.assertEqual(sontra.use_cluster_names(pho, self.voice), pho)
        names = sontra.english_phone_names() + ["t_", "_r", "s_", "_t_"]
        clustered = sontra.Voice(write_voice(english_description(names),
                                             self.scratch.file("clusters.db")))
        # By the rule "s t r" opens the syllable; the text says "its | tree".
        self.assertEqual(sontra.use_cluster_names(pho, clustered),
                         pho.replace("s 60\nt 50\nr", "s_ 60\n_t_ 50\n_r"))
        self.assertEqual(sontra.use_cluster_names(pho, clustered, "Its tree."),
                         pho.replace("s 60\nt 50\nr", "s 60\nt_ 50\n_r"))

    def test_pho_text_without_a_voice_has_the_front_ends_names(self):
        pho = sontra.text_to_pho("Stay.")
        names = [line.split()[0] for line in pho.splitlines() if line and line[0] not in ";#"]
        self.assertEqual(names[0], "pau")
        self.assertTrue(set(names) <= set(sontra.english_phone_names()))
        self.assertEqual(sontra.text_to_pho(""), sontra.text_to_pho("   "))

    def test_errors_and_warnings(self):
        with self.assertRaises(sontra.Error) as raised:
            sontra.say("Hi.", DEMO_VOICE)
        run = subprocess.run([SAY_PROGRAM, "--voice", DEMO_VOICE, "-o",
                              str(self.scratch.file("no.wav")), "Hi."], capture_output=True)
        self.assertEqual((raised.exception.code, raised.exception.message),
                         (run.returncode, run.stderr.decode()))
        for bad in (dict(rate=0), dict(pitch=-1), dict(volume=101), dict(rate=float("nan"))):
            with self.subTest(bad=bad):
                self.assertRaises(ValueError, sontra.say, "Hi.", self.voice, **bad)

        text = "Caf\u00e9 \u2603 ok."
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            samples = sontra.say(text, self.voice)
        run = self.run_say("-o", str(self.scratch.file("w.wav")), text)
        self.assertEqual(run.returncode, 0)
        self.assertEqual("".join(str(w.message) + "\n" for w in caught), run.stderr.decode())
        self.assertEqual(caught[0].filename, __file__)
        with wave.open(str(self.scratch.file("w.wav"))) as made:
            np.testing.assert_array_equal(
                samples, np.frombuffer(made.readframes(made.getnframes()), "<i2"))

    def test_words_point_back_into_the_text(self):
        text = "Caf\u00e9 costs 3/4 now."
        samples, labels, words = sontra.say(text, self.voice, labels=True, words=True)
        # Offsets are bytes of the UTF-8 text; every word read from "3/4"
        # has its offsets.
        data = text.encode()
        spans = [(w.text, w.source, data[w.source_start:w.source_end]) for w in words]
        self.assertEqual(spans[0], ("cafe", "Cafe", "Caf\u00e9".encode()))
        self.assertEqual(spans[1], ("costs", "costs", b"costs"))
        self.assertEqual(spans[2], ("three", "3/4", b"3/4"))
        self.assertEqual(spans[-1], ("now", "now", b"now"))
        self.assertTrue(all(s[1:] == ("3/4", b"3/4") for s in spans[2:-1]), spans)
        self.assertTrue(all(w.start < w.end for w in words))
        self.assertEqual([w.start for w in words], sorted(w.start for w in words))
        self.assertLessEqual(words[-1].end, len(samples))
        self.assertEqual(sontra.say(text, self.voice, marks=True)[1], [])

    def test_ssml_with_marks(self):
        doc = ('<speak>Hello <mark name="a"/>there.<break time="300ms"/>'
               '<prosody rate="slow">Good <mark name="b"/>day.</prosody><mark name="end"/></speak>')
        out = self.scratch.file("ssml.wav")
        run = self.run_say("--ssml", "-o", str(out), doc)
        self.assertEqual(run.returncode, 0, run.stderr)
        with wave.open(str(out)) as made:
            expected = np.frombuffer(made.readframes(made.getnframes()), "<i2")
        samples, words, marks = sontra.say(doc, self.voice, ssml=True, words=True, marks=True)
        np.testing.assert_array_equal(samples, expected)
        starts = {w.text: w.start for w in words}
        self.assertEqual(marks, [sontra.Mark("a", starts["there"]), sontra.Mark("b", starts["day"]),
                                 sontra.Mark("end", len(samples))])

        bad = "<speak>Hello <break></speak>"
        with self.assertRaises(sontra.Error) as raised:
            sontra.say(bad, self.voice, ssml=True)
        run = self.run_say("--ssml", "-o", str(self.scratch.file("bad.wav")), bad)
        self.assertEqual((raised.exception.code, raised.exception.message),
                         (run.returncode, run.stderr.decode()))
        # Without ssml=True the tags are text.
        self.assertGreater(len(sontra.say(bad, self.voice)), 0)

    def test_ctrl_c_ends_a_long_call_between_sentences(self):
        text = "".join(f"Sentence {i} says {i * 7} things. " for i in range(3000))
        pho = sontra.text_to_pho(TEXT, self.voice) * 1200
        calls = {"text_to_pho": lambda: sontra.text_to_pho(text, self.voice),
                 "synthesize": lambda: self.voice.synthesize(pho)}
        for name, call in calls.items():
            with self.subTest(call=name):
                start = time.monotonic()
                call()
                whole = time.monotonic() - start
                if whole < 0.3:
                    self.skipTest(f"{name} took {whole:.2f} s: too short to interrupt")
                timer = threading.Timer(0.05, os.kill, (os.getpid(), signal.SIGINT))
                start = time.monotonic()
                timer.start()
                with self.assertRaises(KeyboardInterrupt):
                    call()
                    time.sleep(60)  # the signal came after the call: it ends the sleep
                interrupted = time.monotonic() - start
                timer.join()
                self.assertLess(interrupted, whole / 2)

    def test_values_it_cannot_speak_and_paths_with_a_zero_byte_are_refused(self):
        for bad in (dict(rate=0.01), dict(rate=100), dict(pitch=100), dict(pitch=0.1)):
            with self.subTest(bad=bad):
                with self.assertRaises(ValueError):
                    sontra.say("Hi.", self.voice, **bad)
        for path in (self.voice_path + "\0x", os.fsencode(self.voice_path) + b"\0x"):
            with self.subTest(path=path):
                with self.assertRaises(ValueError):
                    sontra.Voice(path)

    def test_threads(self):
        texts = ["One two three.", TEXT, "Is it raining? No, it is not."]
        expected = [sontra.say(t, self.voice) for t in texts]
        results, failures = [], []

        def work(offset):
            try:
                for i in range(6):
                    k = (i + offset) % len(texts)
                    results.append((k, sontra.say(texts[k], self.voice)))
            except BaseException as e:
                failures.append(e)

        threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])
        self.assertEqual(len(results), 24)
        for k, samples in results:
            np.testing.assert_array_equal(samples, expected[k])

    def test_synthesis_threads_and_sentence_caches_give_the_same_speech(self):
        text = " ".join([TEXT, "Is it raining? No, it is not.", TEXT, "One two three."] * 3)
        ssml = ('<speak>Hello there. <mark name="a"/>One two three.<break time="100ms"/>'
                '<prosody rate="fast">Hello there.<mark name="b"/></prosody></speak>')
        expected = sontra.say(text, self.voice, labels=True, words=True, cache=False)
        expected_ssml = sontra.say(ssml, self.voice, ssml=True, marks=True, words=True, cache=False)
        expected_pho = sontra.text_to_pho(text, self.voice, cache=False)
        shared = sontra.SentenceCache()
        for threads in (1, 4):
            for cache in (True, False, shared):
                with self.subTest(threads=threads, cache=cache):
                    samples, labels, words = sontra.say(text, self.voice, labels=True, words=True,
                                                        threads=threads, cache=cache)
                    np.testing.assert_array_equal(samples, expected[0])
                    self.assertEqual((labels, words), expected[1:])
                    samples, marks, words = sontra.say(ssml, self.voice, ssml=True, marks=True, words=True,
                                                       threads=threads, cache=cache)
                    np.testing.assert_array_equal(samples, expected_ssml[0])
                    self.assertEqual((marks, words), expected_ssml[1:])
                    self.assertEqual(sontra.text_to_pho(text, self.voice, cache=cache), expected_pho)
        # 21 sentences, 5 of them distinct, said four times over with it (and
        # the document's 3, all said before).
        self.assertEqual(shared.size, 5)
        self.assertEqual(shared.hits, 4 * 21 - 5 + 2 * 3)
        self.assertGreater(shared.bytes, 0)
        self.assertIn("5 sentences", repr(shared))
        shared.clear()
        self.assertEqual((shared.size, shared.bytes), (0, 0))
        none_kept = sontra.SentenceCache(max_sentences=0)
        sontra.say(text, self.voice, cache=none_kept)
        self.assertEqual((none_kept.size, none_kept.hits), (0, 0))

        # Threads of Python sharing one cache.
        results, failures = [], []

        def work():
            try:
                results.append(sontra.say(text, self.voice, threads=2, cache=shared))
            except BaseException as e:
                failures.append(e)

        workers = [threading.Thread(target=work) for _ in range(4)]
        for t in workers:
            t.start()
        for t in workers:
            t.join()
        self.assertEqual(failures, [])
        for samples in results:
            np.testing.assert_array_equal(samples, expected[0])

        for bad, error in ((0, ValueError), (-1, ValueError), (257, ValueError), (1.5, TypeError),
                           ("2", TypeError), (True, TypeError)):
            with self.subTest(threads=bad):
                with self.assertRaises(error) as caught:
                    sontra.say("Hi.", self.voice, threads=bad)
                if error is ValueError:
                    self.assertEqual(str(caught.exception),
                                     f"threads must be a whole number from 1 to 256, not {bad}")
        for bad, error in ((dict(max_sentences=-1), ValueError), (dict(max_bytes=-5), ValueError),
                           (dict(max_sentences=2.0), TypeError)):
            with self.subTest(cache=bad):
                with self.assertRaises(error):
                    sontra.SentenceCache(**bad)
        for bad in ("yes", None, 1):
            with self.subTest(cache=bad):
                with self.assertRaises(TypeError):
                    sontra.say("Hi.", self.voice, cache=bad)
                with self.assertRaises(TypeError):
                    sontra.text_to_pho("Hi.", self.voice, cache=bad)


if __name__ == "__main__":
    unittest.main()
