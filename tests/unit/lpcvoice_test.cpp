#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <map>
#include <set>

#include "database/database.h"
#include "tests/support/programs.h"
#include "tools/lpcvoice/lpcvoice.h"

namespace sontra::lpcvoice {
namespace {

// A tiny grouped voice, written the way the real files are: an ASCII index,
// then per diphone an est_binary track and a µ-law .snd residual.
struct TinyDiphone {
  std::string name;
  int middle_frame = 0;
  std::vector<float> times;
  std::vector<std::vector<float>> coefs;  // per frame: order values
  std::vector<uint8_t> mulaw;             // residual bytes
};

void put_text(std::vector<uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}
void put_float(std::vector<uint8_t>& out, float value, bool little) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(bits >> (little ? 8 * i : 24 - 8 * i)));
}
void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> write_grouped(const std::vector<TinyDiphone>& diphones, bool little = true,
                                   int rate = 16000) {
  std::vector<uint8_t> body;
  std::string index;
  for (const auto& d : diphones) {
    const size_t track = body.size();
    const int channels = static_cast<int>(d.coefs[0].size()) + 1;
    put_text(body, "EST_File Track\nDataType binary\nNumFrames " + std::to_string(d.times.size()) +
                       "\nByteOrder " + (little ? "01" : "10") + "\nNumChannels " +
                       std::to_string(channels) + "\nBreaksPresent true\nCommentChar ;\n\n");
    for (int c = 0; c < channels; ++c)
      put_text(body, "Channel_" + std::to_string(c) + " lpc_" + std::to_string(c) + "\n");
    put_text(body, "EST_Header_End\n");
    for (size_t f = 0; f < d.times.size(); ++f) {
      put_float(body, d.times[f], little);
      put_float(body, 1.0f, little);   // break flag
      put_float(body, 1e5f, little);   // energy channel, unused
      for (float a : d.coefs[f]) put_float(body, a, little);
    }
    const size_t sig = body.size();
    put_text(body, ".snd");
    for (uint32_t v : {24u, static_cast<uint32_t>(d.mulaw.size()), 1u,
                       static_cast<uint32_t>(rate), 1u})
      put_be32(body, v);
    body.insert(body.end(), d.mulaw.begin(), d.mulaw.end());
    index += d.name + " " + std::to_string(track) + " " + std::to_string(sig) + " " +
             std::to_string(d.middle_frame) + "\n";
  }
  std::vector<uint8_t> file;
  put_text(file, "EST_File index\nDataType ascii\nNumEntries " + std::to_string(diphones.size()) +
                     "\nIndexName tiny\nDataFormat grouped\nVersion 2\n"
                     "track_file_format est_binary\nsig_file_format snd\nEST_Header_End\n");
  put_text(file, index);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

const VoiceProfile& kal() { return *find_profile("kal"); }

/// µ-law byte for a small positive or negative value (exact for 0 and the
/// segment-0 steps of 8 used below).
uint8_t mulaw_of(int value) {
  for (int b = 0; b < 256; ++b)
    if (decode_mulaw(static_cast<uint8_t>(b)) == value) return static_cast<uint8_t>(b);
  ADD_FAILURE() << "no µ-law code for " << value;
  return 0xff;
}

TEST(LpcVoice, DecodesMulawLikeG711) {
  struct Case { uint8_t byte; int16_t value; };
  constexpr Case kCases[] = {{0xff, 0},     {0x7f, 0},      {0x80, 32124}, {0x00, -32124},
                             {0xef, 132},   {0x6f, -132},   {0xfe, 8},     {0x7e, -8},
                             {0xf0, 120},   {0xdf, 396}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(decode_mulaw(c.byte), c.value);
  }
}

TinyDiphone impulse_diphone(const std::string& name, int frames, int spacing, int order,
                            float a1) {
  TinyDiphone d;
  d.name = name;
  d.middle_frame = frames / 2 - 1;
  for (int f = 0; f < frames; ++f) {
    d.times.push_back(static_cast<float>((f + 1) * spacing) / 16000.0f);
    std::vector<float> a(static_cast<size_t>(order), 0.0f);
    a[0] = a1;
    d.coefs.push_back(a);
  }
  d.mulaw.assign(static_cast<size_t>((frames + 1) * spacing), 0xff);  // silence
  for (int f = 0; f < frames; ++f) d.mulaw[static_cast<size_t>((f + 1) * spacing)] = 0x80;
  return d;
}

TEST(LpcVoice, ReadsIndexTracksAndResidualsInEitherByteOrder) {
  for (bool little : {true, false}) {
    SCOPED_TRACE(little);
    TinyDiphone ab = impulse_diphone("a-b", 4, 40, 2, 0.5f);
    ab.coefs[2] = {0.25f, -0.125f};
    TinyDiphone pp = impulse_diphone("pau-pau", 3, 50, 2, 0.0f);
    const auto voice = read_grouped_voice(write_grouped({ab, pp}, little));
    ASSERT_EQ(voice.diphones.size(), 2u);
    EXPECT_EQ(voice.order, 2);
    EXPECT_EQ(voice.sample_rate, 16000);
    const GroupedDiphone& d = voice.diphones[0];
    EXPECT_EQ(d.left, "a");
    EXPECT_EQ(d.right, "b");
    EXPECT_EQ(d.middle_frame, 1);
    EXPECT_EQ(d.times, ab.times);
    EXPECT_EQ(d.coefs, (std::vector<float>{0.5f, 0, 0.5f, 0, 0.25f, -0.125f, 0.5f, 0}));
    ASSERT_EQ(d.residual.size(), 200u);
    EXPECT_EQ(d.residual[40], 32124);
    EXPECT_EQ(d.residual[41], 0);
    EXPECT_EQ(voice.diphones[1].left, "pau");
    EXPECT_EQ(voice.diphones[1].residual.size(), 200u);
    EXPECT_EQ(mark_samples(d, 16000), (std::vector<int>{40, 80, 120, 160}));
  }
}

TEST(LpcVoice, RefusesDamagedFilesWithAReason) {
  const auto good = write_grouped({impulse_diphone("a-b", 4, 40, 2, 0.5f)});
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string text(good.begin(), good.end());
    text.replace(text.find(from), from.size(), to);
    return std::vector<uint8_t>(text.begin(), text.end());
  };
  struct Case { const char* what; std::vector<uint8_t> bytes; };
  const Case cases[] = {
      {"not an index", replace("EST_File index", "EST_File other")},
      {"name without dash", replace("a-b ", "ab  ")},
      {"offset past the end", replace("a-b 0 ", "a-b 99999999 ")},
      {"residual not .snd", replace(".snd", ".wav")},
      {"track cut short", std::vector<uint8_t>(good.begin(), good.end() - 230)},
      {"middle frame past the track", replace(" 1\n", " 3\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(read_grouped_voice(c.bytes), VoiceFormatError);
  }
}

TEST(LpcVoice, ResynthesisSwitchesFiltersHalfwayBetweenMarks) {
  // Marks at 40 and 81: the first filter runs up to sample 60, the second
  // from there, each feeding back on the output so far.
  GroupedDiphone d;
  d.times = {40 / 16000.0f, 81 / 16000.0f};
  d.coefs = {0.5f, 0.0f, -0.5f, 0.25f};
  d.residual.assign(100, 0);
  d.residual[58] = 1000;
  const auto y = resynthesize(d, 2, 16000);
  EXPECT_FLOAT_EQ(y[58], 1000.0f);
  EXPECT_FLOAT_EQ(y[59], 500.0f);                      // 0.5·1000
  EXPECT_FLOAT_EQ(y[60], -0.5f * 500.0f + 0.25f * 1000.0f);  // second filter from 60
  EXPECT_FLOAT_EQ(y[61], -0.5f * y[60] + 0.25f * 500.0f);
  EXPECT_FLOAT_EQ(y[57], 0.0f);
}

TEST(LpcVoice, PeriodicResponseIsTheFiltersSteadyState) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int p : {160, 37}) {
    SCOPED_TRACE(p);
    std::vector<float> x(static_cast<size_t>(p));
    for (auto& v : x) v = u(rng);
    const std::vector<float> a = {1.2f, -0.5f, 0.1f};  // poles well inside the circle
    const auto frame = periodic_response(x, a);
    // Drive the filter with x repeated until the start-up has died away.
    std::vector<double> y(static_cast<size_t>(60 * p), 0.0);
    for (size_t k = 0; k < y.size(); ++k) {
      double acc = x[k % static_cast<size_t>(p)];
      for (size_t i = 1; i <= a.size() && i <= k; ++i) acc += a[i - 1] * y[k - i];
      y[k] = acc;
    }
    for (int k = 0; k < p; ++k)
      EXPECT_NEAR(frame[static_cast<size_t>(k)], y[y.size() - static_cast<size_t>(p - k)], 1e-3);
  }
}

