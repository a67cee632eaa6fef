// The voices the converter knows: their phone names, silence, loudness and
// the stand-ins for pairs their recordings lack.
#include "tools/lpcvoice/lpcvoice.h"

namespace sontra::lpcvoice {
namespace {

// Names of the radio phone set that the English recordings do not use, and
// the recorded phone each one sounds as.
std::vector<Alias> english_aliases(bool has_flap) {
  std::vector<Alias> aliases = {{"_", "pau"}, {"axr", "er"}, {"el", "l"}, {"em", "m"},
                                {"en", "n"},  {"hv", "hh"},  {"nx", "n"}};
  if (!has_flap) aliases.insert(aliases.begin() + 2, {"dx", "d"});
  return aliases;
}

// How American English text is spoken with a male voice: at the pitch given,
// durations stretched by 1.15 and the last syllable before a pause 1.2 times
// as long (the pace measured clearest for kal and ked, bench/README.md).
sontra::VoiceProfile american_male(float f0_mean, float f0_spread) {
  sontra::VoiceProfile p;
  p.language = "en-US";
  p.sex = "male";
  p.front_end = "english";
  p.duration_stretch = 1.15f;
  p.f0_mean = f0_mean;
  p.f0_spread = f0_spread;
  p.final_lengthening = 1.2f;
  return p;
}

VoiceProfile kal() {
  VoiceProfile v;
  v.name = "kal";
  v.description = "American English, male";
  v.source_name = "kal_diphone (festvox-kallpc16k 2.4)";
  v.package = "festvox-kallpc16k";
  v.group_path = "usr/share/festival/voices/english/kal_diphone/group/kallpc16k.group";
  v.source_silence = v.silence_phone = "pau";
  v.gain = 2.0f;
  v.voiceless = {"p", "t", "k", "f", "th", "s", "sh", "hh", "ch"};
  v.aliases = english_aliases(false);
  v.right_like = {
      {"er", {"ax", "r", "ah"}}, {"ng", {"n", "m"}}, {"r", {"er"}},
      {"y", {"iy"}},             {"w", {"uw"}},      {"hh", {"pau"}},
      {"zh", {"sh", "z"}},       {"oy", {"ao"}},     {"uh", {"uw", "ax"}},
  };
  // A glide ends like its vowel; [h] only ever leads into a vowel, so before
  // anything else it is best dropped to silence.
  v.left_like = {
      {"w", {"uw"}}, {"y", {"iy"}}, {"hh", {"pau"}}, {"er", {"r", "ax"}},
      {"ng", {"n"}}, {"zh", {"sh", "z"}},
  };
  v.cluster_names = true;
  // The kal voice's pitch as Flite's kal16 speaks it (95 +- 11 Hz, lower and
  // narrower than the model's); its durations stretched by 1.15 (Flite: 1.1)
  // and the last syllable before a pause 1.2 times as long. Measured with a
  // recogniser (bench/README.md): clearer than Flite's 1.1 without the
  // phrase-final lengthening on the Harvard lists and on two lists of plain
  // sentences, and on a third list held out while choosing.
  v.speaking = american_male(95.0f, 11.0f);
  return v;
}

VoiceProfile ked() {
  VoiceProfile v;
  v.name = "ked";
  v.description = "American English, male";
  v.source_name = "ked_diphone (festvox-kdlpc16k 1.4.0)";
  v.package = "festvox-kdlpc16k";
  v.group_path = "usr/share/festival/voices/english/ked_diphone/group/kedlpc16k.group";
  v.source_silence = v.silence_phone = "pau";
  v.period_length = 144;
  v.gain = 0.65f;
  v.voiceless = {"p", "t", "k", "f", "th", "s", "sh", "hh", "h", "ch"};
  v.aliases = english_aliases(true);
  // The recordings lack most pairs into er and out of it (the speaker's er
  // is an r-coloured vowel followed by r), dark l only follows vowels, and
  // "aor" is ao before r.
  v.right_like = {
      {"er", {"ax", "r"}}, {"ng", {"n", "m"}},  {"r", {"er"}},  {"y", {"ih", "iy"}},
      {"w", {"uw"}},       {"hh", {"pau"}},     {"h", {"hh"}},  {"zh", {"sh", "z"}},
      {"ll", {"l"}},       {"aor", {"ao"}},     {"ai", {"ay"}}, {"dx", {"d"}},
      {"uh", {"uw", "ax"}}, {"ah", {"ax"}},     {"oy", {"ao"}},
      // after a vowel the speaker's ch and jh start like t and d
      {"ch", {"t"}},        {"jh", {"d", "t"}},
  };
  v.left_like = {
      {"w", {"uw"}},  {"y", {"iy"}},   {"hh", {"pau"}}, {"h", {"hh", "pau"}}, {"er", {"r", "ax"}},
      {"ng", {"n"}},  {"zh", {"sh", "z"}}, {"ll", {"l"}}, {"aor", {"ao"}},  {"ai", {"ay"}},
      {"dx", {"d"}},  {"ah", {"ax"}},
      // lax vowels never end a word, nor stand before another vowel
      {"ae", {"eh", "aa"}}, {"eh", {"ey"}}, {"ih", {"iy"}}, {"uh", {"uw"}},
  };
  v.cluster_names = true;
  // Festival's pitch for this voice (105 +- 15 Hz); kal's pace: durations
  // stretched by 1.15 (Festival: 1.1) and the last syllable before a pause
  // 1.2 times as long. Measured in bench/README.md: clearer than the other
  // stretches tried on plain sentences and over all the lists together; on
  // the Harvard lists no stretch tried is clearly better or worse.
  v.speaking = american_male(105.0f, 15.0f);
  return v;
}

// The Italian phone set: vowels with a stressed form ("a1"), open e and o
// ("E", "O"), affricates "ts dz tS dZ", palatal "J" (gn) and "L" (gli), "S"
// (sc), "Z" (rare), glides "j" and "w", and the nasal allophones "nf" (before
// f, v) and "ng" (before k, g). The source calls silence "#", which a pho file
// cannot use (a line starting with '#' is a flush line): the database calls
// it "_", and "pau" is accepted too.
VoiceProfile italian(const std::string& name, const std::string& description,
                     const std::string& package, int period_length, float gain) {
  VoiceProfile v;
  v.name = name;
  v.description = description;
  v.source_name = name + "_diphone (" + package + " 2.0)";
  v.package = package;
  v.group_path = "usr/share/festival/voices/italian/" + name + "_diphone/group/" + name +
                 "_diphone.group";
  v.source_silence = "#";
  v.silence_phone = "_";
  v.period_length = period_length;
  v.gain = gain;
  v.measured_marks = false;  // every mark of these voices lies between samples
  v.voiceless = {"p", "t", "k", "f", "s", "S", "tS", "ts"};
  v.aliases = {{"pau", "_"}};
  const std::map<std::string, std::vector<std::string>> like = {
      {"a1", {"a"}},       {"e1", {"e", "E1"}}, {"E1", {"E", "e1"}}, {"i1", {"i"}},
      {"o1", {"o", "O1"}}, {"O1", {"O", "o1"}}, {"u1", {"u"}},       {"a", {"a1"}},
      {"e", {"e1", "E"}},  {"E", {"E1", "e"}},  {"i", {"i1"}},       {"o", {"o1", "O"}},
      {"O", {"O1", "o"}},  {"u", {"u1"}},       {"nf", {"n", "m"}},  {"ng", {"n"}},
      {"Z", {"S", "dZ"}},  {"L", {"l"}},        {"J", {"n"}},        {"j", {"i"}},
      {"w", {"u"}},        {"dz", {"z"}},       {"ts", {"s"}},       {"S", {"s"}},
      {"tS", {"S", "ts"}}, {"dZ", {"dz", "Z"}}, {"m", {"nf"}},       {"z", {"s"}},
  };
  v.right_like = like;
  v.left_like = like;
  // No Italian text front end: pho input only.
  v.speaking.language = "it";
  v.speaking.sex = description.find("female") != std::string::npos ? "female" : "male";
  v.speaking.front_end = "none";
  v.speaking.cluster_names = false;
  return v;
}

std::vector<VoiceProfile> make_profiles() {
  return {kal(), ked(),
          italian("lp", "Italian, female", "festvox-italp16k", 80, 0.47f),
          italian("pc", "Italian, male", "festvox-itapc16k", 144, 0.49f)};
}

}  // namespace

const std::vector<VoiceProfile>& known_profiles() {
  static const std::vector<VoiceProfile> profiles = make_profiles();
  return profiles;
}

const VoiceProfile* find_profile(const std::string& name) {
  for (const auto& p : known_profiles())
    if (p.name == name) return &p;
  return nullptr;
}

sontra::VoiceProfile speaking_profile(const VoiceProfile& profile) {
  sontra::VoiceProfile speaking = profile.speaking;
  speaking.name = profile.name;
  speaking.description = profile.description;
  speaking.silence = profile.silence_phone;
  speaking.cluster_names = speaking.cluster_names && profile.cluster_names;
  return speaking;
}

ConversionOptions::ConversionOptions() : profile(known_profiles().front()) {}

}  // namespace sontra::lpcvoice
