"""Sontra, the diphone speech synthesizer, inside Python.

Speech comes back as a 1-D numpy array of int16 samples, the very samples the
``sontra`` program writes for the same input::

    import sontra
    voice = sontra.Voice("demo.db")
    samples = voice.synthesize("_ 100\\na 120 50 130\\n_ 100\\n")
    samples, labels = voice.synthesize(
        [("_", 100), ("a", 120, [(50, 130)]), ("_", 100)], labels=True)
    for name, start, end in labels:
        print(name, start / voice.sample_rate, end / voice.sample_rate)

A voice is opened once and may be used by several threads at once; the GIL is
released while samples are made. Fatal reports raise :class:`Error` with the
program's code and exact message; warnings (an unknown diphone replaced by
silence, clipped samples, ...) go through Python's :mod:`warnings` as
:class:`SontraWarning`.

Names and texts are str; the library sees them as UTF-8. Bytes of a database
that are not UTF-8 come back as lone surrogates (as :func:`os.fsdecode` does)
and turn into the same bytes when handed back; bytes are taken too.
"""

from __future__ import annotations

import math
import os
import warnings
from typing import Any, Dict, Iterable, List, Literal, NamedTuple, Optional, Sequence, Tuple, Union, overload

import numpy as np

from . import _sontra

__all__ = ["Voice", "Diphone", "Label", "Word", "Mark", "Error", "SontraWarning", "PhoneRecord", "say", "text_to_pho",
           "use_cluster_names", "SentenceCache",
           "english_phone_names", "__version__"]

#: The library's edition, as the ``sontra`` program reports it.
__version__: str = _sontra.version()

#: A phone record: (name, duration_ms) or (name, duration_ms, pitch), pitch
#: being (position_percent, hz) pairs, as a pho line writes them.
PhoneRecord = Union[
    Tuple[str, float],
    Tuple[str, float, Iterable[Tuple[float, float]]],
]


class Error(Exception):
    """A fatal report of the synthesizer.

    ``code`` is the negative code the ``sontra`` program would end with for
    the same input and ``message`` its exact text, line end included (the
    program's exit status, as a shell shows it, is ``256 + code``).
    """

    def __init__(self, code: int, message: str) -> None:
        super().__init__(code, message)
        self.code = code
        self.message = message

    def __str__(self) -> str:
        return f"{self.message.rstrip(chr(10))} (code {self.code})"


class SontraWarning(UserWarning):
    """A warning of the synthesizer; the text is the program's, without its line end."""


class Label(NamedTuple):
    """One phone as it was produced: samples ``[start, end)`` of the output."""

    name: str
    start: int
    end: int


class Word(NamedTuple):
    """One word as :func:`say` spoke it: samples ``[start, end)`` of the
    output, the word as spoken (``"three"``) and the text it was read from
    (``"3/4"``) at bytes ``[source_start, source_end)`` of the UTF-8 text
    (with ``ssml=True`` they count the text the document speaks, after
    entities, ``sub`` aliases and spelling, not the markup)."""

    text: str
    source: str
    source_start: int
    source_end: int
    start: int
    end: int


class Mark(NamedTuple):
    """An SSML mark and the sample where it stands: where the first word
    after it starts, or the end of the speech before it when no word follows
    in its sentence."""

    name: str
    sample: int


def _report(found_warnings: Sequence[str], error: Optional[Tuple[int, str]],
            stacklevel: int = 3) -> None:
    # stacklevel 3: the warning points at the caller of the public function.
    for text in found_warnings:
        warnings.warn(text.rstrip("\n"), SontraWarning, stacklevel=stacklevel)
    if error is not None:
        raise Error(*error)


_FLOAT32_MAX = 3.4028234663852886e38


