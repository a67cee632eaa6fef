// The English front end's text steps, run over the language library's
// utterance structure with its own models evaluated here.
//
// The language and lexicon libraries tokenise, normalise, look words up and
// place pauses; the part-of-speech tagger, the phrasing model, the accent
// and tone trees, the segment duration tree and the F0 target model are
// their compiled tables (classification trees, the linear regression terms,
// the phone set), read once from the language set-up and evaluated here:
// each feature path of a tree is parsed once into a short list of moves and
// a feature function of this file, instead of being parsed and looked up
// by name at every node of every tree. The results are the library's own,
// value for value.
#pragma once

#include <memory>
#include <vector>

extern "C" {
#include <flite/flite.h>
}

namespace sontra::english {

/// One F0 target: its time (seconds) and frequency (Hz).
struct Target {
  float pos = 0.0f;
  float f0 = 0.0f;
};

class Models;

/// The models of a voice record the English language set-up has filled.
/// Made once per process (call with the libraries' lock held); shared, read
/// only, by every thread after that.
const Models& models_of(const cst_voice* voice);

/// What one front end keeps from one sentence to the next: the F0 targets
/// of the last, and the words it has looked up (their phones and syllables,
/// which depend on the word and its part of speech alone), a bounded number.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::vector<Target> targets;
  struct Words;
  std::unique_ptr<Words> words;
};

/// Runs the text steps over an utterance whose input text is set and whose
/// voice is linked (utt_init): tokens to segments with their "end" times,
/// and the F0 targets into session.targets. Returns false when a step of
/// the library gave up.
bool run_text_steps(cst_utterance* utt, const Models& models, Session& session);

}  // namespace sontra::english