TEST(LpcVoice, FrameCountFollowsTheLoadersMapping) {
  struct Case { std::vector<uint8_t> types; int frames; };
  const Case cases[] = {
      {{2, 2, 2}, 3}, {{0, 0, 0}, 4}, {{0, 2, 0, 2}, 6}, {{2, 0, 2}, 4}, {{0}, 2}, {{}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.types));
    EXPECT_EQ(expected_frame_count(c.types), c.frames);
  }
}

TEST(LpcVoice, StoresFramesInTheOrderTheLoaderReadsThem) {
  // Unvoiced, voiced, unvoiced, voiced, unvoiced: frames U0 [extra] V1 U2
  // [extra] V3 U4 [extra] = 8 frames, unvoiced ones cut from the continuous
  // constant-period signal so that each 2P read is centred on its mark.
  constexpr int kP = 32;
  TinyDiphone t = impulse_diphone("s-a", 5, 45, 2, 0.6f);
  t.middle_frame = 1;
  const auto voice = read_grouped_voice(write_grouped({t}));
  const GroupedDiphone& d = voice.diphones[0];
  const std::vector<bool> voiced = {false, true, false, true, false};
  const auto c = convert_diphone(d, voiced, 2, 16000, kP);
  EXPECT_EQ(c.boundary, 2 * kP);
  EXPECT_EQ(c.types, (std::vector<uint8_t>{0, 2, 0, 2, 0}));
  ASSERT_EQ(c.stored_frames(kP), 8);
  ASSERT_EQ(c.stored_frames(kP), expected_frame_count(c.types));

  const auto y = constant_period_signal(d, voiced, 2, 16000, kP);
  auto frame = [&](int f) { return std::vector<float>(c.frames.begin() + f * kP, c.frames.begin() + (f + 1) * kP); };
  auto signal = [&](int from) { return std::vector<float>(y.begin() + from, y.begin() + from + kP); };
  // period j has its mark at (j + 1)·P
  EXPECT_EQ(frame(0), signal(0));        // U0: [0, P)
  EXPECT_EQ(frame(1), signal(kP));       // extra before voiced 1
  EXPECT_EQ(frame(3), signal(2 * kP));   // U2: [2P, 3P)
  EXPECT_EQ(frame(4), signal(3 * kP));   // extra before voiced 3
  EXPECT_EQ(frame(6), signal(4 * kP));   // U4
  EXPECT_EQ(frame(7), signal(5 * kP));   // extra after the last period
  // A voiced frame is one period of the steady state of its own filter,
  // driven by the residual folded into P samples with the pulse first: here
  // one pulse of 32124 per mark, so inverse filtering the frame around the
  // circle gives that pulse at index 0 and nothing else.
  for (int f : {2, 5}) {
    SCOPED_TRACE(f);
    const auto v = frame(f);
    const size_t j = f == 2 ? 1 : 3;
    const double a1 = d.coefs[2 * j], a2 = d.coefs[2 * j + 1];
    for (int k = 0; k < kP; ++k) {
      const double e = v[static_cast<size_t>(k)] - a1 * v[static_cast<size_t>((k + kP - 1) % kP)] -
                       a2 * v[static_cast<size_t>((k + kP - 2) % kP)];
      EXPECT_NEAR(e, k == 0 ? 32124.0 : 0.0, 0.05) << k;
    }
  }
}

