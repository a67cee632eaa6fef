// Speaks a pho file into a WAV file with Sontra's C++ interface:
//   speak VOICE PHO OUT.wav
// The samples are written as they come; the header gets its sizes at the end.
#include <sontra/sontra.hpp>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Loads the pho file into a string stream and has the synthesizer pass its samples to a lambda,
// which writes them low byte first and adds up their count. The header is written before synthesis
// and again over itself afterwards, once the count is known. Library errors arrive as exceptions,
// while file errors stay in the output stream's state until the end.
void put16(std::ostream& out, uint32_t v) {
  const char bytes[2] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
  out.write(bytes, 2);
}

void put32(std::ostream& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

void write_wav_header(std::ostream& out, uint32_t samples, uint32_t rate) {
  out.write("RIFF", 4);
  put32(out, 36 + 2 * samples);
  out.write("WAVEfmt ", 8);
  put32(out, 16);
  put16(out, 1);  // linear PCM
  put16(out, 1);  // mono
  put32(out, rate);
  // Bytes per second: one channel of 2-byte samples, so a rate of 16000 gives 32000.
  put32(out, 2 * rate);
  put16(out, 2);
  put16(out, 16);
  out.write("data", 4);
  put32(out, 2 * samples);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: speak VOICE PHO OUT.wav\n";
    return 2;
  }
  std::ifstream pho_file(argv[2], std::ios::binary);
  if (!pho_file) {
    std::cerr << "cannot read " << argv[2] << "\n";
    return 1;
  }
  std::stringstream pho;
  pho << pho_file.rdbuf();
  std::ofstream out(argv[3], std::ios::binary);
  if (!out) {
    std::cerr << "cannot write " << argv[3] << "\n";
    return 1;
  }
  try {
    const auto voice = sontra::Voice::open(argv[1]);
    sontra::Synthesizer synth(voice);
    synth.set_warning_handler([](std::string_view text) { std::cerr << text; });
    const auto rate = static_cast<uint32_t>(synth.sample_rate());
    write_wav_header(out, 0, rate);
    uint32_t count = 0;
    synth.synthesize_pho(pho.str(), [&](std::span<const int16_t> block) {
      // The cast keeps the two's complement bits: -2 becomes 0xFFFE and is written as FE FF.
      for (const int16_t sample : block) put16(out, static_cast<uint16_t>(sample));
      count += static_cast<uint32_t>(block.size());
    });
    out.seekp(0);
    write_wav_header(out, count, rate);
    for (const sontra::PhoneTiming& t : synth.timings()) {
      std::cout << t.name << '\t' << t.start << '\t' << t.end << '\n';
    }
  } catch (const sontra::Error& e) {
    std::cerr << e.what();
    return 1;
  }
  // A stream's failure state persists, so this one test also catches failed writes from inside the
  // lambda.
  return out ? 0 : 1;
}
