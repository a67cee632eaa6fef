// Onset-cluster names for plain pho text: from the text's syllables, by the
// onset rule, and only names changing.
#include <sontra/clusters.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "frontend/english.h"
#include "tests/support/english_voice.h"
#include "tests/support/programs.h"
#include "tools/dbwriter/dbwriter.h"

namespace sontra {
namespace {

// The front end's phones and the marked names of consonants in onsets; the
// voice has every pair of them.
std::shared_ptr<const Voice> cluster_voice(const test::ScratchDir& dir) {
  std::vector<std::string> names = EnglishFrontEnd::phone_names();
  for (const char* marked : {"s_", "p_", "k_", "t_", "_t", "_t_", "_r", "_l", "_w", "_n", "_p", "_p_", "_k", "_k_", "_m"})
    names.emplace_back(marked);
  const std::string path = dir.file("clusters.db");
  test::write_file(path, [&] {
    const auto bytes = dbwriter::build_database(test::english_voice_spec(names));
    return std::string(bytes.begin(), bytes.end());
  }());
  return Voice::open(path);
}

// A pho line per phone: name, 60 ms, one pitch point on vowels.
std::string pho_of(const std::string& phones) {
  std::string pho, name;
  std::istringstream in(phones);
  while (in >> name) pho += name + " 60" + (is_vowel_phone(name) ? " 50 100" : "") + "\n";
  return pho;
}

std::string names_of(const std::string& pho) {
  std::string out, line;
  std::istringstream in(pho);
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    out += (out.empty() ? "" : " ") + line.substr(0, line.find(' '));
  }
  return out;
}

TEST(ClusterPho, NamesOnsetsFromTheTextOrByTheRule) {
  test::ScratchDir dir;
  const auto voice = cluster_voice(dir);
  const struct {
    const char* text;
    const char* phones;
    const char* from_text;
    const char* by_rule;
  } cases[] = {
      {"stray", "pau s t r ey pau", "pau s_ _t_ _r ey pau", "pau s_ _t_ _r ey pau"},
      {"play", "pau p l ey pau", "pau p_ _l ey pau", "pau p_ _l ey pau"},
      {"queen", "pau k w iy n pau", "pau k_ _w iy n pau", "pau k_ _w iy n pau"},
      {"extra", "pau eh k s t r ax pau", "pau eh k s_ _t_ _r ax pau", "pau eh k s_ _t_ _r ax pau"},
      {"splash", "pau s p l ae sh pau", "pau s_ _p_ _l ae sh pau", "pau s_ _p_ _l ae sh pau"},
      // Across words: the text knows "its | tree"; the rule takes the
      // longest onset it can, "s t r".
      {"its tree", "pau ih t s t r iy pau", "pau ih t s t_ _r iy pau", "pau ih t s_ _t_ _r iy pau"},
      // Codas, and consonants before silence, stay plain.
      {"cats", "pau k ae t s pau", "pau k ae t s pau", "pau k ae t s pau"},
      {"asks", "pau ae s k s pau", "pau ae s k s pau", "pau ae s k s pau"},
      // Pairs that open no English syllable stay plain.
      {"", "pau ae t l ae s pau", nullptr, "pau ae t l ae s pau"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phones);
    const std::string pho = pho_of(c.phones);
    EXPECT_EQ(names_of(use_cluster_names_in_pho(pho, *voice)), c.by_rule);
    if (c.from_text) EXPECT_EQ(names_of(use_cluster_names_in_pho(pho, *voice, c.text)), c.from_text);
  }
}

TEST(ClusterPho, ChangesOnlyNamesAndOnlyWhereTheVoiceHasThem) {
  test::ScratchDir dir;
  const auto voice = cluster_voice(dir);
  const std::string pho =
      "; a comment: s t r\n"
      ";; T = 1.2\n"
      "pau 200 0 100\n"
      "s\t106 0 91\r\n"
      "  t 40\n"
      "r 41 50 100 90 95\n"
      "ey 120\n"
      "#\n"
      "s_ 60\n"
      "_t 60\n"
      "ey 100";
  const std::string expected =
      "; a comment: s t r\n"
      ";; T = 1.2\n"
      "pau 200 0 100\n"
      "s_\t106 0 91\r\n"
      "  _t_ 40\n"
      "_r 41 50 100 90 95\n"
      "ey 120\n"
      "#\n"
      "s_ 60\n"
      "_t 60\n"
      "ey 100";
  EXPECT_EQ(use_cluster_names_in_pho(pho, *voice), expected);
  EXPECT_EQ(use_cluster_names_in_pho(pho, *voice, "Stray, stay."), expected);
  // A voice without cluster names: the text comes back as it was.
  const auto plain = Voice::open(test::english_voice_path());
  EXPECT_EQ(use_cluster_names_in_pho(pho, *plain), pho);
  EXPECT_EQ(use_cluster_names_in_pho("", *voice), "");
}

}  // namespace
}  // namespace sontra
