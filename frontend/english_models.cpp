/*
 * Runs the English text steps of flite over an utterance, with the library's decision trees and
 * feature paths turned into ready-to-run form beforehand. Models is filled once from a voice and
 * afterwards only read; Session carries what changes between runs, the cache of looked-up words
 * and the list of pitch targets. run_text_steps leads the utterance through tokenizing, tagging,
 * phrasing, word-to-segment insertion, pauses, accents, post-lexical rules, durations and F0
 * targets. Each step reads relations and features that earlier ones wrote on the items, so the
 * order is part of the result.
 */
#include "frontend/english_models.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

extern "C" {
#include <flite/cst_cart.h>
#include <flite/cst_phoneset.h>
#include <flite/cst_regex.h>
#include <flite/cst_synth.h>

// Tables of libflite_usenglish that its package declares in no header.
struct us_f0_lr_term {
  // The table itself is linked in from the library, so the order and types of these fields must
  // match the library's own definition.
  const char* feature;
  const float start;
  const float mid;
  const float end;
  // Null when the feature's value is itself the multiplier; otherwise the term counts only where
  // the value equals this text.
  const char* type;
};
// Entry 0 holds the intercept, and an entry with a null feature ends the table.
extern const us_f0_lr_term f0_lr_terms[];
extern const cst_val* const* const us_gpos[];
cst_utterance* cmu_postlex(cst_utterance* u);
}

namespace sontra::english {

namespace {

constexpr int kCountCap = CST_CONST_INT_MAX;  // where the counting features stop

// ---------------------------------------------------------------- items

inline cst_item* next(const cst_item* i) { return i ? i->n : nullptr; }
inline cst_item* prev(const cst_item* i) { return i ? i->p : nullptr; }
inline cst_item* daughter(const cst_item* i) { return i ? i->d : nullptr; }
// Only the first of a row of sisters has its up link read, so the walk goes back to it first.
inline cst_item* parent(const cst_item* i) {
  if (!i) return nullptr;
  while (i->p) i = i->p;
  return i->u;
}
inline cst_item* last_daughter(const cst_item* i) {
  cst_item* p = daughter(i);
  while (p && p->n) p = p->n;
  return p;
}
// An item standing in several relations has one record per relation but shared contents. Comparing
// the contents lets a syllable reached through SylStructure equal the same syllable reached
// through Syllable.
inline bool same_item(const cst_item* a, const cst_item* b) {
  return a == b || (a && b && a->contents == b->contents);
}
// A feature list's value of a name, as feat_val finds it.
inline const cst_val* find(const cst_features* f, const char* name) {
  // A list can be linked to further lists; the nearest one holding the name wins.
  for (; f; f = f->linked) {
    for (const cst_featvalpair* n = f->head; n; n = n->next) {
      if (n->name[0] == name[0] && std::strcmp(n->name, name) == 0) return n->val;
    }
  }
  return nullptr;
}
// The item as it stands in another relation (item_as).
inline cst_item* as(const cst_item* i, const char* relation) {
  if (!i) return nullptr;
  // The shared contents keep a map from relation name to the item's record there, so changing
  // relation is a look-up by name and gives null when the item does not stand in that relation.
  const cst_val* v = find(i->contents->relations, relation);
  return v ? static_cast<cst_item*>(CST_VAL_VOID(v)) : nullptr;
}
inline const cst_val* own_feature(const cst_item* i, const char* name) {
  return i ? find(i->contents->features, name) : nullptr;
}
inline bool has_feature(const cst_item* i, const char* name) { return own_feature(i, name) != nullptr; }
inline const char* name_of(const cst_item* i) { return val_string(own_feature(i, "name")); }

// The values flite's feature functions give; string vals of this file
// compare as the library's own do (by their text).
struct Constants {
  cst_val* onset = string_val("onset");
  cst_val* coda = string_val("coda");
  cst_val* single = string_val("single");
  cst_val* initial = string_val("initial");
  cst_val* final_ = string_val("final");
  cst_val* mid = string_val("mid");
  cst_val* content = string_val("content");
};
// Built on the first call and shared from then on. Callers get the same pointers each time, which
// lets equal() often finish on its pointer test.
const Constants& constants() {
  static const Constants c;
  return c;
}
const cst_val* string_n(int n) { return val_string_n(n); }
const cst_val* const kZero = VAL_STRING_0;  // what a missing feature reads as
const cst_val* const kOne = VAL_STRING_1;

// ---------------------------------------------------------------- programs

enum class Move : std::uint8_t { next, prev, next2, prev2, parent, daughter, daughtern, first, last, as };

struct Step {
  Move move;
  std::string relation;  // for Move::as
};

enum class Func : std::uint8_t {
  own,  // the item's own feature of that name
  library,  // a registered function of the language with no form here
  phone,  // a phone set feature of the item's name
  accented, syl_break, word_break, ssyl_in, ssyl_out, syl_in, syl_out, asyl_in, asyl_out,
  sub_phrases, last_accent, next_accent, syl_codasize, syl_onsetsize, position_type,
  word_numsyls, seg_onsetcoda, pos_in_syl, gpos,
};

// A feature path in ready form: the moves to make from the starting item, then what to read where
// they end. "R:SylStructure.parent.R:Token.parent.local_f0_shift" becomes as(SylStructure),
// parent, as(Token), parent, and the own feature "local_f0_shift".
struct Feature {
  std::vector<Step> steps;
  Func func = Func::own;
  std::string name;              // the feature's own name (Func::own)
  int phone_feature = 0;         // Func::phone
  cst_ffunction library = nullptr;  // Func::library
};

// The cart is borrowed from the voice. The number list is indexed by node and holds a meaningful
// value only at nodes that compare with less or greater; the other entries stay 0.
struct CompiledCart {
  const cst_cart* cart = nullptr;
  std::vector<Feature> features;  // by the tree's feature index
  std::vector<float> number;      // the value of each comparing node as a number
};

// val_float, with strings of a few digits (the counts the feature
// functions give) read without the C library: they are whole numbers that a
// float holds exactly, as atof reads them.
inline float to_float(const cst_val* v) {
  if (v && CST_VAL_TYPE(v) == CST_VAL_TYPE_STRING) {
    const char* s = CST_VAL_STRING(v);
    int n = 0;
    int i = 0;
    for (; i < 7 && s[i] >= '0' && s[i] <= '9'; ++i) n = n * 10 + (s[i] - '0');
    // At most six digits are taken here, so the largest value is 999999, well within what a float
    // holds exactly. "12" gives 1 * 10 + 2 = 12; "1.5" stops at the point, and a seven-digit text
    // fills the loop, so both go on to val_float.
    if (i > 0 && i < 7 && s[i] == '\0') return static_cast<float>(n);
  }
  return val_float(v);
}

struct LrTerm {
  int feature = -1;  // index into features; -1 for the intercept
  bool fresh = false;  // the feature differs from the previous term's
  float start = 0, mid = 0, end = 0;
  const char* type = nullptr;
};

}  // namespace

// The constructor fills everything, and the other methods used on it are const. Front ends on
// several threads read the one object at once without a lock, so anything that changes per
// utterance belongs in Session instead.
class Models {
 public:
  explicit Models(const cst_voice* voice);