def _ratio(value: float, what: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{what} must be a number, not {type(value).__name__}")
    number = float(value)
    if math.isfinite(number) and abs(number) > _FLOAT32_MAX:
        number = math.copysign(math.inf, number)  # what it becomes as a 32-bit float
    return number


class Diphone(NamedTuple):
    """One diphone of a voice as stored (:meth:`Voice.diphone`).

    Every period is ``period_length`` samples long at the voice's own pitch;
    ``types`` says per period whether it is voiced (2 or 3) or not (0 or 1);
    period ``j`` starts at stored frame ``frame_of_period[j]`` (a voiced
    period repeats its frame, an unvoiced one reads it and the next);
    ``frames`` holds the stored frames, one row each; ``rendered`` is the
    diphone as the synthesizer plays it at the voice's own pitch, with period
    ``j``'s pulse at sample ``marks[j]``; ``boundary`` is the phone boundary
    in samples from the start.
    """

    left: str
    right: str
    sample_rate: int
    period_length: int
    boundary: int
    types: "np.ndarray"
    frame_of_period: "np.ndarray"
    frames: "np.ndarray"
    marks: "np.ndarray"
    rendered: "np.ndarray"

    @property
    def voiced(self) -> "np.ndarray":
        """Per period: True where it is voiced."""
        return (self.types & 2) != 0


class Voice:
    """An opened diphone database.

    ``Voice(path)`` opens the file once; raises :class:`Error` as the program
    reports it (code -40 for a file that cannot be opened, -41 for one that is
    not a database, ...). The voice is read-only and may be shared by any
    number of threads.
    """

    __slots__ = ("_native", "_path")
    _native: _sontra.Voice
    _path: Union[str, bytes]

    def __init__(self, path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]) -> None:
        self._path = os.fspath(path)
        if ("\0" if isinstance(self._path, str) else b"\0") in self._path:
            raise ValueError("embedded null byte")  # as open() says of such a path
        native, found_warnings, error = _sontra.open_voice(self._path)
        _report(found_warnings, error)
        assert native is not None  # a failed opening has raised
        self._native = native

    def __repr__(self) -> str:
        return f"sontra.Voice({self._path!r})"

    def __reduce__(self) -> Tuple[type, Tuple[Union[str, bytes]]]:
        # A pickled voice (as multiprocessing sends it) opens its file again.
        return (Voice, (self._path,))

    @property
    def path(self) -> Union[str, bytes]:
        """The path the voice was opened from."""
        return self._path

    @property
    def sample_rate(self) -> int:
        """The database's sample rate in Hz."""
        return self._native.sample_rate

    @property
    def info(self) -> List[str]:
        """The information strings, one per entry, as ``sontra -i`` prints them."""
        return self._native.info()

    @property
    def phone_names(self) -> List[str]:
        """Every phone name the voice's diphones use, sorted, each once."""
        return self._native.phone_names()

    @property
    def silence_phone(self) -> str:
        """The phone that opens and closes every utterance."""
        return self._native.silence_phone()

    @property
    def profile(self) -> Optional[Dict[str, Any]]:
        """The voice's profile, the file beside its database (``kal.db`` has
        ``kal.profile``): who the voice is and how text is spoken with it, as
        a dict (name, description, language, sex, front_end, silence, phones
        as (front end name, voice name) pairs, cluster_names,
        duration_stretch, f0_mean, f0_spread, pause_phrase_ms, pause_edge_ms,
        final_lengthening); None when the voice has none. :func:`say` and
        :func:`text_to_pho` apply it. A bad profile raises :class:`Error`
        (code -80) naming its file, line and field."""
        found, error = _sontra.profile(self._native)
        _report([], error)
        return found

    def has_diphone(self, left: str, right: str) -> bool:
        """True when the voice has the diphone ``left``-``right``."""
        return self._native.has_diphone(left, right)

    def diphone(self, left: str, right: str) -> "Diphone":
        """The diphone ``left``-``right`` as the database stores it: its
        frames, period types and pitch marks (see :class:`Diphone`). Raises
        :class:`Error` (-63) when the voice has no such diphone, or the
        report of a damaged database."""
        found, error = _sontra.diphone(self._native, left, right)
        _report([], error)
        return Diphone(**found)

    @overload
    def synthesize(
        self,
        phones: Union[str, bytes, Iterable[PhoneRecord]],
        *,
        volume: float = ...,
        time_ratio: float = ...,
        frequency_ratio: float = ...,
        voice_frequency: Optional[int] = ...,
        smoothing: bool = ...,
        unknown_as_silence: bool = ...,
        labels: Literal[False] = ...,
    ) -> "np.ndarray[Tuple[int], np.dtype[np.int16]]": ...

    @overload
    def synthesize(
        self,
        phones: Union[str, bytes, Iterable[PhoneRecord]],
        *,
        volume: float = ...,
        time_ratio: float = ...,
        frequency_ratio: float = ...,
        voice_frequency: Optional[int] = ...,
        smoothing: bool = ...,
        unknown_as_silence: bool = ...,
        labels: Literal[True],
    ) -> "Tuple[np.ndarray[Tuple[int], np.dtype[np.int16]], List[Label]]": ...

    def synthesize(
        self,
        phones: Union[str, bytes, Iterable[PhoneRecord]],
        *,
        volume: float = 1.0,
        time_ratio: float = 1.0,
        frequency_ratio: float = 1.0,
        voice_frequency: Optional[int] = None,
        smoothing: bool = True,
        unknown_as_silence: bool = False,
        labels: bool = False,
    ) -> Union["np.ndarray[Tuple[int], np.dtype[np.int16]]",
               "Tuple[np.ndarray[Tuple[int], np.dtype[np.int16]], List[Label]]"]:
        """Synthesizes speech; returns a 1-D numpy array of int16 samples.

        ``phones`` is pho text (str or bytes, read exactly as the ``sontra``
        program reads a pho file: comments, ``;; T =`` and ``;; F =``
        commands, flush lines) or phone records: ``(name, duration_ms)`` or
        ``(name, duration_ms, [(position_percent, hz), ...])``, each one pho
        line. Numbers are taken as 32-bit floats, as the program reads them.

        The settings are the program's options: ``volume`` (-v) multiplies
        every sample, ``time_ratio`` (-t) every duration, ``frequency_ratio``
        (-f) every pitch frequency; ``voice_frequency`` (-l, 1 to 65535 Hz)
        changes the voice's rate, and the samples are then meant to be played
        at that rate; ``smoothing=False`` is -s and
        ``unknown_as_silence=True`` is -e.

        With ``labels=True`` the result is ``(samples, labels)``: one
        :class:`Label` per phone produced, the opening and closing silences
        included, tiling the samples in order.

        Raises :class:`Error` where the program would end with an error; the
        settings the program's options refuse (a ratio of 0 or not finite, a
        negative time or frequency ratio) raise code -4.
        Warnings go to :mod:`warnings` as :class:`SontraWarning`.
        """
        return self._synthesize(phones, volume, time_ratio, frequency_ratio, voice_frequency,
                                smoothing, unknown_as_silence, labels, 4)

    def _synthesize(self, phones: Union[str, bytes, Iterable[PhoneRecord]], volume: float,
                    time_ratio: float, frequency_ratio: float, voice_frequency: Optional[int],
                    smoothing: bool, unknown_as_silence: bool, labels: bool, stacklevel: int
                    ) -> Union["np.ndarray[Tuple[int], np.dtype[np.int16]]",
                               "Tuple[np.ndarray[Tuple[int], np.dtype[np.int16]], List[Label]]"]:
        args = (
            _ratio(volume, "volume"),
            _ratio(time_ratio, "time_ratio"),
            _ratio(frequency_ratio, "frequency_ratio"),
            _voice_frequency(voice_frequency),
            bool(smoothing),
            bool(unknown_as_silence),
        )
        if isinstance(phones, (str, bytes)):
            samples, found_labels, found_warnings, error = self._native.synthesize_pho(phones, *args)
        else:
            samples, found_labels, found_warnings, error = self._native.synthesize_records(
                phones, *args)
        _report(found_warnings, error, stacklevel)
        if labels:
            return samples, [Label(*label) for label in found_labels]
        return samples


