/*
 * Checks how audio output is named, framed and written: the container chosen from a file name, the
 * header bytes, the byte order of the samples and the reports when writing fails or grows too
 * long. Most tests write to a fresh stream and compare its bytes with fixed hex through
 * header_bytes or samples_bytes. The last one writes real files in the order a run does and has
 * Python decode them, so a mistake shared by the writer and the hex tables would still show.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "support/errors.h"
#include "tests/support/memory_streams.h"
#include "tests/support/programs.h"

namespace sontra {
namespace {

using test::bytes_of;
using test::empty_stream;
using test::hex_bytes;

// Only the last suffix of the last path component counts, so x.wav.raw is raw and dir.wav/out has
// no suffix at all. A bare .wav, with nothing before the dot, also falls back to raw.
TEST(AudioType, ComesFromTheEndOfTheNameWhateverItsCase) {
  struct Case {
    const char* name;
    AudioType type;
  };
  const Case cases[] = {
      {"speech.wav", AUDIO_WAV}, {"SPEECH.WAV", AUDIO_WAV},   {"x.Aiff", AUDIO_AIFF},
      {"x.aif", AUDIO_AIF},      {"x.au", AUDIO_AU},          {"x.raw", AUDIO_RAW},
      {"x.snd", AUDIO_RAW},      {"x", AUDIO_RAW},            {"wav", AUDIO_RAW},
      {"-", AUDIO_RAW},          {".wav", AUDIO_RAW},         {"a.wav", AUDIO_WAV},
      {"-.wav", AUDIO_WAV},      {"dir.wav/out", AUDIO_RAW},  {"dir/out.AU", AUDIO_AU},
      {"x.wav.raw", AUDIO_RAW},  {"x.aiff.au", AUDIO_AU},     {"", AUDIO_RAW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(audio_type_from_name(c.name), c.type);
  }
}

TEST(AudioType, LowerCaseCopyLowersOnlyAsciiCapitals) {
  // The characters @ [ ` and { sit just outside the two ASCII letter ranges, so a range check that
  // is off by one changes them. The two high bytes catch a conversion that follows the locale.
  const char source[] = "AZaz09@[`{\xC9\xFF.WAV";
  // One byte longer than the source with its terminating zero; the last byte keeps its q only if
  // the copy stops in time.
  char destination[sizeof source + 1];
  std::memset(destination, 'q', sizeof destination);
  lower_case_copy(source, destination);
  EXPECT_EQ(std::memcmp(destination, "azaz09@[`{\xC9\xFF.wav", sizeof source), 0);
  EXPECT_EQ(destination[sizeof source], 'q');  // nothing past the terminating zero
}

std::string header_bytes(AudioType type, int32_t n, uint16_t rate) {
  FilePtr stream = empty_stream();
  write_audio_header(type, n, rate, stream.get());
  return bytes_of(stream.get());
}

TEST(AudioHeader, GoldenBytes) {
  struct Case {
    AudioType type;
    int32_t n;
    uint16_t rate;
    const char* hex;
  };
  // The AIFF and AIF rows hold the same bytes, since those two types differ only in name here, and
  // raw output has no header at all.
  const Case cases[] = {
      {AUDIO_WAV, 1000, 16000,
       "52 49 46 46 F4 07 00 00 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 01 00 80 3E 00 00"
       "00 7D 00 00 02 00 10 00 64 61 74 61 D0 07 00 00"},
      {AUDIO_AU, 1000, 16000,
       "2E 73 6E 64 00 00 00 1C 00 00 07 D0 00 00 00 03 00 00 3E 80 00 00 00 01 53 4E 54 52"},
      {AUDIO_AIFF, 1000, 16000,
       "46 4F 52 4D 00 00 07 FE 41 49 46 46 43 4F 4D 4D 00 00 00 12 00 01 00 00 03 E8 00 10"
       "40 0C FA 00 00 00 00 00 00 00 53 53 4E 44 00 00 07 D8 00 00 00 00 00 00 00 00"},
      {AUDIO_AIF, 1000, 16000,
       "46 4F 52 4D 00 00 07 FE 41 49 46 46 43 4F 4D 4D 00 00 00 12 00 01 00 00 03 E8 00 10"
       "40 0C FA 00 00 00 00 00 00 00 53 53 4E 44 00 00 07 D8 00 00 00 00 00 00 00 00"},
      {AUDIO_RAW, 1000, 16000, ""},
      // Provisional headers: nothing written yet. AU declares the size unknown.
      {AUDIO_AU, 0, 8000,
       "2E 73 6E 64 00 00 00 1C FF FF FF FF 00 00 00 03 00 00 1F 40 00 00 00 01 53 4E 54 52"},
      {AUDIO_WAV, 0, 65535,  // the rate is unsigned: no sign extension
       "52 49 46 46 24 00 00 00 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 01 00 FF FF 00 00"
       "FE FF 01 00 02 00 10 00 64 61 74 61 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " n=" + std::to_string(c.n));
    const std::string bytes = header_bytes(c.type, c.n, c.rate);
    // An empty description means equal bytes; on a mismatch the failure shows the description
    // instead of two binary strings.
    EXPECT_EQ(test::describe_difference(hex_bytes(c.hex), bytes), "");
  }
}

// The header of an output that cannot be rewound: a WAV declares the largest
// sizes (readers then read to the end), the others what a header with no
// samples declares.
TEST(AudioHeader, StreamHeaders) {
  const auto stream_bytes = [](AudioType type) {
    FilePtr stream = empty_stream();
    write_stream_header(type, 16000, stream.get());
    return bytes_of(stream.get());
  };
  EXPECT_EQ(stream_bytes(AUDIO_WAV),
            hex_bytes("52 49 46 46 FF FF FF FF 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 01 00"
                      "80 3E 00 00 00 7D 00 00 02 00 10 00 64 61 74 61 FF FF FF FF"));
  // The expected bytes come from write_audio_header with no samples, so this ties the two
  // functions together; GoldenBytes pins that form for AU separately.
  for (AudioType type : {AUDIO_RAW, AUDIO_AU, AUDIO_AIF, AUDIO_AIFF}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(stream_bytes(type), header_bytes(type, 0, 16000));
  }
}

TEST(AudioHeader, AiffRateIsAnExtendedFloat) {
  struct Case {
    uint16_t rate;
    const char* hex;
  };
  // The exponent is biased by 16383 and the mantissa keeps its leading 1 in the top bit. 16000
  // lies between 2^13 and 2^14, so the exponent is 16396, or 40 0C, and 3E80 shifted left until
  // its top bit is set gives FA 00. Zero has no leading 1 to shift and is all zero bytes.
  const Case cases[] = {
      {16000, "40 0C FA 00 00 00 00 00 00 00"}, {22050, "40 0D AC 44 00 00 00 00 00 00"},
      {8000, "40 0B FA 00 00 00 00 00 00 00"},  {0, "00 00 00 00 00 00 00 00 00 00"},
      {1, "3F FF 80 00 00 00 00 00 00 00"},     {65535, "40 0E FF FF 00 00 00 00 00 00"},
      {32768, "40 0E 80 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // The rate field starts 28 bytes into the AIFF header and is 10 bytes long.
    EXPECT_EQ(header_bytes(AUDIO_AIFF, 0, c.rate).substr(28, 10), hex_bytes(c.hex));
  }
}

// Takes the samples by value, so the caller's vector stays as it was whatever write_samples does
// with its buffer.
std::string samples_bytes(AudioType type, std::vector<int16_t> samples) {
  FilePtr stream = empty_stream();
  write_audio_header(type, 0, 16000, stream.get());
  // Header lengths to cut off, 54 being that of both AIFF types; they must follow any change to
  // the headers in GoldenBytes.
  const size_t header = type == AUDIO_WAV ? 44 : type == AUDIO_AU ? 28 : type == AUDIO_RAW ? 0 : 54;
  EXPECT_EQ(write_samples(samples.data(), static_cast<int>(samples.size()), stream.get(),
                          samples_little_endian(type)),
            static_cast<int>(samples.size()));
  return bytes_of(stream.get()).substr(header);
}

TEST(AudioSamples, FollowTheByteOrderOfTheContainer) {
  // 0x1234 has two different bytes and so shows the order; -2 and the two extremes check that the
  // sign bits survive.
  const std::vector<int16_t> samples{0x1234, -2, 32767, -32768};
  EXPECT_EQ(samples_bytes(AUDIO_WAV, samples), hex_bytes("34 12 FE FF FF 7F 00 80"));
  for (AudioType type : {AUDIO_RAW, AUDIO_AU, AUDIO_AIF, AUDIO_AIFF}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(samples_bytes(type, samples), hex_bytes("12 34 FF FE 7F FF 80 00"));
  }
}

TEST(AudioSamples, AFailedWriteEndsTheRun) {
  // This Linux device opens normally but refuses each write as if the disk were full.
  FilePtr full(std::fopen("/dev/full", "wb"));
  if (!full) GTEST_SKIP() << "no /dev/full";
  // This must come before any other operation on the stream. With buffering, four samples would
  // sit in memory and the error would surface only at a later flush, outside write_samples.
  std::setvbuf(full.get(), nullptr, _IONBF, 0);  // every write reaches the device at once
  std::array<int16_t, 4> samples{1, 2, 3, 4};
  try {
    write_samples(samples.data(), 4, full.get(), false);
    // Reached only when the call returns normally; without it a missing error would pass
    // unnoticed.
    ADD_FAILURE() << "no fatal error";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.code, ERR_OUTPUT_WRITE);
    EXPECT_EQ(e.text, "Error writing the audio output\n");
  }
  // The same stream has just failed, so this also shows that an earlier failure does not turn an
  // empty write into an error.
  EXPECT_EQ(write_samples(samples.data(), 0, full.get(), false), 0);  // nothing to write, no error
}

// A file never grows past what its header can count: the block that would
// take it there is not written, and the run ends with its own report.
TEST(AudioSamples, FileOutputStopsBeforeAHeaderCannotCountIt) {
  std::array<int16_t, 8> samples{1, 2, 3, 4, 5, 6, 7, 8};
  FilePtr stream = empty_stream();
  // The third argument is the count of samples already written, which brings the limit within
  // reach without a file of about 4 GB. The limit is 2147483624: twice that plus 46 is 4294967294,
  // and one sample more would need 33 bits.
  FileSink nearly_full(stream.get(), false, kMaxOutputSamples - 8);
  EXPECT_EQ(nearly_full.write_samples(samples.data(), 5), 5);
  EXPECT_EQ(nearly_full.write_samples(samples.data(), 3), 3);  // exactly full
  EXPECT_EQ(nearly_full.written(), kMaxOutputSamples);
  try {
    nearly_full.write_samples(samples.data(), 1);
    ADD_FAILURE() << "no fatal error";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.code, ERR_OUTPUT_TOO_LONG);
    EXPECT_EQ(e.text, "Error writing the audio output: more than 2147483624 samples\n");
  }
  EXPECT_EQ(bytes_of(stream.get()).size(), 16u);  // the refused block was not written
  // The limit is where the AIFF form size, 2n + 46, would pass 32 bits.
  EXPECT_EQ(2 * int64_t{kMaxOutputSamples} + 46, 0xFFFFFFFFll - 1);
}

// Files written the way a run writes them (provisional header, samples in
// blocks, header rewritten at the start) must decode with a reader that is
// not ours: Python's standard wave, aifc and sunau modules.
TEST(AudioFiles, DecodeWithAnIndependentReader) {
  const std::string python = test::find_on_path("python3");
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  const std::vector<int16_t> samples{0, 1, -1, 32767, -32768, 0x1234, -4660, 7};
  const uint16_t rate = 22050;
  test::ScratchDir dir;
  const char* names[] = {"a.wav", "a.au", "a.aiff", "a.aif"};
  for (const char* name : names) {
    FilePtr file(std::fopen(dir.file(name).c_str(), "wb"));
    ASSERT_TRUE(file);
    const AudioType type = audio_type_from_name(name);
    write_audio_header(type, 0, rate, file.get());
    // Summed from what write_samples returns, since the final header must declare the samples of
    // all blocks together.
    int32_t written = 0;
    for (size_t at = 0; at < samples.size(); at += 3) {  // blocks of 3, 3 and 2
      std::vector<int16_t> block(samples.begin() + static_cast<long>(at),
                                 samples.begin() + static_cast<long>(std::min(at + 3, samples.size())));
      written += write_samples(block.data(), static_cast<int>(block.size()), file.get(),
                               samples_little_endian(type));
    }
    // The second header overwrites the first in place. That works only because its length does not
    // depend on the sample count; a longer one would run over the first samples.
    ASSERT_EQ(std::fseek(file.get(), 0, SEEK_SET), 0);
    write_audio_header(type, written, rate, file.get());
  }
  // The modules hand back the frames in file order, so the script unpacks WAV as little-endian and
  // the others as big-endian. Status 77 is kept for missing modules, as newer Pythons no longer
  // ship aifc and sunau.
  const char* script = R"(
import struct, sys, warnings
warnings.simplefilter('ignore')
try:
    import aifc, sunau, wave
except ImportError:
    sys.exit(77)
for name, module, order in (('a.wav', wave, '<'), ('a.au', sunau, '>'),
                            ('a.aiff', aifc, '>'), ('a.aif', aifc, '>')):
    f = module.open(name, 'rb')
    n = f.getnframes()
    frames = f.readframes(n)
    values = struct.unpack(order + 'h' * (len(frames) // 2), frames)
    print(name, f.getframerate(), f.getnchannels(), f.getsampwidth(), n,
          ','.join(str(v) for v in values))
)";
  test::ProgramRun run;
  run.path = python;
  run.args = {"-c", script};
  // The script opens the files by bare name, so it has to run inside the scratch directory.
  run.directory = dir.path();
  const test::ProgramResult result = test::run_program(run);
  // Tested before the status assertion, which would otherwise report a missing module as a
  // failure.
  if (result.status == 77) GTEST_SKIP() << "python3 lacks the wave, aifc or sunau module";
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string values = "0,1,-1,32767,-32768,4660,-4660,7";
  // Each line gives rate, channels, bytes per sample, frame count and values. The count of 8 shows
  // that the rewritten header was read, as the provisional one was written with 0.
  EXPECT_EQ(result.out, "a.wav 22050 1 2 8 " + values + "\n" +   //
                            "a.au 22050 1 2 8 " + values + "\n" +  //
                            "a.aiff 22050 1 2 8 " + values + "\n" +
                            "a.aif 22050 1 2 8 " + values + "\n");
}

}  // namespace
}  // namespace sontra