  const cst_phoneset* phoneset = nullptr;
  CompiledCart pos_tagger, phrasing, accents, tones, durations;
  bool has_pos_tagger = false, has_phrasing = false;
  std::vector<Feature> lr_features;
  std::vector<LrTerm> lr_terms;
  const dur_stats* stats = nullptr;
  std::unordered_map<std::string, const dur_stat*> stat_of_phone;
  Feature local_duration_stretch, local_f0_shift, local_f0_range;
  int vc_feature = 0, ctype_feature = 0, cplace_feature = 0, cvox_feature = 0;
  std::unordered_map<std::string, const cst_val*> gpos_of_word;
  // Phone ids by name: names of up to eight bytes packed into a key, in an
  // open table; longer names are looked up as the library does.
  struct PhoneSlot {
    std::uint64_t key = 0;
    // A negative id marks a free slot. The key cannot do so, since an empty name packs to key 0.
    int id = -1;
  };
  // The constructor refuses more than 200 phones, so at least 56 slots stay free and a probe for
  // an unknown name meets one and ends.
  std::array<PhoneSlot, 256> phone_slots{};
  // Byte i of the name goes to bits 8i and up, and unused bytes stay zero, so different short
  // names get different keys: "ae" packs to 0x6561. False means the name is longer than eight
  // bytes and the key must not be used.
  static bool pack(const char* name, std::uint64_t& key) {
    key = 0;
    for (int i = 0; i < 8; ++i) {
      if (!name[i]) return true;
      key |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[i])) << (8 * i);
    }
    return name[8] == '\0';
  }
  // The top eight bits of the product give 0 to 255, which fits the 256 slots exactly; the shift
  // and the table size have to change together.
  static size_t slot_of(std::uint64_t key) { return (key * 0x9E3779B97F4A7C15ull) >> 56; }
  void add_phone(const char* name, int id) {
    std::uint64_t key;
    // A long name is left out of the table on purpose: phone_id_of fails to pack it in the same
    // way and asks the library.
    if (!pack(name, key)) return;
    size_t i = slot_of(key);
    while (phone_slots[i].id >= 0) {
      if (phone_slots[i].key == key) return;  // the first of a name wins
      i = (i + 1) % phone_slots.size();
    }
    phone_slots[i] = {key, id};
  }
  std::unordered_map<std::string, cst_ffunction> functions;

  Feature compile(std::string_view path) const;
  CompiledCart compile(const cst_cart* cart) const;

  int phone_id_of(const char* name) const {
    std::uint64_t key;
    if (!pack(name, key)) return phone_id(phoneset, name);
    for (size_t i = slot_of(key);; i = (i + 1) % phone_slots.size()) {
      if (phone_slots[i].id < 0) return 0;  // as the library: an unknown name is phone 0
      if (phone_slots[i].key == key) return phone_slots[i].id;
    }
  }
  // Two look-ups: fvtable gives, for the phone and the feature, an index into featvals, where the
  // value itself is kept once for the phones that share it.
  const cst_val* phone_value(const cst_item* seg, int feature) const {
    return phoneset->featvals[phoneset->fvtable[phone_id_of(name_of(seg))][feature]];
  }
  bool is_vowel(const cst_item* seg) const {
    return std::strcmp(val_string(phone_value(seg, vc_feature)), "+") == 0;
  }

  const cst_val* value(const Feature& f, const cst_item* item) const;
  const cst_val* interpret(const CompiledCart& tree, const cst_item* item) const;

 private:
  const cst_val* call(const Feature& f, const cst_item* p) const;
};

