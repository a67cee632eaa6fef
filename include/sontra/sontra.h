/* Sontra's C interface: diphone speech synthesis for C and for any language
 * that can call C.
 *
 * A voice is an opened diphone database: read-only, usable by any number of
 * threads at once. A synthesizer turns phones into 16-bit samples with one
 * voice and its own settings; use one per thread. Input is pho text (the
 * format the sontra program reads) or phone records; samples reach a
 * callback as they are made. The same input gives the same samples, bit for
 * bit, as the sontra program writes for it.
 *
 *   sontra_voice* voice;
 *   sontra_synth* synth;
 *   if (sontra_voice_open("kal.db", &voice) != 0) { puts(sontra_last_error()); return 1; }
 *   sontra_synth_new(voice, NULL, &synth);
 *   sontra_synth_pho(synth, text, strlen(text), write_block, file);
 *   sontra_synth_free(synth);
 *   sontra_voice_close(voice);
 *
 * Every function that can fail returns 0 on success or a negative code: the
 * code the sontra program would end with (-40 a file it cannot open, -63 an
 * unknown diphone, ...), or -4 for an argument the call cannot take. The
 * message of the calling thread's last failure is sontra_last_error(). The
 * library never prints, never exits and never aborts. */
#ifndef SONTRA_SONTRA_H
#define SONTRA_SONTRA_H

#include <stddef.h>
#include <stdint.h>

#ifndef SONTRA_API
#define SONTRA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sontra_voice sontra_voice;
typedef struct sontra_synth sontra_synth;

/* A sample callback's non-zero return stops the synthesis; the call then
 * returns SONTRA_STOPPED. */
#define SONTRA_STOPPED 1

/* A point of a phone's pitch line: percent of the phone's duration, Hz. */
typedef struct sontra_pitch_target {
  float position;
  float hz;
} sontra_pitch_target;

/* One phone as a pho line gives it. A phone without points gets its pitch
 * by interpolation between its neighbours'. */
typedef struct sontra_phone {
  const char* name;
  float duration_ms;
  const sontra_pitch_target* pitch;
  size_t pitch_count;
} sontra_phone;

/* The sontra program's options; sontra_settings_init gives the defaults. */
typedef struct sontra_settings {
  float volume;            /* -v, 1 */
  float time_ratio;        /* -t, 1 */
  float frequency_ratio;   /* -f, 1 */
  int voice_frequency;     /* -l, 1..65535; 0 (the default): the voice's rate */
  int smoothing;           /* 1 (the default): spectral smoothing at joins */
  int unknown_as_silence;  /* -e, 0: an unknown diphone is an error */
} sontra_settings;

/* Receives count samples; the block is valid during the call only. Return 0
 * to go on. */
typedef int (*sontra_sample_fn)(void* user, const int16_t* samples, size_t count);
/* Receives a warning's exact text, as the sontra program prints it. */
typedef void (*sontra_warning_fn)(void* user, const char* text);

/* The library's edition, "3.01d". */
SONTRA_API const char* sontra_version(void);
/* The message of the calling thread's last failed call ("" before any). */
SONTRA_API const char* sontra_last_error(void);

SONTRA_API void sontra_settings_init(sontra_settings* settings);

/* Opens the database; *voice is NULL on failure. */
SONTRA_API int sontra_voice_open(const char* path, sontra_voice** voice);
/* Releases the caller's hold on the voice; synthesizers made on it keep it
 * alive until they are freed. NULL is allowed. */
SONTRA_API void sontra_voice_close(sontra_voice* voice);
SONTRA_API int sontra_voice_sample_rate(const sontra_voice* voice);
/* The information strings (as `sontra -i` prints them) and the phone names,
 * valid while the voice is open. */
SONTRA_API size_t sontra_voice_info_count(const sontra_voice* voice);
SONTRA_API const char* sontra_voice_info(const sontra_voice* voice, size_t i);
SONTRA_API size_t sontra_voice_phone_count(const sontra_voice* voice);
SONTRA_API const char* sontra_voice_phone_name(const sontra_voice* voice, size_t i);
SONTRA_API int sontra_voice_has_diphone(const sontra_voice* voice, const char* left,
                                        const char* right);