def _voice_frequency(value: Optional[int]) -> int:
    if value is None:
        return 0  # the voice's own rate
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"voice_frequency must be an int or None, not {type(value).__name__}")
    if not 1 <= value <= 65535:
        raise Error(-4, f"Error in the format of the Voice ratio : {int(value)}\n")
    return int(value)


# English text through the front end of sontra-say.

def english_phone_names() -> List[str]:
    """The phone names the English front end produces ("pau" for silence, first).

    A voice for :func:`say` has every one of them next to its silence phone.
    """
    return _sontra.english_phone_names()


# The values sontra-say takes: (lowest, highest); a lowest of 0 means above 0.
_SAY_LIMITS = {"rate": (0.2, 5.0), "pitch": (0.25, 4.0), "volume": (0.0, 100.0)}


def _say_ratio(value: float, what: str) -> float:
    number = _ratio(value, what)
    low, high = _SAY_LIMITS[what]
    if not ((number > 0.0 if low == 0.0 else number >= low) and number <= high):
        limits = f"above 0 and at most {high:g}" if low == 0.0 else f"from {low:g} to {high:g}"
        raise ValueError(f"{what} must be a number {limits} (1 is normal), not {value!r}")
    return number


class SentenceCache:
    """Sentences the English front end analysed, kept by their text (and the
    voice and prosody they were analysed for), so that a sentence met again
    is not analysed again: the pho text and samples are the very same.

    :func:`say` and :func:`text_to_pho` keep what they analyse in the calling
    thread's own cache (default bounds) unless given one: give one to share
    the analyses among threads, to bound them otherwise or to see them work
    (``size``, ``bytes``, ``hits``). Once ``max_sentences`` are kept, or they
    take about ``max_bytes``, the least recently used make room
    (``max_sentences=0`` keeps none). Any number of threads may share one.
    """

    __slots__ = ("_native",)
    _native: _sontra.SentenceCache

    #: The bounds of a thread's own cache.
    DEFAULT_SENTENCES = 1024
    DEFAULT_BYTES = 2 << 20

    def __init__(self, max_sentences: int = DEFAULT_SENTENCES, max_bytes: int = DEFAULT_BYTES) -> None:
        self._native = _sontra.SentenceCache(_count(max_sentences, "max_sentences"),
                                             _count(max_bytes, "max_bytes"))

    def __repr__(self) -> str:
        return f"<sontra.SentenceCache: {self.size} sentences, {self.bytes} bytes, {self.hits} hits>"

    @property
    def size(self) -> int:
        """Sentences kept."""
        return self._native.size

    @property
    def bytes(self) -> int:
        """About what they take, in bytes."""
        return self._native.bytes

    @property
    def hits(self) -> int:
        """Analyses it spared."""
        return self._native.hits

    def clear(self) -> None:
        """Forgets every sentence kept."""
        self._native.clear()


