// The store behind SentenceCache: analysed sentences kept by their text and
// by what else their analysis depends on (the voice's names, the prosody
// models), least recently used first out, under one lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sontra/text.hpp>

#include "frontend/english.h"

namespace sontra::api {

class SentenceStore {
 public:
  SentenceStore(size_t max_sentences, size_t max_bytes);

  /// A sentence as kept: its analysis and the pho text of its phones (empty
  /// when it was kept by a caller that wanted only the analysis).
  struct Analysis {
    Sentence sentence;
    std::string pho;
  };

  /// What is kept for this text, voice and prosody, or null. The words'
  /// offsets count bytes of the text (see rebase_words).
  std::shared_ptr<const Analysis> find(const std::shared_ptr<const Voice>& voice, const ProsodySettings& prosody,
                                       std::string_view text);
  /// Keeps a sentence analysed from the text (offsets as find gives them)
  /// with its pho text, putting out the least recently used ones beyond the
  /// bounds. One larger than max_bytes alone is not kept.
  void keep(const std::shared_ptr<const Voice>& voice, const ProsodySettings& prosody, std::string_view text,
            std::shared_ptr<const Analysis> analysis);

  size_t size() const;
  size_t bytes() const;
  uint64_t hits() const;
  void clear();

 private:
  // What an analysis depends on besides its text. The voice is held weakly:
  // its control block, which the weak pointer keeps, tells it from a voice
  // opened later at the same address.
  struct Context {
    std::weak_ptr<const Voice> voice;
    ProsodySettings prosody;
    uint32_t id = 0;
  };
  struct Kept {
    uint32_t context = 0;
    std::string text;
    std::shared_ptr<const Analysis> analysis;
    size_t bytes = 0;
  };
  // Points into a Kept's text (list nodes do not move).
  struct Key {
    uint32_t context;
    std::string_view text;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const noexcept {
      return std::hash<std::string_view>{}(k.text) ^ (static_cast<size_t>(k.context) * 0x9E3779B97F4A7C15ull);
    }
  };

  // The context's id, 0 when it has none yet. Called under the lock.
  uint32_t context_id(const std::shared_ptr<const Voice>& voice, const ProsodySettings& prosody) const;
  void clear_locked();

  const size_t max_sentences_;
  const size_t max_bytes_;
  mutable std::mutex mutex_;
  std::vector<Context> contexts_;
  uint32_t next_context_ = 1;
  std::list<Kept> order_;  // most recently used first
  std::unordered_map<Key, std::list<Kept>::iterator, KeyHash> index_;
  size_t bytes_ = 0;
  uint64_t hits_ = 0;
};

/// Gives the words of a sentence whose offsets count bytes of its text the
/// offsets of the source bytes those came from (source as in SourceSentence:
/// one per byte of the text and one more).
void rebase_words(Sentence& sentence, const std::vector<size_t>& source);

}  // namespace sontra::api

namespace sontra {

struct SentenceCache::Impl {
  Impl(size_t max_sentences, size_t max_bytes) : store(max_sentences, max_bytes) {}
  api::SentenceStore store;
};

}  // namespace sontra