namespace {

// ---------------------------------------------------------------- the feature functions
// Each is the language library's function of the same name, to the value.

const cst_val* accented(const cst_item* syl) {
  return (has_feature(syl, "accent") || has_feature(syl, "endtone")) ? kOne : kZero;
}
bool is_accented(const cst_item* syl) {
  return has_feature(syl, "accent") || has_feature(syl, "endtone");
}

// A word inside its phrase gives 1. The last word gives 4 when the phrase is named "BB" and 3 when
// it is "B"; place_phrases sets these names, so it must have run before this is asked.
const cst_val* word_break(const cst_item* word) {
  const cst_item* ww = as(word, "Phrase");
  if (!ww || ww->n) return kOne;
  const char* pname = val_string(own_feature(parent(ww), "name"));
  if (std::strcmp(pname, "BB") == 0) return VAL_STRING_4;
  if (std::strcmp(pname, "B") == 0) return VAL_STRING_3;
  return kOne;
}

// A syllable with another after it in its word gives 0, and the word's last syllable takes the
// word's own break. In a two-syllable word that closes a "B" phrase, the syllables give 0 and 3.
const cst_val* syl_break(const cst_item* syl) {
  const cst_item* ss = as(syl, "SylStructure");
  if (!ss) return kOne;
  if (ss->n) return kZero;
  const cst_item* word = parent(ss);
  if (!word) return kOne;
  return word_break(word);
}

// R:SylStructure.parent.R:Phrase.parent.daughter.R:SylStructure.daughter
const cst_item* phrase_first_syl(const cst_item* syl) {
  // The helpers pass null along, so a syllable in no phrase yields null. The counting functions
  // below then find no phrase edge to stop at and run on to the end of the syllables or to the
  // cap.
  const cst_item* p = parent(as(syl, "SylStructure"));
  p = daughter(parent(as(p, "Phrase")));
  return daughter(as(p, "SylStructure"));
}
// R:SylStructure.parent.R:Phrase.parent.daughtern.R:SylStructure.daughtern
const cst_item* phrase_last_syl(const cst_item* syl) {
  const cst_item* p = parent(as(syl, "SylStructure"));
  p = last_daughter(parent(as(p, "Phrase")));
  return last_daughter(as(p, "SylStructure"));
}

bool stressed(const cst_item* syl) {
  const cst_val* v = own_feature(syl, "stress");
  return std::strcmp(v ? val_string(v) : "0", "1") == 0;
}

// Counts stressed syllables strictly between the phrase's first syllable and this one, since the
// loop stops before it looks at the first. With four stressed syllables in a phrase, the fourth
// gives 2, not 3.
const cst_val* ssyl_in(const cst_item* syl) {
  const cst_item* ss = as(syl, "Syllable");
  const cst_item* fs = phrase_first_syl(syl);
  if (same_item(ss, fs)) return string_n(0);
  int c = 0;
  for (const cst_item* p = prev(ss); p && !same_item(p, fs) && c < kCountCap; p = p->p) {
    if (stressed(p)) ++c;
  }
  return string_n(c);
}

// Unlike ssyl_in, the syllable at the phrase's edge is counted before the loop stops: in a phrase
// of four stressed syllables the first gives 3. The difference belongs to the values the models
// expect, so the two should not be made alike.
const cst_val* ssyl_out(const cst_item* syl) {
  const cst_item* ss = as(syl, "Syllable");
  const cst_item* fs = phrase_last_syl(syl);
  if (same_item(ss, fs)) return string_n(0);
  int c = 0;
  for (const cst_item* p = next(ss); p && c < kCountCap; p = p->n) {
    if (stressed(p)) ++c;
    if (same_item(p, fs)) break;
  }
  return string_n(c);
}

// The number of syllables before this one in its phrase: the first gives 0, the third 2.
const cst_val* syl_in(const cst_item* syl) {
  const cst_item* fs = phrase_first_syl(syl);
  int c = 0;
  for (const cst_item* p = as(syl, "Syllable"); p && c < kCountCap; p = p->p, ++c) {
    if (same_item(p, fs)) break;
  }
  return string_n(c);
}

const cst_val* syl_out(const cst_item* syl) {
  const cst_item* fs = phrase_last_syl(syl);
  int c = 0;
  for (const cst_item* p = as(syl, "Syllable"); p && c < kCountCap; p = p->n, ++c) {
    if (same_item(p, fs)) break;
  }
  return string_n(c);
}

// Here the phrase's first syllable does count, as the test for it comes after the counting. Four
// accented syllables give 3 at the fourth, where ssyl_in would give 2 for stresses.
const cst_val* asyl_in(const cst_item* syl) {
  const cst_item* ss = as(syl, "Syllable");
  const cst_item* fs = phrase_first_syl(syl);
  if (same_item(ss, fs)) return string_n(0);
  int c = 0;
  for (const cst_item* p = prev(ss); p && c < kCountCap; p = p->p) {
    if (is_accented(p)) ++c;
    if (same_item(p, fs)) break;
  }
  return string_n(c);
}

const cst_val* asyl_out(const cst_item* syl) {
  const cst_item* ss = as(syl, "Syllable");
  const cst_item* fs = phrase_last_syl(syl);
  if (same_item(ss, fs)) return string_n(0);
  int c = 0;
  for (const cst_item* p = next(ss); p && c < kCountCap; p = p->n) {
    if (is_accented(p)) ++c;
    if (same_item(p, fs)) break;
  }
  return string_n(c);
}

const cst_val* sub_phrases(const cst_item* syl) {
  // R:SylStructure.parent.R:Phrase.parent.p
  const cst_item* s = prev(parent(as(parent(as(syl, "SylStructure")), "Phrase")));
  // Counts the phrases before the syllable's own, so the utterance's first phrase gives 0 and its
  // third gives 2.
  int c = 0;
  for (; s && c < kCountCap; s = s->p, ++c) {
  }
  return string_n(c);
}

// The distance back to the nearest accent, starting at the syllable itself: 0 if it is accented, 2
// if the accent lies two back. With no accent behind, it is the number of syllables walked, this
// one included.
const cst_val* last_accent(const cst_item* syl) {
  int c = 0;
  for (const cst_item* s = as(syl, "Syllable"); s && c < kCountCap; s = s->p, ++c) {
    if (is_accented(s)) return string_n(c);
  }
  return string_n(c);
}

// The search begins at the following syllable, so an accent there gives 0 and this syllable's own
// accent plays no part.
const cst_val* next_accent(const cst_item* syl) {
  const cst_item* s = as(syl, "Syllable");
  if (!s) return string_n(0);
  s = s->n;
  int c = 0;
  for (; s && c < kCountCap; s = s->n, ++c) {
    if (is_accented(s)) return string_n(c);
  }
  return string_n(c);
}

const cst_val* position_type(const cst_item* syl) {
  const Constants& k = constants();
  const cst_item* s = as(syl, "SylStructure");
  if (!s) return k.single;
  if (!s->n) return s->p ? k.final_ : k.single;
  if (!s->p) return k.initial;
  return k.mid;
}

// This gives an int val where the other counts give strings. equal() treats values of different
// types as unequal, so the kind of value returned matters to the trees as much as the number.
const cst_val* word_numsyls(const cst_item* word) {
  int c = 0;
  for (const cst_item* d = daughter(as(word, "SylStructure")); d; d = d->n) ++c;
  return val_int_n(c);
}

const cst_val* pos_in_syl(const cst_item* seg) {
  // The segment itself is counted too, so starting from -1 makes the first segment of a syllable 0
  // and the third 2.
  int c = -1;
  for (const cst_item* s = as(seg, "SylStructure"); s; s = s->p) ++c;
  return string_n(c);
}

}  // namespace