def _count(value: int, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if not 0 <= value < 2 ** 63:
        raise ValueError(f"{what} must be a whole number of 0 or more, not {int(value)}")
    return int(value)


def _threads(value: int) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"threads must be an int, not {type(value).__name__}")
    if not 1 <= value <= 256:
        raise ValueError(f"threads must be a whole number from 1 to 256, not {int(value)}")
    return int(value)


def _cache(value: Union["SentenceCache", bool]) -> Tuple[bool, Optional[_sontra.SentenceCache]]:
    if isinstance(value, SentenceCache):
        return True, value._native
    if isinstance(value, bool):
        return value, None
    raise TypeError(f"cache must be a SentenceCache, True or False, not {type(value).__name__}")


def _text_to_pho(text: Union[str, bytes], voice: Optional[Voice], rate: float, pitch: float,
                 cache: Union[SentenceCache, bool], stacklevel: int) -> str:
    time_ratio = 1.0 / float(np.float32(_say_ratio(rate, "rate")))  # as sontra-say: 1 / rate
    frequency_ratio = _say_ratio(pitch, "pitch")
    use_cache, native_cache = _cache(cache)
    path = None if voice is None else os.fsdecode(voice.path)
    pho, found_warnings, error = _sontra.text_to_pho(
        text, None if voice is None else voice._native, path,
        float(np.float32(time_ratio)), frequency_ratio, use_cache, native_cache)
    _report(found_warnings, error, stacklevel)
    return pho


