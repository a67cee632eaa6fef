"""One voice, several Python threads: the same arrays as one thread alone, and
the GIL released while the library works."""

import errno
import os
import sys
import threading
import time
import unittest

import numpy as np

import sontra
from support import DEMO_PHO, DEMO_VOICE, Scratch

INPUTS = [
    (DEMO_PHO, {}),
    (DEMO_PHO, dict(frequency_ratio=1.25, smoothing=False)),
    ([("_", 40), ("m", 60), ("a", 120, [(50, 140)]), ("n", 60), ("o", 150, [(80, 90)]), ("_", 40)],
     dict(voice_frequency=12000)),
    (DEMO_PHO * 3, dict(time_ratio=0.8, volume=0.7)),
]


class Threads(unittest.TestCase):
    def test_threads_on_one_voice_give_the_arrays_of_one_thread(self):
        voice = sontra.Voice(DEMO_VOICE)
        expected = [voice.synthesize(phones, **settings) for phones, settings in INPUTS]
        results = {}
        failures = []

        def work(worker):
            try:
                for round_ in range(3):
                    for i in range(len(INPUTS)):
                        k = (i + worker) % len(INPUTS)  # each thread in its own order
                        phones, settings = INPUTS[k]
                        results[(worker, round_, k)] = voice.synthesize(phones, **settings)
            except BaseException as e:  # reported by the main thread
                failures.append(e)

        threads = [threading.Thread(target=work, args=(n,)) for n in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])
        self.assertEqual(len(results), 6 * 3 * len(INPUTS))
        for (_, _, k), samples in results.items():
            np.testing.assert_array_equal(samples, expected[k])

    def test_the_gil_is_released_while_synthesizing(self):
        # With a switch interval this long the worker keeps the GIL until it
        # lets go of it itself; the main thread can then look at the flags
        # only while the worker is inside the library, or after it is done.
        voice = sontra.Voice(DEMO_VOICE)
        started, main_ran, done = threading.Event(), threading.Event(), threading.Event()
        calls = []

        def work():
            started.set()
            while not main_ran.is_set() and len(calls) < 5000:
                calls.append(len(voice.synthesize(DEMO_PHO)))
            done.set()

        interval = sys.getswitchinterval()
        sys.setswitchinterval(1000.0)
        try:
            worker = threading.Thread(target=work)
            worker.start()
            started.wait()
            worker_still_working = not done.is_set()
            main_ran.set()
            worker.join()
        finally:
            sys.setswitchinterval(interval)
        self.assertTrue(worker_still_working)
        self.assertTrue(calls)

    def test_the_gil_is_released_while_opening(self):
        # The worker opens a voice from a named pipe: the opening waits until
        # someone writes to the pipe, which only this thread can do.
        scratch = Scratch()
        self.addCleanup(scratch.cleanup)
        pipe = scratch.file("voice.pipe")
        os.mkfifo(pipe)
        outcome = []

        def work():
            try:
                outcome.append(sontra.Voice(pipe))
            except sontra.Error as e:  # a pipe cannot be read like a file
                outcome.append(e)

        worker = threading.Thread(target=work)
        worker.start()
        while True:  # until the worker has the pipe open for reading
            try:
                fd = os.open(pipe, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError as e:
                if e.errno != errno.ENXIO:
                    raise
            if not worker.is_alive():
                worker.join()
                self.skipTest(f"the voice was not read from the pipe: {outcome}")
            time.sleep(0.001)
        os.set_blocking(fd, True)
        with open(fd, "wb") as writer, open(DEMO_VOICE, "rb") as voice:
            try:
                writer.write(voice.read())
            except BrokenPipeError:  # the opening stopped reading early
                pass
        worker.join()
        self.assertEqual(len(outcome), 1)


if __name__ == "__main__":
    unittest.main()