SONTRA_API const char* sontra_voice_silence_phone(const sontra_voice* voice);

/* A synthesizer on the voice; settings NULL gives the defaults. *synth is
 * NULL on failure. */
SONTRA_API int sontra_synth_new(const sontra_voice* voice, const sontra_settings* settings,
                                sontra_synth** synth);
SONTRA_API void sontra_synth_free(sontra_synth* synth);
/* The rate the samples are meant to be played at. */
SONTRA_API int sontra_synth_sample_rate(const sontra_synth* synth);
/* Warnings of later calls go to the function (NULL drops them). */
SONTRA_API void sontra_synth_set_warning_handler(sontra_synth* synth, sontra_warning_fn handler,
                                                 void* user);
/* Synthesizes length bytes of pho text. Samples reach the callback as they
 * are made, and at every flush line at the latest. */
SONTRA_API int sontra_synth_pho(sontra_synth* synth, const char* text, size_t length,
                                sontra_sample_fn callback, void* user);
/* Synthesizes phone records as one utterance: the samples of the pho text
 * with one line per record. */
SONTRA_API int sontra_synth_phones(sontra_synth* synth, const sontra_phone* phones, size_t count,
                                   sontra_sample_fn callback, void* user);
/* The phones the last call produced: samples [start, end) of its output,
 * tiling it exactly. The name is valid until the next call. */
SONTRA_API size_t sontra_synth_timing_count(const sontra_synth* synth);
SONTRA_API int sontra_synth_timing(const sontra_synth* synth, size_t i, const char** name,
                                   int64_t* start, int64_t* end);

/* ---- Text to speech (English) ----
 *
 * English text to phone records (with the words they say) and to samples
 * with phone and word timings, as sontra-say speaks it. A voice must have
 * every phone of the English front end next to its silence phone, otherwise
 * the call fails with SONTRA_VOICE_MISMATCH and a message naming the phones
 * it lacks. Analyses and sessions are used by one thread at a time; only
 * sontra_session_stop may be called from any thread (or a signal handler).
 * The front end's process-wide tables are set up once, under a lock, by the
 * first analysis or session. */

#define SONTRA_VOICE_MISMATCH (-90)

/* sontra-say's options and the front end's prosody models;
 * sontra_speech_settings_init gives the defaults. rate must be from 0.2 to 5,
 * pitch from 0.25 to 4, volume above 0 and at most 100. The prosody fields left at their
 * defaults (0, 0 and -1) take the voice's own values, from its profile (the
 * file beside the database; without one the models' own: 1, 105 Hz, 14 Hz). */
typedef struct sontra_speech_settings {
  float rate;              /* 1; 2 is twice as fast */
  float pitch;             /* 1: a frequency ratio */
  float volume;            /* 1 */
  float duration_stretch;  /* multiplies the duration model's lengths; 0: the voice's own */
  float f0_mean;           /* Hz, the pitch model's middle; 0: the voice's own */
  float f0_stddev;         /* Hz, its spread; below 0: the voice's own */
} sontra_speech_settings;

SONTRA_API void sontra_speech_settings_init(sontra_speech_settings* settings);

/* Text analysed into sentences of phone records and words. */
typedef struct sontra_analysis sontra_analysis;

/* Sentences analysed, kept by their text (and the voice and prosody they
 * were analysed for), so that a sentence met again is not analysed again:
 * the phones, words and samples are the same. Once max_sentences are kept,
 * or their records take about max_bytes, the least recently used make room
 * (max_sentences 0: none is kept). Analyses and sessions on any number of
 * threads may share one (it has a lock of its own); it tells up to 16 voice
 * and prosody pairs apart and empties when more come. */
typedef struct sontra_sentence_cache sontra_sentence_cache;

/* The bounds a session's own cache has. */
#define SONTRA_SENTENCE_CACHE_SENTENCES ((size_t)1024)
#define SONTRA_SENTENCE_CACHE_BYTES ((size_t)2 << 20)

/* *cache is NULL on failure. */
SONTRA_API int sontra_sentence_cache_new(size_t max_sentences, size_t max_bytes,
                                         sontra_sentence_cache** cache);
