// Audio containers: raw, WAV, AU and AIFF, chosen by the output name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sontra {

enum AudioType : int { AUDIO_RAW = 0, AUDIO_WAV = 1, AUDIO_AU = 2, AUDIO_AIF = 3, AUDIO_AIFF = 4 };

/// 1 when samples go out least significant byte first (WAV), 0 otherwise.
/// Set by write_audio_header, read by write_samples; 0 until a header is written.
extern int little_endian_samples;

/// The type whose extension ends the name (case ignored, name strictly
/// longer than the extension); AUDIO_RAW otherwise.
AudioType audio_type_from_name(const std::string& name);
/// Copies source to destination with A-Z lowered, the terminating zero included.
void lower_case_copy(const char* source, char* destination);
/// The most samples an output may hold: every header can count them (the
/// AIFF form size, 2n + 46, is the first to run out of 32 bits).
inline constexpr int32_t kMaxOutputSamples = static_cast<int32_t>((0xFFFFFFFFu - 46u) / 2u);

/// Writes the header at the stream's position and settles the sample byte order.
void write_audio_header(AudioType type, int32_t n, uint16_t rate, std::FILE* stream);
/// The header of an output that cannot be rewound (a pipe, a terminal), whose
/// sizes are never known: a WAV declares the largest sizes, 0xFFFFFFFF, which
/// readers take as "read to the end"; AU declares its unknown size as with no
/// samples; AIFF has no such value and declares 0 frames. Raw writes nothing.
void write_stream_header(AudioType type, uint16_t rate, std::FILE* stream);
/// Writes count samples in the file's byte order (converting in place, so
/// the caller refills the buffer before writing it again) with one stream
/// write; returns count. A stream that takes fewer bytes has failed (a full
/// disk, a closed pipe): the run then ends with the write-error report rather
/// than going on, or looping, with audio that is lost; or, when a stop signal
/// broke the write off, with StopRequested.
int write_samples(int16_t* samples, int count, std::FILE* stream);

/// Ends the run with ERR_OUTPUT_WRITE, "Error writing the audio output\n".
[[noreturn]] void fail_output_write();

}  // namespace sontra
