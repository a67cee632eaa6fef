"""sontra.say and sontra.text_to_pho with the real kal voice on a few hundred
sentences of the front end's corpus, each said twice: synthesis threads and
sentence caches give the very same samples, words and pho text.

CTest converts the voice first (RealVoice.Convert.kal); without its data the
test skips."""

import os
import unittest
from pathlib import Path

import numpy as np

import sontra
from support import SOURCE_DIR

KAL = Path(os.environ.get("SONTRA_REAL_VOICES", "")) / "kal.db"


def corpus_sentences():
    corpus = SOURCE_DIR / "tests" / "unit" / "data" / "english_corpus.txt"
    return [line[2:] for line in corpus.read_text(encoding="utf-8").splitlines() if line.startswith("> ")]


@unittest.skipUnless(KAL.is_file(), "the kal voice is not converted (RealVoice.Convert.kal)")
class RealVoice(unittest.TestCase):
    def test_threads_and_sentence_caches_give_the_same_speech(self):
        sentences = corpus_sentences()
        self.assertGreaterEqual(len(sentences), 200)
        text = "\n\n".join(sentences * 2)
        voice = sontra.Voice(KAL)
        expected, expected_words = sontra.say(text, voice, words=True, cache=False)
        self.assertGreater(len(expected), 16000 * 60 * 10)  # over ten minutes of speech
        shared = sontra.SentenceCache()
        for threads, cache in ((1, True), (4, True), (3, shared), (1, shared)):
            with self.subTest(threads=threads, cache=cache):
                samples, words = sontra.say(text, voice, words=True, threads=threads, cache=cache)
                np.testing.assert_array_equal(samples, expected)
                self.assertEqual(words, expected_words)
        self.assertGreaterEqual(shared.hits, 3 * len(sentences))
        self.assertEqual(sontra.text_to_pho(text, voice, cache=shared), sontra.text_to_pho(text, voice, cache=False))


if __name__ == "__main__":
    unittest.main()