/// A diphone whose left half is noise on evenly spread marks between
/// samples (as filled in over unvoiced speech) and whose right half is a
/// pulse train on whole-sample marks (as measured on voiced speech).
TinyDiphone noise_then_pulses(const std::string& name, int noise_frames, int pulse_frames,
                              uint8_t noise_floor = 0xa0, double pulse_spacing = 100.0) {
  TinyDiphone d;
  d.name = name;
  d.middle_frame = noise_frames - 1;
  std::mt19937 rng(11);
  double t = 0.0;
  for (int f = 0; f < noise_frames + pulse_frames; ++f) {
    t += f < noise_frames ? 160.37 : pulse_spacing;
    d.times.push_back(static_cast<float>(t / 16000.0));
    d.coefs.push_back({f < noise_frames ? 0.1f : 0.9f, 0.0f});
  }
  d.mulaw.resize(static_cast<size_t>(t + 100.0));
  const size_t noise_end = static_cast<size_t>(d.times[static_cast<size_t>(noise_frames - 1)] * 16000.0f) + 50;
  for (size_t k = 0; k < d.mulaw.size(); ++k)
    d.mulaw[k] = k < noise_end ? static_cast<uint8_t>(noise_floor + rng() % 16) : 0xff;
  for (int f = noise_frames; f < noise_frames + pulse_frames; ++f)
    d.mulaw[static_cast<size_t>(std::lround(d.times[static_cast<size_t>(f)] * 16000.0f))] = 0x80;
  return d;
}

