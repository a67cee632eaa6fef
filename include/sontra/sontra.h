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

#ifdef __cplusplus
}
#endif

#endif /* SONTRA_SONTRA_H */