// The item must not be null; value() sees to that. An own or library feature without a value reads
// as "0", which a tree can compare like any other.
const cst_val* Models::call(const Feature& f, const cst_item* p) const {
  switch (f.func) {
    case Func::own: {
      const cst_val* v = own_feature(p, f.name.c_str());
      return v ? v : kZero;
    }
    case Func::library: {
      const cst_val* v = f.library(p);
      return v ? v : kZero;
    }
    case Func::phone: return phone_value(p, f.phone_feature);
    case Func::accented: return accented(p);
    case Func::syl_break: return syl_break(p);
    case Func::word_break: return word_break(p);
    case Func::ssyl_in: return ssyl_in(p);
    case Func::ssyl_out: return ssyl_out(p);
    case Func::syl_in: return syl_in(p);
    case Func::syl_out: return syl_out(p);
    case Func::asyl_in: return asyl_in(p);
    case Func::asyl_out: return asyl_out(p);
    case Func::sub_phrases: return sub_phrases(p);
    case Func::last_accent: return last_accent(p);
    case Func::next_accent: return next_accent(p);
    case Func::syl_codasize: {
      // The count starts at 1, so the result is one more than the consonants after the vowel: "s t
      // r ey t" gives 2. Func::syl_onsetsize starts at 0 and gives 3 for the same syllable.
      int c = 1;
      for (const cst_item* d = last_daughter(as(p, "SylStructure")); d; d = d->p, ++c) {
        if (is_vowel(d)) break;
      }
      return string_n(c);
    }
    case Func::syl_onsetsize: {
      int c = 0;
      for (const cst_item* d = daughter(as(p, "SylStructure")); d; d = d->n, ++c) {
        if (is_vowel(d)) break;
      }
      return string_n(c);
    }
    case Func::position_type: return position_type(p);
    case Func::word_numsyls: return word_numsyls(p);
    case Func::seg_onsetcoda: {
      // Only the segments after this one are examined, so a vowel followed by consonants alone
      // reads as coda, as the consonants after it do.
      for (const cst_item* s = next(as(p, "SylStructure")); s; s = s->n) {
        if (is_vowel(s)) return constants().onset;
      }
      return constants().coda;
    }
    case Func::pos_in_syl: return pos_in_syl(p);
    case Func::gpos: {
      // The table holds the listed words only; a word that is not there counts as a content word.
      const auto it = gpos_of_word.find(name_of(p));
      return it == gpos_of_word.end() ? constants().content : it->second;
    }
  }
  return kZero;
}

const cst_val* Models::value(const Feature& f, const cst_item* item) const {
  const cst_item* p = item;
  for (const Step& step : f.steps) {
    // A path may step off the utterance, as "n" does at the last item. The walk stops at the first
    // null and the feature reads as "0".
    if (!p) break;
    switch (step.move) {
      case Move::next: p = p->n; break;
      case Move::prev: p = p->p; break;
      case Move::next2: p = p->n ? p->n->n : nullptr; break;
      case Move::prev2: p = p->p ? p->p->p : nullptr; break;
      case Move::parent: p = parent(p); break;
      case Move::daughter: p = p->d; break;
      case Move::daughtern: p = last_daughter(p); break;
      case Move::first: while (p->p) p = p->p; break;
      case Move::last: while (p->n) p = p->n; break;
      case Move::as: p = as(p, step.relation.c_str()); break;
    }
  }
  if (!p) return kZero;
  return call(f, p);
}

namespace {

// val_equal, with atoms compared here.
inline bool equal(const cst_val* a, const cst_val* b) {
  if (a == b) return true;
  if (!a) return false;
  // No conversion between kinds: the int 2 and the string "2" are different answers to a tree's
  // question.
  if (CST_VAL_TYPE(a) != CST_VAL_TYPE(b)) return false;
  switch (CST_VAL_TYPE(a)) {
    case CST_VAL_TYPE_INT: return val_int(a) == val_int(b);
    case CST_VAL_TYPE_FLOAT: return val_float(a) == val_float(b);
    case CST_VAL_TYPE_STRING: {
      const char* x = CST_VAL_STRING(a);
      const char* y = CST_VAL_STRING(b);
      return x[0] == y[0] && std::strcmp(x, y) == 0;
    }
    default: return val_equal(a, b) != 0;
  }
}

}  // namespace

const cst_val* Models::interpret(const CompiledCart& tree, const cst_item* item) const {
  const cst_cart_node* nodes = tree.cart->rule_table;
  // One slot per feature of the tree, null until it is first asked, so a feature tested at several
  // nodes on the way down is worked out once. The fixed size relies on compile refusing trees with
  // more than 64 features.
  std::array<const cst_val*, 64> cache{};
  int node = 0;
  while (nodes[node].op != CST_CART_OP_LEAF) {
    const cst_cart_node& n = nodes[node];
    const cst_val*& v = cache[n.feat];
    if (!v) v = value(tree.features[n.feat], item);
    bool yes = false;
    switch (n.op) {
      case CST_CART_OP_IS: yes = equal(v, n.val); break;
      case CST_CART_OP_LESS: yes = to_float(v) < tree.number[node]; break;
      case CST_CART_OP_GREATER: yes = to_float(v) > tree.number[node]; break;
      case CST_CART_OP_IN: yes = val_member(v, n.val) != 0; break;
      case CST_CART_OP_MATCHES:
        // The node's value is not the pattern but its index in the library's table of compiled
        // patterns.
        yes = cst_regex_match(cst_regex_table[val_int(n.val)], val_string(v)) != 0;
        break;
      default: throw std::logic_error("English front end: a tree node of unknown kind");
    }
    // The node for "yes" directly follows its parent in the table; only the "no" branch needs a
    // stored index.
    node = yes ? node + 1 : n.no_node;
  }
  return nodes[node].val;
}

// Every token but the last is a move, and the last names the feature. "R" also takes the next
// token as its relation, so a path needs at least one more token after that. The result depends on
// the functions map and the phone set, which the constructor therefore fills before it compiles
// anything.
Feature Models::compile(std::string_view path) const {
  // Split at ':' and '.', as the library's path reader does.
  std::vector<std::string_view> tokens;
  tokens.reserve(8);
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == ':' || path[i] == '.') {
      tokens.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  tokens.push_back(path.substr(start));
  Feature f;
  for (size_t j = 0; j + 1 < tokens.size(); ++j) {
    const std::string_view tk = tokens[j];
    if (tk == "n") f.steps.push_back({Move::next, {}});
    else if (tk == "p") f.steps.push_back({Move::prev, {}});
    else if (tk == "nn") f.steps.push_back({Move::next2, {}});
    else if (tk == "pp") f.steps.push_back({Move::prev2, {}});
    else if (tk == "parent") f.steps.push_back({Move::parent, {}});
    else if (tk == "daughter" || tk == "daughter1") f.steps.push_back({Move::daughter, {}});
    else if (tk == "daughtern") f.steps.push_back({Move::daughtern, {}});
    else if (tk == "first") f.steps.push_back({Move::first, {}});
    else if (tk == "last") f.steps.push_back({Move::last, {}});
    else if (tk == "R" && j + 2 < tokens.size()) f.steps.push_back({Move::as, std::string(tokens[++j])});
    else throw std::logic_error("English front end: a feature path it cannot read: " + std::string(path));
  }
  f.name = std::string(tokens.back());
  static constexpr std::pair<std::string_view, Func> native[] = {
      {"accented", Func::accented},       {"syl_break", Func::syl_break},
      {"old_syl_break", Func::syl_break}, {"word_break", Func::word_break},
      {"ssyl_in", Func::ssyl_in},         {"ssyl_out", Func::ssyl_out},
      {"syl_in", Func::syl_in},           {"syl_out", Func::syl_out},
      {"asyl_in", Func::asyl_in},         {"asyl_out", Func::asyl_out},
      {"sub_phrases", Func::sub_phrases}, {"last_accent", Func::last_accent},
      {"next_accent", Func::next_accent}, {"syl_codasize", Func::syl_codasize},
      {"syl_onsetsize", Func::syl_onsetsize}, {"position_type", Func::position_type},
      {"word_numsyls", Func::word_numsyls},   {"seg_onsetcoda", Func::seg_onsetcoda},
      {"pos_in_syl", Func::pos_in_syl},   {"gpos", Func::gpos}};
  // Registration decides first: a name the language has no function for is read as the item's own
  // feature, even if a form for it exists in the list above.
  const auto registered = functions.find(f.name);
  if (registered == functions.end()) return f;  // the item's own feature
  for (const auto& [name, func] : native) {
    if (f.name == name) {
      f.func = func;
      return f;
    }
  }
  if (f.name.rfind("ph_", 0) == 0) {
    f.func = Func::phone;
    // Skips the three characters of "ph_", so "ph_vc" asks for the phone set's feature "vc". Its
    // id is looked up once here instead of at each node.
    f.phone_feature = phone_feat_id(phoneset, f.name.c_str() + 3);
    return f;
  }
  f.func = Func::library;
  f.library = registered->second;
  return f;
}