TEST(LpcVoice, VoicingFollowsMarksPeriodicityLevelAndPhoneClass) {
  // Pulses 100 samples apart sit on measured marks; 100.5 apart they are
  // periodic but their marks fall between samples, like filled-in marks.
  struct Case { const char* name; int middle_frame; double spacing; const char* pattern; };
  const Case cases[] = {
      {"s-aa", 2, 100.0, "uuuVVVV"},   // noise in s, pulses in aa
      {"z-aa", 2, 100.5, "uuuuVVV"},   // a voiced phone needs marks or periodicity
      {"aa-s", 2, 100.5, "uuuuuuu"},   // a voiceless one needs both
      {"aa-s", 2, 100.0, "uuuuVVV"},   // (the first pulse does not repeat the noise)
      {"aa-pau", 0, 100.0, "uuuuuuu"}, // silence is never voiced, pulses or not
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.spacing));
    TinyDiphone t = noise_then_pulses(c.name, 3, 4, 0xa0, c.spacing);
    t.middle_frame = c.middle_frame;
    const auto voice = read_grouped_voice(write_grouped({t}));
    const auto& d = voice.diphones[0];
    const auto v = decide_voicing(d, resynthesize(d, voice.order, 16000), 16000, kal());
    std::string got;
    for (bool b : v) got += b ? 'V' : 'u';
    EXPECT_EQ(got, c.pattern);
  }
  // Pulses too weak to hear stay unvoiced.
  TinyDiphone quiet = noise_then_pulses("s-aa", 3, 4, 0xf0);
  for (auto& b : quiet.mulaw)
    if (b == 0x80) b = 0xfe;  // a pulse of 8 instead of 32124
  const auto voice = read_grouped_voice(write_grouped({quiet}));
  const auto& d = voice.diphones[0];
  const auto v = decide_voicing(d, resynthesize(d, 2, 16000), 16000, kal());
  EXPECT_EQ(std::count(v.begin() + 4, v.end(), true), 0);
}