def text_to_pho(text: Union[str, bytes], voice: Optional[Voice] = None, *, rate: float = 1.0,
                pitch: float = 1.0, cache: Union[SentenceCache, bool] = True) -> str:
    """English text as pho text, as ``sontra-say --pho`` writes it for the same text.

    With a voice, silence takes the voice's silence phone and consonant
    clusters the voice's cluster names where it has them (and the voice must
    fit the front end: :class:`Error` code 1 otherwise); without one, the
    front end's own names. ``rate`` (2: twice as fast) and ``pitch`` (a
    frequency ratio) become ``;; T =`` and ``;; F =`` commands at the top.
    Characters the front end cannot say are left out with a
    :class:`SontraWarning`.

    Sentences met before are not analysed again: ``cache`` is a
    :class:`SentenceCache` to keep them in, True (the default) for the
    calling thread's own, False for none; the pho text is the same.
    """
    return _text_to_pho(text, voice, rate, pitch, cache, 4)


def use_cluster_names(pho: Union[str, bytes], voice: Voice, text: Optional[Union[str, bytes]] = None
                      ) -> str:
    """Pho text written with plain phone names, with the voice's onset-cluster
    names ("s_ _t_ _r" for "s t r" opening a syllable) where the voice has
    every diphone they need; what ``sontra-clusters`` writes.

    With ``text`` (the words the pho says) the syllables of the English front
    end's analysis choose the clusters; without it, a rule on the phones does
    (in each run of consonants before a vowel, the longest end that English
    lets open a syllable). Only phone names change.
    """
    return _sontra.use_cluster_names(pho, voice._native, text)


def say(text: Union[str, bytes], voice: Union[Voice, str, "os.PathLike[str]"], *,
        rate: float = 1.0, pitch: float = 1.0, volume: float = 1.0, labels: bool = False,
        words: bool = False, ssml: bool = False, marks: bool = False, threads: int = 1,
        cache: Union[SentenceCache, bool] = True) -> Any:
    """Speaks English text; returns the samples ``sontra-say`` writes for it.

    ``voice`` is a :class:`Voice` or the path of one. ``rate``, ``pitch`` and
    ``volume`` are sontra-say's options (1 is normal; rate 0.2 to 5, pitch
    0.25 to 4, volume above 0 and at most 100). With ``ssml=True`` the text
    is an SSML document, spoken as ``sontra-say --ssml`` speaks it
    (malformed markup: :class:`Error` code 1 saying where).

    Each of ``labels``, ``words`` and ``marks`` asks for a list beside the
    samples; the result is then a tuple of the samples and the lists asked
    for, in that order: ``labels`` a :class:`Label` per phone (as for
    :meth:`Voice.synthesize`), ``words`` a :class:`Word` per word spoken,
    ``marks`` a :class:`Mark` per SSML mark (none for plain text).
    Runs on several threads at once; the GIL is released while text is
    analysed and samples are made.

    ``threads`` (1 to 256) makes up to that many utterances at once, on
    threads of the call's own; the samples, lists and warnings are the very
    same. Sentences met before are not analysed again: ``cache`` is a
    :class:`SentenceCache` to keep them in, True (the default) for the
    calling thread's own, False for none; the samples are the same.
    """
    threads = _threads(threads)
    use_cache, native_cache = _cache(cache)
    if not isinstance(voice, Voice):
        voice = Voice(voice)
    samples, found_labels, found_words, found_marks, found_warnings, error = _sontra.say(
        text, voice._native, os.fsdecode(voice.path), float(np.float32(_say_ratio(rate, "rate"))),
        _say_ratio(pitch, "pitch"), _say_ratio(volume, "volume"), bool(ssml), threads, use_cache,
        native_cache)
    _report(found_warnings, error, 3)
    extra: List[Any] = []
    if labels:
        extra.append([Label(*label) for label in found_labels])
    if words:
        extra.append([Word(*word) for word in found_words])
    if marks:
        extra.append([Mark(*mark) for mark in found_marks])
    return (samples, *extra) if extra else samples