/* Releases the caller's hold on the cache; the sessions given it keep it
 * until they are freed or given another. NULL is allowed. */
SONTRA_API void sontra_sentence_cache_free(sontra_sentence_cache* cache);
/* Sentences kept, about the bytes they take, and the analyses spared. */
SONTRA_API size_t sontra_sentence_cache_size(const sontra_sentence_cache* cache);
SONTRA_API size_t sontra_sentence_cache_bytes(const sontra_sentence_cache* cache);
SONTRA_API uint64_t sontra_sentence_cache_hits(const sontra_sentence_cache* cache);
SONTRA_API void sontra_sentence_cache_clear(sontra_sentence_cache* cache);

/* Analyses length bytes of text; voice NULL gives the front end's own phone
 * names ("pau" for silence). Warnings (characters left out) go to the
 * handler, if any. A sentence said twice in the text is analysed once.
 * *analysis is NULL on failure. */
SONTRA_API int sontra_text_analyse(const sontra_voice* voice, const char* text, size_t length,
                                   sontra_warning_fn warnings, void* user,
                                   sontra_analysis** analysis);
/* The same, the sentences looked for first in the cache and kept there, so
 * that calls saying the same sentences again share their analyses (cache
 * NULL: as sontra_text_analyse). */
SONTRA_API int sontra_text_analyse_cached(const sontra_voice* voice, const char* text, size_t length,
                                          sontra_warning_fn warnings, void* user,
                                          sontra_sentence_cache* cache, sontra_analysis** analysis);
SONTRA_API void sontra_analysis_free(sontra_analysis* analysis);
SONTRA_API size_t sontra_analysis_sentence_count(const sontra_analysis* analysis);
/* A sentence's phone records, ready for sontra_synth_phones or
 * sontra_session_phones; valid while the analysis lives. */
SONTRA_API const sontra_phone* sontra_analysis_phones(const sontra_analysis* analysis,
                                                      size_t sentence, size_t* count);
SONTRA_API size_t sontra_analysis_word_count(const sontra_analysis* analysis, size_t sentence);
/* A word: as spoken (text), the token it was read from (source) and its
 * bytes [source_start, source_end) in the text, its phones
 * [first_phone, first_phone + phone_count). Any out pointer may be NULL. */
SONTRA_API int sontra_analysis_word(const sontra_analysis* analysis, size_t sentence, size_t word,
                                    const char** text, const char** source, size_t* source_start,
                                    size_t* source_end, size_t* first_phone, size_t* phone_count);
/* The pho text of every sentence (each ends with a flush line). */
SONTRA_API const char* sontra_analysis_pho(const sontra_analysis* analysis);

/* A streaming session: text, pho lines or phone records a piece at a time;
 * the samples of every utterance a call completes reach the callback before
 * the call returns. Each input call returns 0, SONTRA_STOPPED when
 * sontra_session_stop (or the sample callback) cut it short, or a negative
 * code. After a stop or a failure the pending input is dropped and the
 * session is ready for new input. */
typedef struct sontra_session sontra_session;

SONTRA_API int sontra_session_new(const sontra_voice* voice, const sontra_speech_settings* settings,
                                  sontra_session** session);
SONTRA_API void sontra_session_free(sontra_session* session);
SONTRA_API int sontra_session_sample_rate(const sontra_session* session);
SONTRA_API void sontra_session_set_output(sontra_session* session, sontra_sample_fn callback,
                                          void* user);
SONTRA_API void sontra_session_set_warning_handler(sontra_session* session,
                                                   sontra_warning_fn handler, void* user);
/* Settings for the input that follows. */
SONTRA_API int sontra_session_set_settings(sontra_session* session,
                                           const sontra_speech_settings* settings);
/* Running text; complete sentences are spoken at once. */
SONTRA_API int sontra_session_text(sontra_session* session, const char* text, size_t length);
/* What text is pending is a sentence (a blank line, a line of input). */
SONTRA_API int sontra_session_end_paragraph(sontra_session* session);
/* Pho lines; every utterance ended by a flush line is spoken at once. */
SONTRA_API int sontra_session_pho(sontra_session* session, const char* text, size_t length);
/* Phone records as one utterance. */
SONTRA_API int sontra_session_phones(sontra_session* session, const sontra_phone* phones,
                                     size_t count);