TEST(LpcVoice, BuildsAVoiceTheReaderAccepts) {
  // pau-pau comes first in the source with a loud click at its end; b-er is
  // missing and b-ax can stand in for it.
  TinyDiphone silence = noise_then_pulses("pau-pau", 8, 0, 0xf0);
  silence.middle_frame = 2;
  const size_t click = static_cast<size_t>(silence.times[6] * 16000.0f) - 30;
  for (size_t k = click; k < silence.mulaw.size(); k += 7) silence.mulaw[k] = 0x90;
  const std::vector<TinyDiphone> source = {silence, noise_then_pulses("pau-b", 2, 3),
                                           noise_then_pulses("b-ax", 2, 3),
                                           noise_then_pulses("ax-pau", 3, 2),
                                           noise_then_pulses("er-pau", 3, 2)};
  const auto voice = read_grouped_voice(write_grouped(source));
  ConversionOptions options;
  options.period_length = 40;
  options.licence = "Copyright notice of the source voice";
  ConversionSummary summary;
  int calls = 0;
  const auto spec = build_voice(voice, options, summary, [&](int, int) { ++calls; });
  EXPECT_EQ(calls, 5);

  ASSERT_EQ(spec.main_rows.size(), 5u);
  EXPECT_EQ(spec.main_rows.back().left, "pau");  // the reader's silence phone
  EXPECT_EQ(spec.main_rows.back().right, "pau");
  EXPECT_EQ(spec.main_rows.front().left + "-" + spec.main_rows.front().right, "pau-b");
  EXPECT_EQ(spec.period_length, 40);
  EXPECT_EQ(spec.kind, 1);
  size_t periods = 0, frames = 0;
  for (const auto& row : spec.main_rows) {
    SCOPED_TRACE(row.left + "-" + row.right);
    const std::span<const uint8_t> types(spec.period_types.data() + periods, row.nb_period);
    EXPECT_EQ(row.stored_frames, expected_frame_count(types));
    EXPECT_EQ(row.boundary % 40, 0);
    for (uint8_t type : types) EXPECT_TRUE(type == 0 || type == 2);
    periods += row.nb_period;
    frames += row.stored_frames;
  }
  EXPECT_EQ(spec.period_types.size(), periods);
  EXPECT_EQ(spec.samples.size(), frames * 40);

  // The clicks at the end of the silence diphone are gone: its last frame
  // is silent, where the uncleaned voice has them at full strength.
  auto last_frame_peak = [](const dbwriter::DatabaseSpec& db) {
    int peak = 0;
    for (size_t k = db.samples.size() - 40; k < db.samples.size(); ++k)
      peak = std::max(peak, std::abs(static_cast<int>(db.samples[k])));
    return peak;
  };
  EXPECT_LT(last_frame_peak(spec), 50);
  EXPECT_GE(summary.silence_cut_sample, static_cast<int>(click) - 40);
  ConversionOptions keep = options;
  keep.clean_silence = false;
  ConversionSummary kept;
  EXPECT_GT(last_frame_peak(build_voice(voice, keep, kept)), 1000);
  EXPECT_EQ(kept.silence_cut_sample, -1);

  std::set<std::vector<std::string>> copies;
  for (const auto& c : spec.copy_rows)
    copies.insert({c.source_left, c.source_right, c.new_left, c.new_right});
  EXPECT_TRUE(copies.count({"b", "ax", "b", "er"}));
  EXPECT_TRUE(copies.count({"pau", "pau", "_", "_"}));
  EXPECT_TRUE(copies.count({"pau", "b", "_", "b"}));
  std::set<std::pair<std::string, std::string>> made;
  for (const auto& c : spec.copy_rows) EXPECT_TRUE(made.insert({c.new_left, c.new_right}).second);

  // The reader takes the file as written: silence phone, every copy row
  // resolved (a missing source or a duplicate pair would end the opening).
  test::ScratchDir dir;
  ASSERT_TRUE(dbwriter::write_database_file(dir.file("tiny.db"), spec));
  const DatabasePtr db = open_Database(dir.file("tiny.db"), nullptr, nullptr);
  EXPECT_EQ(db->silence_phone, "pau");
  EXPECT_EQ(db->nb_period, static_cast<int32_t>(periods));
  EXPECT_EQ(db->diphone_count, static_cast<int16_t>(spec.main_rows.size() + spec.copy_rows.size()));
  for (auto [l, r] : {std::pair{"b", "er"}, {"_", "_"}, {"pau", "pau"}})
    EXPECT_GE(search_DiphoneIndex(db->diphone_index, l, r), 0) << l << "-" << r;

  ASSERT_GE(spec.info_strings.size(), 3u);
  EXPECT_EQ(spec.info_strings[1], options.licence);
  EXPECT_NE(spec.info_strings[2].find("MODIFIED"), std::string::npos);
  EXPECT_NE(spec.info_strings[2].find("b-er=b-ax"), std::string::npos);
  const std::string copying = copying_text(options, summary);
  EXPECT_EQ(copying.rfind(options.licence, 0), 0u);
  EXPECT_NE(copying.find("noisy tail"), std::string::npos);
}

TEST(LpcVoice, FallbacksOnlyPointAtExistingPairs) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"hh", "ax"}, {"hh_", "_y"}, {"pau", "t"}, {"uw", "t"}, {"k", "n"},
      {"k", "ax"},  {"er", "pau"},  {"y", "uw"},  {"ng", "pau"}, {"t", "ax"}};
  std::map<std::string, std::string> got;
  for (const auto& f : choose_fallbacks(pairs, kal()))
    got[f.left + "-" + f.right] = f.source_left + "-" + f.source_right;
  EXPECT_EQ(got["hh-er"], "hh-ax");   // a vowel that is missing after hh
  EXPECT_EQ(got["hh-y"], "hh_-_y");   // a cluster recording of the same transition
  EXPECT_EQ(got["hh-t"], "pau-t");    // [h] before a consonant drops to silence
  EXPECT_EQ(got["k-ng"], "k-n");
  EXPECT_EQ(got.count("t-k"), 0u);    // nothing similar: left missing
  for (const auto& [made, from] : got) EXPECT_NE(made, from);
}

}  // namespace
}  // namespace sontra::lpcvoice

