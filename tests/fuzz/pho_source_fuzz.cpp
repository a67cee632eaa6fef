#include <array>
#include <cstdlib>
#include <string_view>

#include "phone/line_reader.h"
#include "phone/pho_reader.h"
#include "support/errors.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace sontra::fuzz {

namespace {

struct SourceChoice {
  const char* comment;
  float time_ratio;
  float frequency_ratio;
};

// Comment strings and starting ratios the options can give, picked by the
// first input byte.
constexpr std::array<SourceChoice, 8> kChoices = {{
    {nullptr, 1.0f, 1.0f},
    {"#", 1.0f, 1.0f},
    {"", 2.0f, 0.5f},
    {"//", 0.5f, 2.0f},
    {"; ", -1.0f, 1.0f},
    {nullptr, 1e-30f, 1e30f},
    {"%s", 1e30f, -3.0f},
    {";", 1.0f, 1e-30f},
}};

// A run of the engine pulls at most one phone per call; this bounds the calls
// for inputs that only produce silences.
constexpr int kMaxCalls = 1 << 20;

}  // namespace

int fuzz_pho_source(Input input) {
  if (input.size() > kMaxInput) input = input.first(kMaxInput);
  const uint8_t mode = input.empty() ? 0 : input[0];
  const std::string_view text(reinterpret_cast<const char*>(input.data()) + (input.empty() ? 0 : 1),
                              input.empty() ? 0 : input.size() - 1);
  const SourceChoice& choice = kChoices[mode % kChoices.size()];

  FilePtr stream = read_stream(text);
  auto reader = new_line_reader(stream.get());
  auto source = new_pho_source(*reader, "_", 100.0f, choice.comment, choice.time_ratio,
                               choice.frequency_ratio);
  int code = 0;
  try {
    for (int calls = 0; calls < kMaxCalls; ++calls) {
      PhonePtr phone;
      const PhoneStatus status = source->next_phone(phone);
      if (status == PHONE_EOF) break;
      if (status == PHONE_OK) {
        // The engine reads a phone's pitch line from its first point on.
        if (!phone || phone->points.empty()) std::abort();
      }
    }
  } catch (const FatalError& e) {
    code = e.code;
  }
  source->close();
  reader->close();
  return code;
}

}  // namespace sontra::fuzz
