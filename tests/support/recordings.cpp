/*
 * Synthesizes the recordings, wraps them as WAV files and lists them in an index. write_corpus
 * walks the phone pairs, taking samples from corpus_recording and the container from
 * wav_file_bytes. The noise generator is seeded from the phones alone, so a pair gives the same
 * samples however often it is made.
 */
#include "tests/support/recordings.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "tests/support/programs.h"

namespace sontra::test {
namespace {

// Two-pole filter with its poles at radius r and the angle of hz. A positive bandwidth keeps r
// below 1, so the ringing dies away; 90 Hz gives r of about 0.982.
struct Resonator {
  double a1, a2, y1 = 0.0, y2 = 0.0;
  Resonator(double hz, double bandwidth) {
    const double r = std::exp(-std::numbers::pi * bandwidth / kCorpusRate);
    a1 = 2.0 * r * std::cos(2.0 * std::numbers::pi * hz / kCorpusRate);
    a2 = -r * r;
  }
  double operator()(double x) {
    const double y = x + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

bool voiced(const std::string& phone) { return phone == "a" || phone == "i"; }

// Low byte first; a negative v comes out in two's complement, so -2 becomes FE FF.
void put16(std::string& out, int v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

std::vector<int16_t> corpus_recording(const std::string& left, const std::string& right,
                                      std::vector<int>* pulses) {
  std::vector<double> out(kCorpusLength, 0.0);
  uint32_t seed = 12345u + static_cast<uint32_t>(left[0]) * 31u + static_cast<uint32_t>(right[0]);
  auto noise = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / (1u << 24) - 0.5;
  };
  const int half = kCorpusLength / 2;
  for (int part = 0; part < 2; ++part) {
    const std::string& phone = part == 0 ? left : right;
    const int begin = part * half, end = begin + half;
    if (voiced(phone)) {
      Resonator f1(phone == "a" ? 700.0 : 300.0, 90.0), f2(phone == "a" ? 1200.0 : 2300.0, 120.0);
      for (int k = begin - 400; k < end; ++k) {  // run in before the phone so the filters settle
        // The pulses lie on one grid over the whole recording, so two voiced phones join without a
        // break in the period. The right phone's run-in already holds the pulses at 1216, 1344 and
        // 1472 before its first kept one at 1600. Without k >= 0 the left phone's run-in would
        // fire too, at -64 for example.
        const bool pulse = k >= 0 && (k - kFirstPulse) % kCorpusPeriod == 0;
        const double y = f2(f1(pulse ? 3000.0 : 0.0)) * 0.1;
        if (k >= begin) out[static_cast<size_t>(k)] += y;
        if (pulse && k >= begin && pulses) pulses->push_back(k);
      }
    } else {
      const double level = phone == "s" ? 1500.0 : 20.0;
      double previous = 0.0;
      for (int k = begin; k < end; ++k) {
        const double n = noise();
        out[static_cast<size_t>(k)] += level * (phone == "s" ? n - previous : n);
        previous = n;
      }
    }
  }
  std::vector<int16_t> samples(out.size());
  for (size_t k = 0; k < out.size(); ++k)
    samples[k] = static_cast<int16_t>(std::lround(std::clamp(out[k], -32767.0, 32767.0)));
  return samples;
}

std::string wav_file_bytes(const std::vector<int16_t>& samples, int rate, int channels, int bits) {
  // The vector counts the samples of all channels together: 3200 at 16 bits make 6400 bytes and a
  // RIFF size of 6436, the file less its first 8 bytes.
  const uint32_t data = static_cast<uint32_t>(samples.size() * static_cast<size_t>(bits / 8));
  std::string out = "RIFF";
  put32(out, 36 + data);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);
  put16(out, channels);
  put32(out, static_cast<uint32_t>(rate));
  put32(out, static_cast<uint32_t>(rate * channels * bits / 8));
  put16(out, channels * bits / 8);
  put16(out, bits);
  out += "data";
  put32(out, data);
  for (int16_t s : samples) {
    if (bits == 16) put16(out, s);
    else out += static_cast<char>((s >> 8) + 128);
  }
  return out;
}

std::string write_corpus(const std::string& dir, const std::vector<std::string>& leave_out) {
  std::filesystem::create_directories(dir + "/wav");
  std::string index = "# left\tright\tfile\tstart\tmiddle\tend\n";
  for (const std::string l : {"_", "a", "i", "s"})
    for (const std::string r : {"_", "a", "i", "s"}) {
      const std::string name = l + "-" + r;
      // A pair left out gets neither a file nor an index line, so the two stay in step.
      if (std::find(leave_out.begin(), leave_out.end(), name) != leave_out.end()) continue;
      write_file(dir + "/wav/" + name + ".wav", wav_file_bytes(corpus_recording(l, r), kCorpusRate));
      index += l + "\t" + r + "\twav/" + name + ".wav\t0.01\t0.1\t0.19\n";
    }
  write_file(dir + "/index.tsv", index);
  return dir + "/index.tsv";
}

}  // namespace sontra::test