namespace sontra::lpcvoice {
namespace {

TEST(LpcVoice, PlainPhoneDropsClusterAndSyllableMarks) {
  const std::pair<const char*, const char*> cases[] = {
      {"s_", "s"},     {"_t", "t"}, {"_t_", "t"}, {"$k", "k"},   {"_", "_"},
      {"pau", "pau"},  {"a1", "a1"}, {"tS", "tS"}, {"#", "#"},    {"hh_", "hh"}};
  for (const auto& [name, plain] : cases) EXPECT_EQ(plain_phone(name), plain) << name;
}

/// A tiny voice whose diphones are the given names, each a short recording
/// of noise then pulses, converted at P = 40 with `profile`.
GroupedVoice tiny_voice(const std::vector<std::string>& names) {
  std::vector<TinyDiphone> source;
  for (const auto& name : names)  // each pitched apart from the others
    source.push_back(noise_then_pulses(name, 2, 3, 0xa0, 90.0 + 2.0 * static_cast<double>(source.size())));
  return read_grouped_voice(write_grouped(source));
}

dbwriter::DatabaseSpec convert(const GroupedVoice& voice, const VoiceProfile& profile,
                               ConversionSummary& summary, bool fallbacks = true) {
  ConversionOptions options;
  options.profile = profile;
  options.period_length = 40;
  options.fallbacks = fallbacks;
  return build_voice(voice, options, summary);
}

/// Where a row of the database plays from: its first period and its place.
std::pair<int32_t, int32_t> played(const Database& db, const std::string& l, const std::string& r) {
  const int16_t slot = search_DiphoneIndex(db.diphone_index, l, r);
  if (slot < 0) return {-1, -1};
  const DiphoneRow& row = *db.diphone_index.slots[static_cast<size_t>(slot)].entry;
  return {row.first_period, row.sample_pos};
}

TEST(LpcVoice, ClusterRecordingsGetPhoneNamesServedByCopyRows) {
  // "stray": s, t and r in one onset, recorded as s_-_t and t_-_r beside the
  // plain pairs.
  const GroupedVoice voice = tiny_voice({"pau-pau", "pau-s", "s-t", "t-r", "r-ey", "ey-pau",
                                         "s-ey", "pau-t", "t-ey", "s_-_t", "t_-_r"});
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& d : voice.diphones) pairs.emplace_back(d.left, d.right);
  EXPECT_EQ(cluster_names(pairs), (std::vector<std::string>{"_r", "_t", "_t_", "s_", "t_"}));

  ConversionSummary summary;
  const auto spec = convert(voice, kal(), summary);
  test::ScratchDir dir;
  ASSERT_TRUE(dbwriter::write_database_file(dir.file("tiny.db"), spec));
  const DatabasePtr db = open_Database(dir.file("tiny.db"), nullptr, nullptr);