/* A pause of that many ms. */
SONTRA_API int sontra_session_break(sontra_session* session, float milliseconds);
/* The end of the input: what is pending is spoken. */
SONTRA_API int sontra_session_finish(sontra_session* session);
/* Stops the speech from any thread (or a signal handler): the running call
 * hands on no further block and returns SONTRA_STOPPED. */
SONTRA_API void sontra_session_stop(sontra_session* session);
/* Synthesis on threads: up to threads utterances are made at once, on
 * threads of the session's own (1, the default: each on the calling thread).
 * The samples, timings, marks and warnings are the very same, handed on in
 * the same blocks and order, but later: an input call returns once the
 * utterances it completed are under way, handing on those made by then that
 * are next in order; sontra_session_finish hands on the rest. An error in an
 * utterance's phones is still returned by the call that completed it. The
 * number applies from the next run when the session has had input since it
 * was made or since finish (or a stop), and at once otherwise. -4 for a
 * number below 1 or above 256 (the session keeps its number). */
SONTRA_API int sontra_session_set_synthesis_threads(sontra_session* session, int threads);
SONTRA_API int sontra_session_synthesis_threads(const sontra_session* session);
/* Hands on every utterance completed so far (with threads, once made); the
 * run goes on. */
SONTRA_API int sontra_session_flush(sontra_session* session);
/* Where the session's text (sontra_session_text, SSML) is looked for first
 * and kept: each session starts with a cache of its own, kept for its
 * lifetime, so that a sentence said again is not analysed again; sessions
 * may share one. NULL: none is kept. */
SONTRA_API int sontra_session_set_sentence_cache(sontra_session* session,
                                                 sontra_sentence_cache* cache);
/* Samples handed on since the session began. */
SONTRA_API int64_t sontra_session_samples(const sontra_session* session);
/* Takes the timings that are final (all of them after finish or a stop) out
 * of the session into its timing list, which the next take replaces;
 * returns the number of phones taken. Positions count samples since the
 * session began; a phone's word is an index counted from the session's
 * first word, -1 for none. */
SONTRA_API size_t sontra_session_take_timings(sontra_session* session);
SONTRA_API int sontra_session_phone(const sontra_session* session, size_t i, const char** name,
                                    int64_t* start, int64_t* end, int* word);
SONTRA_API size_t sontra_session_word_count(const sontra_session* session);
/* The index (counted from the session's first word) of the first word taken. */
SONTRA_API size_t sontra_session_first_word(const sontra_session* session);
/* The i-th word taken. */
SONTRA_API int sontra_session_word(const sontra_session* session, size_t i, const char** text,
                                   const char** source, size_t* source_start, size_t* source_end,
                                   int64_t* start, int64_t* end);

/* ---- SSML ----
 *
 * A session speaks SSML documents (speak, break, prosody, say-as
 * characters/spell-out, sub, mark, s, p; see sontra/ssml.hpp): prosody
 * multiplies the session's settings, and a document ends a sentence. Each
 * mark reaches the mark handler once its place in the output is known, in
 * document order and after the samples before it: the sample (counted since
 * the session began) where the first word after it starts, or the end of
 * the speech before it when no word follows in its sentence. Malformed
 * markup fails with SONTRA_SSML_MALFORMED and a message saying where
 * ("SSML line 2, column 7: ..."); values beyond the limits are clamped with
 * a warning. A stop also ends a document between its utterances. */

#define SONTRA_SSML_MALFORMED (-91)

typedef void (*sontra_mark_fn)(void* user, const char* name, int64_t sample);

/* Marks of later calls go to the function (NULL drops them). */
SONTRA_API void sontra_session_set_mark_handler(sontra_session* session, sontra_mark_fn handler,
                                                void* user);
/* Speaks length bytes of SSML, whose outermost element is speak. */
SONTRA_API int sontra_session_ssml(sontra_session* session, const char* text, size_t length);

#ifdef __cplusplus
}
#endif

#endif /* SONTRA_SONTRA_H */