CompiledCart Models::compile(const cst_cart* cart) const {
  CompiledCart out;
  out.cart = cart;
  int count = 0;
  while (cart->feat_table[count]) ++count;
  // The limit matches the cache in interpret, which is indexed by feature number without a further
  // check.
  if (count > 64) throw std::logic_error("English front end: a tree with too many features");
  for (int i = 0; i < count; ++i) out.features.push_back(compile(cart->feat_table[i]));
  // Every node reached from the root, each read once.
  std::vector<int> pending = {0};
  std::vector<bool> seen;
  while (!pending.empty()) {
    const int node = pending.back();
    pending.pop_back();
    // Two branches may lead to the same node, so a node already seen is dropped when it comes up
    // again.
    if (node < static_cast<int>(seen.size()) && seen[node]) continue;
    if (node >= static_cast<int>(seen.size())) {
      seen.resize(node + 1, false);
      // Grown together with seen, so the list reaches to the highest node that interpret can
      // arrive at.
      out.number.resize(node + 1, 0.0f);
    }
    seen[node] = true;
    const cst_cart_node& n = cart->rule_table[node];
    if (n.op == CST_CART_OP_LEAF) continue;
    if (n.op == CST_CART_OP_LESS || n.op == CST_CART_OP_GREATER) out.number[node] = val_float(n.val);
    pending.push_back(node + 1);
    pending.push_back(n.no_node);
  }
  return out;
}

Models::Models(const cst_voice* voice) {
  const cst_features* feats = voice->features;
  phoneset = val_phoneset(feat_val(feats, "phoneset"));
  // Keeps the table of 256 slots loosely filled, which phone_id_of needs in order to stop on an
  // unknown name.
  if (phoneset->num_phones > 200) throw std::logic_error("English front end: too many phones");
  for (int i = 0; i < phoneset->num_phones; ++i) add_phone(phoneset->phonenames[i], i);
  vc_feature = phone_feat_id(phoneset, "vc");
  ctype_feature = phone_feat_id(phoneset, "ctype");
  cplace_feature = phone_feat_id(phoneset, "cplace");
  cvox_feature = phone_feat_id(phoneset, "cvox");
  for (const cst_featvalpair* f = voice->ffunctions->head; f; f = f->next) {
    functions.emplace(f->name, val_ffunc(f->val));  // the first of a name wins, as in look-ups
  }
  for (int s = 0; us_gpos[s]; ++s) {
    // Element 0 of each row is the word class and the rest are its words. emplace keeps an
    // existing entry, so a word listed in two rows belongs to the earlier one.
    for (int t = 1; us_gpos[s][t]; ++t) gpos_of_word.emplace(val_string(us_gpos[s][t]), us_gpos[s][0]);
  }
  if (const cst_val* v = feat_val(feats, "pos_tagger_cart")) {
    pos_tagger = compile(val_cart(v));
    has_pos_tagger = true;
  }
  if (const cst_val* v = feat_val(feats, "phrasing_cart")) {
    phrasing = compile(val_cart(v));
    has_phrasing = true;
  }
  // These trees and the duration statistics are required, while the tagger and the phrasing tree
  // above are optional. The voice must have its language set-up before it gets here, which is why
  // EnglishFrontEnd calls usenglish_init first.
  accents = compile(val_cart(feat_val(feats, "int_cart_accents")));
  tones = compile(val_cart(feat_val(feats, "int_cart_tones")));
  durations = compile(val_cart(feat_val(feats, "dur_cart")));
  stats = val_dur_stats(feat_val(feats, "dur_stats"));
  for (int i = 0; stats[i]; ++i) stat_of_phone.emplace(stats[i]->phone, stats[i]);
  local_duration_stretch = compile("R:SylStructure.parent.parent.R:Token.parent.local_duration_stretch");
  local_f0_shift = compile("R:SylStructure.parent.R:Token.parent.local_f0_shift");
  local_f0_range = compile("R:SylStructure.parent.R:Token.parent.local_f0_range");
  // The F0 model's terms; a run of terms on one feature reads it once.
  LrTerm intercept;
  intercept.start = f0_lr_terms[0].start;
  intercept.mid = f0_lr_terms[0].mid;
  intercept.end = f0_lr_terms[0].end;
  lr_terms.push_back(intercept);
  for (int i = 1; f0_lr_terms[i].feature; ++i) {
    LrTerm term;
    // Neighbouring terms on one feature share a single compiled path. With three terms in a row on
    // the same feature, the first adds the path and the other two point to the same index, so the
    // table's order must be kept.
    term.fresh = std::strcmp(f0_lr_terms[i].feature, f0_lr_terms[i - 1].feature) != 0;
    if (term.fresh) lr_features.push_back(compile(f0_lr_terms[i].feature));
    term.feature = static_cast<int>(lr_features.size()) - 1;
    term.start = f0_lr_terms[i].start;
    term.mid = f0_lr_terms[i].mid;
    term.end = f0_lr_terms[i].end;
    term.type = f0_lr_terms[i].type;
    lr_terms.push_back(term);
  }
}

// The voice matters only on the first call; later calls return the same models whatever they pass.
// The models live until the process ends and keep pointers to the first voice's trees, phone set
// and statistics, which must therefore outlive that voice record.
const Models& models_of(const cst_voice* voice) {
  static const Models models(voice);
  return models;
}