  // (pho pair) -> the recording it plays: the cluster recording where the
  // marks on the two facing sides ask for it, the plain pair otherwise.
  struct Case { const char *l, *r, *from_l, *from_r; };
  const Case cases[] = {
      {"s_", "_t_", "s_", "_t"},  {"_t_", "_r", "t_", "_r"}, {"s_", "_t", "s_", "_t"},
      {"pau", "s_", "pau", "s"},  {"_r", "ey", "r", "ey"},   {"s_", "ey", "s", "ey"},
      {"_t", "r", "t", "r"},      {"_t_", "ey", "t", "ey"},  {"_", "s_", "pau", "s"},
      {"t_", "_r", "t_", "_r"},   {"s", "_t", "s", "t"},     {"_t_", "_t_", "t", "t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.l) + "-" + c.r);
    const auto want = played(*db, c.from_l, c.from_r);
    if (std::string(c.from_l) + c.from_r == "tt") {  // t-t is not recorded: nothing plays it
      EXPECT_EQ(played(*db, c.l, c.r).first, -1);
      continue;
    }
    ASSERT_GE(want.first, 0);
    EXPECT_EQ(played(*db, c.l, c.r), want);
  }
  EXPECT_NE(spec.info_strings[0].find("Cluster phones: _r _t _t_ s_ t_."), std::string::npos)
      << spec.info_strings[0];

  // Plain pairs keep their rows: a voice built without any copy rows plays
  // them from the same places.
  ConversionSummary bare_summary;
  const auto bare = convert(voice, kal(), bare_summary, false);
  ASSERT_TRUE(dbwriter::write_database_file(dir.file("bare.db"), bare));
  const DatabasePtr bare_db = open_Database(dir.file("bare.db"), nullptr, nullptr);
  for (const auto& [l, r] : pairs) EXPECT_EQ(played(*db, l, r), played(*bare_db, l, r)) << l << r;
}

TEST(LpcVoice, PlainPhoFilesSoundTheSameWithClusterNamesAdded) {
  const GroupedVoice voice = tiny_voice({"pau-pau", "pau-s", "s-t", "t-r", "r-ey", "ey-pau",
                                         "s_-_t", "t_-_r"});
  test::ScratchDir dir;
  auto speak = [&](const VoiceProfile& profile, const std::string& pho) {
    ConversionSummary summary;
    const std::string db = dir.file(profile.name + ".db");
    EXPECT_TRUE(dbwriter::write_database_file(db, convert(voice, profile, summary)));
    test::write_file(dir.file("in.pho"), pho);
    test::ProgramRun run;
    run.path = test::built_program("sontra");
    run.args = {db, dir.file("in.pho"), dir.file("out.raw")};
    const auto result = run_program(run);
    EXPECT_EQ(result.status, 0) << result.err;
    return test::read_file(dir.file("out.raw"));
  };
  VoiceProfile without = kal();
  without.name = "plain";
  without.cluster_names = false;
  const std::string plain = "pau 100\ns 80 50 120\nt 60\nr 50\ney 150 50 100\npau 100\n";
  const std::string marked = "pau 100\ns_ 80 50 120\n_t_ 60\n_r 50\ney 150 50 100\npau 100\n";
  const std::string with_names = speak(kal(), plain);
  EXPECT_GT(with_names.size(), 1000u);
  EXPECT_EQ(with_names, speak(without, plain));
  const std::string clustered = speak(kal(), marked);
  EXPECT_EQ(clustered.size(), with_names.size());
  EXPECT_TRUE(clustered != with_names);  // the cluster recordings play
}

TEST(LpcVoice, EachVoiceNamesItsSilenceForPhoFiles) {
  // The Italian sources call silence "#", which starts a flush line in a pho
  // file: their databases call it "_" (and accept "pau"); the English ones
  // keep "pau" (and accept "_").
  struct Case { const char *voice, *source, *silence, *other; };
  const Case cases[] = {{"kal", "pau", "pau", "_"}, {"ked", "pau", "pau", "_"},
                        {"lp", "#", "_", "pau"},    {"pc", "#", "_", "pau"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.voice);
    const std::string s = c.source;
    const GroupedVoice voice = tiny_voice({s + "-a", s + "-" + s, "a-" + s, "a-a"});
    ConversionSummary summary;
    const auto spec = convert(voice, *find_profile(c.voice), summary);
    EXPECT_EQ(spec.main_rows.back().left, c.silence);
    EXPECT_EQ(spec.main_rows.back().right, c.silence);
    for (const auto& row : spec.main_rows) {
      EXPECT_NE(row.left, "#");
      EXPECT_NE(row.right, "#");
    }
    test::ScratchDir dir;
    ASSERT_TRUE(dbwriter::write_database_file(dir.file("v.db"), spec));
    const DatabasePtr db = open_Database(dir.file("v.db"), nullptr, nullptr);
    EXPECT_EQ(db->silence_phone, c.silence);
    EXPECT_EQ(played(*db, c.other, "a"), played(*db, c.silence, "a"));
    EXPECT_EQ(played(*db, c.other, c.other), played(*db, c.silence, c.silence));
    EXPECT_EQ(spec.info_strings.back().find("renamed") != std::string::npos, s == "#");
  }
}

TEST(LpcVoice, ItalianPhonesStandInForEachOther) {
  // Stressed and unstressed vowels, the nasal before f and the affricates
  // keep their own names; a missing pair plays its nearest recorded one.
  const GroupedVoice voice = tiny_voice({"#-#", "#-tS", "tS-a", "a-#", "a1-#", "#-a1", "a-nf",
                                         "n-f", "f-a", "dZ-E1", "E1-#", "#-dZ", "E-#"});
  ConversionSummary summary;
  const auto spec = convert(voice, *find_profile("lp"), summary);
  test::ScratchDir dir;
  ASSERT_TRUE(dbwriter::write_database_file(dir.file("it.db"), spec));
  const DatabasePtr db = open_Database(dir.file("it.db"), nullptr, nullptr);
  struct Case { const char *l, *r, *from_l, *from_r; };
  const Case cases[] = {
      {"tS", "a", "tS", "a"},  {"tS", "a1", "tS", "a"},  {"nf", "f", "n", "f"},
      {"dZ", "E1", "dZ", "E1"}, {"dZ", "E", "dZ", "E1"}, {"_", "tS", "_", "tS"},
      {"pau", "dZ", "_", "dZ"}, {"E1", "_", "E1", "_"},  {"a1", "pau", "a1", "_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.l) + "-" + c.r);
    const auto want = played(*db, c.from_l, c.from_r);
    ASSERT_GE(want.first, 0);
    EXPECT_EQ(played(*db, c.l, c.r), want);
  }
  EXPECT_NE(spec.info_strings[0].find("lp: Italian, female"), std::string::npos);
  EXPECT_EQ(spec.info_strings[0].find("Cluster phones"), std::string::npos);
  EXPECT_NE(spec.info_strings.back().find("tS-a1=tS-a"), std::string::npos);
}

TEST(LpcVoice, JoinSpanEndsOnATypeThreePeriodInsideVoicedEnds) {
  struct Case { std::vector<uint8_t> types; int span; std::vector<uint8_t> want; };
  const Case cases[] = {
      {{2, 2, 2, 2, 2, 2}, 2, {2, 3, 2, 2, 3, 2}},
      {{2, 2, 2, 2, 2, 2, 2}, 3, {2, 2, 3, 2, 3, 2, 2}},
      {{0, 2, 2, 2, 2, 0}, 2, {0, 2, 2, 2, 2, 0}},  // unvoiced ends are not smoothed anyway
      {{2, 0, 2, 2, 2, 2}, 2, {2, 0, 2, 2, 3, 2}},
      {{2, 2, 2}, 2, {2, 2, 2}},                    // too short for two spans
      {{2, 2, 2, 2}, 0, {2, 2, 2, 2}},              // the engine's own limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.types) + " span " + std::to_string(c.span));
    auto types = c.types;
    limit_join_span(types, c.span);
    EXPECT_EQ(types, c.want);
    EXPECT_EQ(expected_frame_count(types), expected_frame_count(c.types));  // type 3 is voiced
  }
}

TEST(LpcVoice, DiphonesTooLongForTheSlotLosePeriodsInTheirLongerHalf) {
  // 60 periods of 200 samples cannot load (10000 samples at most): the
  // silence half loses periods from its middle until the diphone fits.
  TinyDiphone silence = noise_then_pulses("pau-pau", 3, 0);
  silence.middle_frame = 1;
  const auto voice = read_grouped_voice(write_grouped(
      {silence, noise_then_pulses("pau-a", 52, 8), noise_then_pulses("a-pau", 3, 3)}));
  ConversionOptions options;
  options.period_length = 200;
  ConversionSummary summary;
  const auto spec = build_voice(voice, options, summary);
  const auto& row = spec.main_rows.front();
  ASSERT_EQ(row.left + "-" + row.right, "pau-a");
  EXPECT_LE(row.stored_frames * 200, 10000);
  EXPECT_LT(row.nb_period, 60);
  EXPECT_GT(row.nb_period, 40);
  EXPECT_EQ(row.nb_period * 200 - row.boundary, 8 * 200);  // the voiced half is whole
  ASSERT_EQ(summary.shortened.size(), 1u);
  EXPECT_EQ(summary.shortened[0], "pau-a (" + std::to_string(60 - row.nb_period) + ")");
  EXPECT_NE(spec.info_strings.back().find("shortened"), std::string::npos);
}

}  // namespace
}  // namespace sontra::lpcvoice
