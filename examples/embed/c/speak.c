/* Speaks a pho file into a WAV file with Sontra's C interface:
 *   cc speak.c $(pkg-config --cflags --libs sontra) -o speak
 *   ./speak VOICE PHO OUT.wav
 * The samples are written as they come; the header gets its sizes at the end. */
#include <sontra/sontra.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Reads the whole pho text into memory, then lets the synthesizer push blocks of 16-bit samples
   through write_block, which appends them to the file and counts them in struct output. That count
   lets main write the header again over the first one, so both must have the same length. Once the
   text is read, later failures jump to one cleanup label. */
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
  /* 36 is the 44-byte header less the RIFF tag and this field; 1000 samples give 36 + 2000 = 2036. */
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

/* Returns 1 once the stream has failed; main expects that back as SONTRA_STOPPED. */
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

/* The caller frees the result. It has no terminating null, so the length must travel with it. */
static char* read_all(const char* path, size_t* length) {
  FILE* in = fopen(path, "rb");
  if (!in) return NULL;
  size_t size = 0, room = 4096;
  char* text = malloc(room);
  size_t got;
  while (text && (got = fread(text + size, 1, room - size, in)) > 0) {
    size += got;
    /* Growing as soon as the buffer is full keeps the next fread from asking for 0 bytes, which
       would look like end of file. */
    if (size == room) {
      char* larger = realloc(text, room *= 2);
      if (!larger) free(text);
      text = larger;
    }
  }
  fclose(in);
  *length = size;
  return text;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fputs("usage: speak VOICE PHO OUT.wav\n", stderr);
    return 2;
  }
  size_t length = 0;
  char* pho = read_all(argv[2], &length);
  if (!pho) {
    fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  /* Set before the first jump to done, where the cleanup reads them whichever step failed. */
  sontra_voice* voice = NULL;
  sontra_synth* synth = NULL;
  struct output out = {NULL, 0};
  int status = 1;
  if (sontra_voice_open(argv[1], &voice) != 0 || sontra_synth_new(voice, NULL, &synth) != 0) {
    fputs(sontra_last_error(), stderr);
    goto done;
  }
  sontra_synth_set_warning_handler(synth, print_warning, NULL);
  out.file = fopen(argv[3], "wb");
  if (!out.file) {
    fprintf(stderr, "cannot write %s\n", argv[3]);
    goto done;
  }
  const uint32_t rate = (uint32_t)sontra_synth_sample_rate(synth);
  write_wav_header(out.file, 0, rate);
  const int result = sontra_synth_pho(synth, pho, length, write_block, &out);
  if (result != 0) {
    fputs(result == SONTRA_STOPPED ? "cannot write the audio\n" : sontra_last_error(), stderr);
    goto done;
  }
  fseek(out.file, 0, SEEK_SET);
  write_wav_header(out.file, out.count, rate);
  status = 0;
done:
  /* Closing flushes buffered bytes, so a late write failure can still turn success into status 1. */
  if (out.file && fclose(out.file) != 0) status = 1;
  sontra_synth_free(synth);
  sontra_voice_close(voice);
  free(pho);
  return status;
}