namespace {

cst_item* head(cst_utterance* u, const char* relation) {
  cst_relation* r = utt_relation(u, relation);
  return r ? relation_head(r) : nullptr;
}


// Words to segments (default_lexical_insertion), step for step, with the
// phones and syllables of a word looked up in the lexicon kept for the
// next time the word comes with the same part of speech.
struct CachedPhone {
  std::string name;        // without its stress digit
  const char* stress;      // the syllable's stress when it ends here, else null
};

}  // namespace

// Belongs to one Session and is changed without a lock, so a session serves one thread at a time.
// The key string is kept between words so that its storage is reused.
struct Session::Words {
  static constexpr size_t kCapacity = 2048;
  std::unordered_map<std::string, std::vector<CachedPhone>> known;
  std::string key;
};

Session::Session() : words(std::make_unique<Words>()) {}
// Defined here rather than in the header because destroying the unique_ptr needs the complete
// Words type.
Session::~Session() = default;

namespace {

// Builds the Syllable, SylStructure and Segment relations together: each word becomes a root in
// SylStructure, with its syllables below it and their segments below those. Phones come from the
// token, the lexicon's addenda, the cache or a lexicon look-up, in that order of preference.
void insert_words(cst_utterance* u, Session::Words& cache) {
  cst_lexicon* lex = val_lexicon(feat_val(u->features, "lexicon"));
  const cst_val* lex_addenda = lex->lex_addenda;
  cst_relation* syl = utt_relation_create(u, "Syllable");
  cst_relation* sylstructure = utt_relation_create(u, "SylStructure");
  cst_relation* seg = utt_relation_create(u, "Segment");
  std::vector<CachedPhone> made;

  for (cst_item* word = head(u, "Word"); word; word = word->n) {
    cst_item* ssword = relation_append(sylstructure, word);
    const cst_val* pos_val = own_feature(word, "pos");
    const char* pos = pos_val ? val_string(pos_val) : "0";
    const char* name = name_of(word);

    const cst_item* token = parent(as(word, "Token"));
    const bool token_phones = token && has_feature(token, "phones");
    // Phones given on the token or in the addenda override the lexicon, so the cache is used only
    // where neither can apply.
    if (!token_phones && !lex_addenda) {
      // Only the first letter of the part of speech goes into the key: "record" tagged "nn" is
      // kept as "nrecord", and tags that begin alike share an entry. A word without a tag uses
      // "0".
      cache.key.assign(1, pos[0]);
      cache.key += name;
      const auto found = cache.known.find(cache.key);
      if (found != cache.known.end()) {
        cst_item* sssyl = nullptr;
        cst_item* sylitem = nullptr;
        for (const CachedPhone& phone : found->second) {
          if (!sylitem) {
            sylitem = relation_append(syl, nullptr);
            sssyl = item_add_daughter(ssword, sylitem);
          }
          cst_item* segitem = relation_append(seg, nullptr);
          item_set_string(segitem, "name", phone.name.c_str());
          item_add_daughter(sssyl, segitem);
          // A stress on a phone also marks the end of its syllable; the next phone then opens a
          // new one, which rebuilds the recorded syllable division without asking the lexicon.
          if (phone.stress) {
            sylitem = nullptr;
            item_set_string(sssyl, "stress", phone.stress);
          }
        }
        continue;
      }
    }

    // The library's way, recording the result.
    cst_val* phones = nullptr;
    bool owned = false;
    bool cacheable = false;
    if (token_phones) {
      const cst_val* vpn = own_feature(token, "phones");
      if (cst_val_consp(vpn)) {
        phones = const_cast<cst_val*>(vpn);
      } else {
        owned = true;
        // One token can give several words. When the previous word's token has the same phones,
        // they were already placed with that word, so this word gets none instead of saying them
        // again.
        if (std::strcmp(val_string(vpn), ffeature_string(word, "p.R:Token.parent.phones")) == 0) phones = nullptr;
        else phones = val_readlist_string(val_string(vpn));
      }
    } else {
      const cst_val* wp = val_assoc_string(name, lex_addenda);
      if (wp) {
        // The phones follow the first two elements of the entry. The list still belongs to the
        // addenda, so owned stays false and it is not freed below.
        phones = const_cast<cst_val*>(val_cdr(val_cdr(wp)));
      } else {
        owned = true;
        // The same condition under which the cache key was set for this word; in the other cases
        // the key still holds an earlier word.
        cacheable = !lex_addenda;
        phones = lex_lookup(lex, name, pos, u->features);
      }
    }

    made.clear();
    const char* stress = "0";
    cst_item* sssyl = nullptr;
    cst_item* sylitem = nullptr;
    for (const cst_val* p = phones; p; p = val_cdr(p)) {
      if (!sylitem) {
        sylitem = relation_append(syl, nullptr);
        sssyl = item_add_daughter(ssword, sylitem);
        stress = "0";
      }
      cst_item* segitem = relation_append(seg, nullptr);
      std::string phone_name = val_string(val_car(p));
      // The digit at a phone's end is the stress of its whole syllable: "ey1" leaves the name "ey"
      // and sets stress "1". Phones without a digit leave the syllable's stress as it is.
      if (!phone_name.empty() && phone_name.back() == '1') {
        stress = "1";
        phone_name.pop_back();
      } else if (!phone_name.empty() && phone_name.back() == '0') {
        stress = "0";
        phone_name.pop_back();
      }
      item_set_string(segitem, "name", phone_name.c_str());
      cst_item* seg_in_syl = item_add_daughter(sssyl, segitem);
      // Asked after the segment is in place, with the phones still to come, because the lexicon
      // judges the boundary from both. The stress is written only now, when the syllable's phones
      // have all been read.
      const bool boundary = (lex->syl_boundary)(seg_in_syl, val_cdr(p)) != 0;
      if (boundary) {
        sylitem = nullptr;
        if (sssyl) item_set_string(sssyl, "stress", stress);
      }
      // The stress pointer refers to one of the literals "0" and "1", so it stays valid for as
      // long as the cache keeps it.
      made.push_back({std::move(phone_name), boundary ? stress : nullptr});
    }
    if (owned) delete_val(phones);
    if (cacheable) {
      // A full cache is emptied whole instead of dropping single entries. This bounds the memory,
      // and the cost is only that words are looked up again.
      if (cache.known.size() >= Session::Words::kCapacity) cache.known.clear();
      cache.known.emplace(cache.key, made);
    }
  }
}

void tag_parts_of_speech(cst_utterance* u, const Models& m) {
  // Without a tagger the words have no "pos", and insert_words looks them up with "0".
  if (!m.has_pos_tagger) return;
  for (cst_item* word = head(u, "Word"); word; word = word->n) {
    item_set_string(word, "pos", val_string(m.interpret(m.pos_tagger, word)));
  }
}

// A word the phrasing tree answers with "BB" closes its phrase, and the next word opens a new one.
// The tree is asked only after the word has joined the phrase, so features that look through the
// Phrase relation find it there.
void place_phrases(cst_utterance* u, const Models& m) {
  cst_relation* r = utt_relation_create(u, "Phrase");
  cst_item* p = nullptr;
  cst_item* lp = nullptr;
  for (cst_item* w = head(u, "Word"); w; w = w->n) {
    if (!p) {
      p = relation_append(r, nullptr);
      lp = p;
      item_set_string(p, "name", "B");
    }
    item_add_daughter(p, w);
    if (m.has_phrasing && std::strcmp(val_string(m.interpret(m.phrasing, w)), "BB") == 0) p = nullptr;
  }
  // The last phrase becomes "BB" only if another precedes it. Five words split after the second
  // give "B" and "BB", so word_break is 3 at word two and 4 at word five; an utterance of one
  // phrase keeps "B" and ends with 3.
  if (lp && item_prev(lp)) item_set_string(lp, "name", "BB");
}

void place_accents(cst_utterance* u, const Models& m) {
  if (feat_present(u->features, "no_intonation_accent_model")) return;
  // Accent and tone are settled syllable by syllable, so a tree asking about accents sees those of
  // earlier syllables but not of later ones, and the tone tree sees this syllable's own accent.
  // Splitting this into two loops would change the answers.
  for (cst_item* s = head(u, "Syllable"); s; s = s->n) {
    const char* accent = val_string(m.interpret(m.accents, s));
    if (std::strcmp("NONE", accent) != 0) item_set_string(s, "accent", accent);
    const char* tone = val_string(m.interpret(m.tones, s));
    if (std::strcmp("NONE", tone) != 0) item_set_string(s, "endtone", tone);
  }
}


// The lexicon's post-lexical rules (cmu_postlex), step for step: the
// endings 's, 've, 'll and 'd after the sounds that call for a schwa or a
// voiceless s, and "the" before a vowel.
const char* word_of_segment(const cst_item* seg) {
  // From segment to syllable to word. A segment outside the syllable structure gives "0", which
  // matches none of the words the rules look for.
  const cst_item* w = parent(parent(as(seg, "SylStructure")));
  const cst_val* v = own_feature(w, "name");
  return w && v ? val_string(v) : "0";
}

// The new segment goes into both Segment and SylStructure, so it has a syllable and a word like
// its neighbours and the later models can read them.
void insert_schwa(cst_item* seg) {
  cst_item* schwa = item_prepend(seg, nullptr);
  item_set_string(schwa, "name", "ax");
  item_prepend(as(seg, "SylStructure"), schwa);
}

// strchr(set, c) != NULL, the terminating zero included.
bool in_set(const char* set, char c) { return c == '\0' || std::strchr(set, c) != nullptr; }

void apply_postlex(cst_utterance* u, const Models& m) {
  cst_item* segments = head(u, "Segment");
  // Starts at the second segment because the rule for 's reads the previous one without a check. A
  // schwa is put before s, so going on to s->n does not visit it.
  for (cst_item* s = next(segments); s; s = s->n) {
    const char* word = word_of_segment(s);
    if (std::strcmp("'s", word) == 0) {
      const int id = m.phone_id_of(name_of(s->p));
      const char* ctype = val_string(m.phoneset->featvals[m.phoneset->fvtable[id][m.ctype_feature]]);
      const char* cplace = val_string(m.phoneset->featvals[m.phoneset->fvtable[id][m.cplace_feature]]);
      const char* cvox = val_string(m.phoneset->featvals[m.phoneset->fvtable[id][m.cvox_feature]]);
      if (in_set("fa", ctype[0]) && !in_set("dbg", cplace[0])) insert_schwa(s);
      else if (std::strcmp("-", cvox) == 0) item_set_string(s, "name", "s");
    } else if (std::strcmp("'ve", word) == 0 || std::strcmp("'ll", word) == 0 ||
               std::strcmp("'d", word) == 0) {
      const cst_item* before = s->p;
      const char* vc = before ? val_string(m.phone_value(before, m.vc_feature)) : "0";
      if (std::strcmp("-", vc) == 0) insert_schwa(s);
    }
  }
  // Done after the endings are settled, so the neighbour tested is the final one. In "the apple"
  // the "ax" stands before a vowel and becomes "iy".
  for (cst_item* i = head(u, "Segment"); i; i = i->n) {
    if (std::strcmp("ax", name_of(i)) != 0) continue;
    if (std::strcmp("the", word_of_segment(i)) != 0) continue;
    const char* vc = i->n ? val_string(m.phone_value(i->n, m.vc_feature)) : "0";
    if (std::strcmp("+", vc) == 0) item_set_string(i, "name", "iy");
  }
}

void time_segments(cst_utterance* u, const Models& m) {
  if (feat_present(u->features, "no_segment_duration_model")) return;
  const float dur_stretch = get_param_float(u->features, "duration_stretch", 1.0f);
  float end = 0;
  for (cst_item* s = head(u, "Segment"); s; s = s->n) {
    const float zdur = val_float(m.interpret(m.durations, s));
    // A phone without statistics of its own borrows the first entry's.
    const auto found = m.stat_of_phone.find(name_of(s));
    const dur_stat* stat = found == m.stat_of_phone.end() ? m.stats[0] : found->second;
    float local_dur_stretch = val_float(m.value(m.local_duration_stretch, s));
    // A token without a local stretch reads as 0, which here means not set; a set one multiplies
    // the overall stretch, so 2 on top of 1.5 gives 3.
    if (local_dur_stretch != 0.0f) local_dur_stretch *= dur_stretch;
    else local_dur_stretch = dur_stretch;
    // The tree gives a deviation in units of the phone's spread. With mean 0.08 s, spread 0.03 and
    // a tree value of 0.5 the phone lasts 0.095 s, or 0.19 s at a stretch of 2.
    const float dur = local_dur_stretch * ((zdur * stat->stddev) + stat->mean);
    end += dur;
    // Stores the running end time in seconds, not the length; place_targets and
    // EnglishFrontEnd::analyse take a segment's start from the end of the one before.
    item_set_float(s, "end", end);
  }
}

// The F0 model's arithmetic, written as the library's is (in double where
// its constants are double).
constexpr double model_mean = 170.0;
constexpr int model_stddev = 34;
// Moves a value from the model's own scale to the wanted voice by its distance from the model's
// mean. For a voice of mean 105 and spread 14, 170 maps to 105, and 204, one spread higher, maps
// to 119.
inline float map_f0(double v, float m, float s) {
  return static_cast<float>((((v - model_mean) / model_stddev) * static_cast<double>(s)) +
                            static_cast<double>(m));
}

void add_target(std::vector<Target>& targets, float pos, float f0) {
  // Holds the pitch within 50 to 500 Hz, whatever the model or the settings give.
  if (f0 > 500.0f) f0 = 500.0f;
  else if (f0 < 50.0f) f0 = 50.0f;
  targets.push_back({pos, f0});
}

float end_of(const cst_item* seg) {
  const cst_val* v = own_feature(seg, "end");
  return v ? val_float(v) : 0.0f;
}

void place_targets(cst_utterance* u, const Models& m, std::vector<Target>& targets) {
  targets.clear();
  if (feat_present(u->features, "no_f0_target_model")) return;
  float mean = get_param_float(u->features, "int_f0_target_mean", 100.0f);
  mean *= get_param_float(u->features, "f0_shift", 1.0f);
  const float stddev = get_param_float(u->features, "int_f0_target_stddev", 12.0f);

  // Carried from one syllable to the next: without a break before it, a syllable's first target
  // depends on the previous syllable's end as well as on its own start.
  float lend = 0;
  for (cst_item* syl = head(u, "Syllable"); syl; syl = syl->n) {
    const cst_item* structure = as(syl, "SylStructure");
    const cst_item* first_seg = daughter(structure);
    // A syllable without segments has no place in time, so it gets no targets and leaves lend
    // untouched.
    if (!first_seg) continue;
    float local_mean = val_float(m.value(m.local_f0_shift, syl));
    // A zero means the token sets no shift of its own; otherwise the shift scales the mean. The
    // range below differs, replacing the spread outright.
    if (local_mean != 0.0f) local_mean *= mean;
    else local_mean = mean;
    float local_stddev = val_float(m.value(m.local_f0_range, syl));
    if (local_stddev == 0.0f) local_stddev = stddev;

    float start = m.lr_terms[0].start, mid = m.lr_terms[0].mid, end = m.lr_terms[0].end;
    const cst_val* v = nullptr;
    for (size_t i = 1; i < m.lr_terms.size(); ++i) {
      const LrTerm& t = m.lr_terms[i];
      // Read only when the feature changes; the following terms on the same feature reuse v, which
      // is why terms must be taken in table order.
      if (t.fresh) v = m.value(m.lr_features[t.feature], syl);
      float fv;
      // A term with a type is a yes-or-no question worth 1 or 0. Without a type the value itself
      // multiplies the weights: a count of 3 with a start weight of 2 adds 6 to start.
      if (t.type) fv = std::strcmp(val_string(v), t.type) == 0 ? 1.0f : 0.0f;
      else fv = to_float(v);
      start += fv * t.start;
      mid += fv * t.mid;
      end += fv * t.end;
    }

    // A break before: the syllable opens the utterance or follows a pause.
    const cst_item* first_in_segments = as(first_seg, "Segment");
    const cst_item* before = prev(first_in_segments);
    const bool post_break = !syl->p || std::strcmp("pau", before ? name_of(before) : "0") == 0;
    if (post_break) lend = map_f0(static_cast<double>(start), local_mean, local_stddev);
    add_target(targets, before ? end_of(before) : 0.0f,
               map_f0(static_cast<double>(start + lend) / 2.0, local_mean, local_stddev));

    // Mid-way through the syllable's vowel (its first segment if it has none).
    float vowel_mid = 0.0f;
    const cst_item* s = first_seg;
    for (; s; s = s->n) {
      if (m.is_vowel(s)) break;
    }
    const cst_item* at = s ? s : first_seg;
    const cst_item* at_prev = prev(as(at, "Segment"));
    // A segment starts where the previous one ends, or at 0 if it is the first: a vowel between
    // 0.20 s and 0.30 s gets its target at 0.25 s.
    vowel_mid = static_cast<float>(static_cast<double>(end_of(at) + (at_prev ? end_of(at_prev) : 0.0f)) / 2.0);
    add_target(targets, vowel_mid, map_f0(static_cast<double>(mid), local_mean, local_stddev));

    lend = map_f0(static_cast<double>(end), local_mean, local_stddev);
    const cst_item* last_seg = last_daughter(structure);
    const cst_item* after = next(as(last_seg, "Segment"));
    const bool pre_break = !syl->n || std::strcmp("pau", after ? name_of(after) : "0") == 0;
    // An end target is needed only before a break; elsewhere the next syllable's first target
    // falls at this same time.
    if (pre_break) add_target(targets, end_of(last_seg), map_f0(static_cast<double>(end), local_mean, local_stddev));
  }

  // Targets from the start to the end of the utterance.
  if (targets.empty()) {
    // With no syllable to go by, the contour is flat at the mean.
    add_target(targets, 0, mean);
  } else if (targets.front().pos > 0) {
    targets.insert(targets.begin(), Target{0.0f, targets.front().f0});
  }
  cst_relation* segments = utt_relation(u, "Segment");
  const float seg_end = end_of(relation_tail(segments));
  // The last pitch is held to the end of the final segment, so a closing pause is covered as well.
  if (targets.back().pos < seg_end) add_target(targets, seg_end, targets.back().f0);
}

}  // namespace

// False means a library step gave no utterance; the caller still holds its own pointer and has to
// delete it. On success the targets stay in the session until the next run replaces them.
bool run_text_steps(cst_utterance* u, const Models& m, Session& session) {
  if (!(u = default_tokenization(u))) return false;
  if (!(u = default_textanalysis(u))) return false;
  tag_parts_of_speech(u, m);
  place_phrases(u, m);
  insert_words(u, *session.words);
  if (!(u = default_pause_insertion(u))) return false;
  place_accents(u, m);
  if (const cst_val* postlex = feat_val(u->features, "postlex_func")) {
    // The local rules stand in only for the lexicon's own function; a voice with a different
    // post-lexical function has that one called.
    if (val_uttfunc(postlex) == &cmu_postlex) apply_postlex(u, m);
    else if (!(u = (*val_uttfunc(postlex))(u))) return false;
  }
  // Timing waits until the post-lexical rules have added or renamed segments, and the targets come
  // last because they are placed at the end times written here.
  time_segments(u, m);
  place_targets(u, m, session.targets);
  return true;
}

}  // namespace sontra::english
