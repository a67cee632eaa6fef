/* Speaks standard input into a WAV file, line by line as it arrives, with
 * Sontra's C interface:
 *   cc say.c $(pkg-config --cflags --libs sontra) -o say
 *   ./say VOICE OUT.wav
 * Each line is spoken as soon as it ends (its samples are written and
 * flushed); Ctrl-C stops the speech at once and ends cleanly, with a WAV file
 * of what was spoken. The file is byte for byte what
 * `sontra-say --voice VOICE -o OUT.wav` writes for the same input. */
#define _POSIX_C_SOURCE 200809L /* sigaction */
#include <sontra/sontra.h>

#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static void put16(FILE* out, uint32_t v) {
  fputc((int)(v & 0xFF), out);
  fputc((int)((v >> 8) & 0xFF), out);
}

static void put32(FILE* out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

static void write_wav_header(FILE* out, uint32_t samples, uint32_t rate) {
  fwrite("RIFF", 1, 4, out);
  put32(out, 36 + 2 * samples);
  fwrite("WAVEfmt ", 1, 8, out);
  put32(out, 16);
  put16(out, 1); /* linear PCM */
  put16(out, 1); /* mono */
  put32(out, rate);
  put32(out, 2 * rate);
  put16(out, 2);
  put16(out, 16);
  fwrite("data", 1, 4, out);
  put32(out, 2 * samples);
}

struct output {
  FILE* file;
  uint32_t count;
};

static int write_block(void* user, const int16_t* samples, size_t count) {
  struct output* out = user;
  for (size_t i = 0; i < count; ++i) put16(out->file, (uint16_t)samples[i]);
  out->count += (uint32_t)count;
  return ferror(out->file) ? 1 : 0;
}

static void print_warning(void* user, const char* text) {
  (void)user;
  fputs(text, stderr);
}

/* The signal handler's only work: stopping the session is safe there (it
 * sets an atomic counter); the flag and the closed input end the reading,
 * also when the signal comes just before the next read would wait. */
static sontra_session* volatile speaking = NULL;
static volatile sig_atomic_t interrupted = 0;

static void on_interrupt(int signal_number) {
  (void)signal_number;
  interrupted = 1;
  if (speaking) sontra_session_stop(speaking);
  close(STDIN_FILENO);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: say VOICE OUT.wav < TEXT\n", stderr);
    return 2;
  }
  sontra_voice* voice = NULL;
  sontra_session* session = NULL;
  struct output out = {NULL, 0};
  int status = 1;
  if (sontra_voice_open(argv[1], &voice) != 0 || sontra_session_new(voice, NULL, &session) != 0) {
    fputs(sontra_last_error(), stderr);
    goto done;
  }
  sontra_session_set_warning_handler(session, print_warning, NULL);
  out.file = fopen(argv[2], "wb");
  if (!out.file) {
    fprintf(stderr, "cannot write %s\n", argv[2]);
    goto done;
  }
  sontra_session_set_output(session, write_block, &out);
  const uint32_t rate = (uint32_t)sontra_session_sample_rate(session);
  write_wav_header(out.file, 0, rate);

  /* No SA_RESTART: a read waiting for the next line returns at Ctrl-C. */
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  speaking = session;
  sigaction(SIGINT, &action, NULL);

  char line[64 * 1024];
  int result = 0;
  while (!interrupted && fgets(line, sizeof line, stdin)) {
    const size_t length = strlen(line);
    result = sontra_session_text(session, line, length);
    /* A line is complete at its end: spoken now, not when more text comes. */
    if (result == 0 && length > 0 && line[length - 1] == '\n') result = sontra_session_end_paragraph(session);
    if (result != 0) break;
    fflush(out.file);
  }
  if (result == 0 && !interrupted && ferror(stdin) && errno != EINTR) {
    fputs("cannot read standard input\n", stderr);
    goto done;
  }
  if (result == 0 && !interrupted) result = sontra_session_finish(session);
  if (result < 0 || (result == SONTRA_STOPPED && !interrupted)) {
    fputs(result == SONTRA_STOPPED ? "cannot write the audio\n" : sontra_last_error(), stderr);
    goto done;
  }
  fseek(out.file, 0, SEEK_SET);
  write_wav_header(out.file, out.count, rate);
  status = 0;
done:
  speaking = NULL;
  if (out.file && fclose(out.file) != 0) status = 1;
  sontra_session_free(session);
  sontra_voice_close(voice);
  return status;
}
