// Analysed sentences kept by their text, for analysers that meet the same
// sentences again.
#include "api/sentence_cache.h"

#include <algorithm>

namespace sontra::api {

namespace {

// At most this many voice and prosody pairs are told apart; one more empties
// the store (analysers that switch among more than that gain little from it).
constexpr size_t kMaxContexts = 16;

// What the allocator takes for a block of n bytes: its header, rounded up
// to 16 bytes, 32 at least.
size_t block(size_t n) { return n == 0 ? 0 : std::max<size_t>(32, (n + 8 + 15) & ~size_t{15}); }

// A string's block outside the object itself (none when short).
size_t heap_bytes(const std::string& s) { return s.capacity() > 15 ? block(s.capacity() + 1) : 0; }

// What a kept sentence takes: its records' arrays, their strings and pitch
// points, its pho text, the list node with the text, the index entry and the
// shared pointer's block.
size_t footprint(const std::string& text, const SentenceStore::Analysis& analysis) {
  const Sentence& sentence = analysis.sentence;
  size_t n = block(sizeof(SentenceStore::Analysis) + 16) + block(96) + block(56) + heap_bytes(text) +
             heap_bytes(analysis.pho);
  n += block(sentence.phones.capacity() * sizeof(PhoneRecord)) + block(sentence.words.capacity() * sizeof(Word));
  for (const PhoneRecord& p : sentence.phones) n += heap_bytes(p.name) + block(p.pitch.capacity() * sizeof(PitchTarget));
  for (const Word& w : sentence.words) n += heap_bytes(w.text) + heap_bytes(w.source);
  return n;
}

}  // namespace

SentenceStore::SentenceStore(size_t max_sentences, size_t max_bytes)
    : max_sentences_(max_sentences), max_bytes_(max_bytes) {}

uint32_t SentenceStore::context_id(const std::shared_ptr<const Voice>& voice,
                                   const ProsodySettings& prosody) const {
  for (const Context& c : contexts_) {
    const bool same_voice = !c.voice.owner_before(voice) && !voice.owner_before(c.voice);
    if (same_voice && c.prosody == prosody) return c.id;
  }
  return 0;
}

std::shared_ptr<const SentenceStore::Analysis> SentenceStore::find(
    const std::shared_ptr<const Voice>& voice, const ProsodySettings& prosody, std::string_view text) {
  std::lock_guard<std::mutex> hold(mutex_);
  const uint32_t context = context_id(voice, prosody);
  if (context == 0) return nullptr;
  const auto it = index_.find(Key{context, text});
  if (it == index_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second);
  ++hits_;
  return it->second->analysis;
}

void SentenceStore::keep(const std::shared_ptr<const Voice>& voice, const ProsodySettings& prosody,
                         std::string_view text, std::shared_ptr<const Analysis> analysis) {
  if (max_sentences_ == 0 || !analysis) return;
  Kept kept;
  kept.text = std::string(text);
  kept.bytes = footprint(kept.text, *analysis);
  if (kept.bytes > max_bytes_) return;
  kept.analysis = std::move(analysis);
  std::lock_guard<std::mutex> hold(mutex_);
  uint32_t context = context_id(voice, prosody);
  if (context == 0) {
    if (contexts_.size() >= kMaxContexts) clear_locked();
    context = next_context_++;
    contexts_.push_back(Context{voice, prosody, context});
  }
  kept.context = context;
  // Two threads may have analysed the same sentence at once: the first kept stays.
  if (index_.count(Key{context, kept.text})) return;
  bytes_ += kept.bytes;
  order_.push_front(std::move(kept));
  index_.emplace(Key{context, order_.front().text}, order_.begin());
  while (order_.size() > max_sentences_ || bytes_ > max_bytes_) {
    const Kept& last = order_.back();
    index_.erase(Key{last.context, last.text});
    bytes_ -= last.bytes;
    order_.pop_back();
  }
}

size_t SentenceStore::size() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return order_.size();
}

size_t SentenceStore::bytes() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return bytes_;
}

uint64_t SentenceStore::hits() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return hits_;
}

void SentenceStore::clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  clear_locked();
}

void SentenceStore::clear_locked() {
  index_.clear();
  order_.clear();
  contexts_.clear();
  bytes_ = 0;
}

void rebase_words(Sentence& sentence, const std::vector<size_t>& source) {
  if (source.empty()) return;
  const size_t last = source.size() - 1;
  for (Word& w : sentence.words) {
    const size_t start = source[std::min(w.source_start, last)];
    w.source_end = std::max(start, source[std::min(w.source_end, last)]);
    w.source_start = start;
  }
}

}  // namespace sontra::api

namespace sontra {

SentenceCache::SentenceCache(size_t max_sentences, size_t max_bytes)
    : impl_(std::make_unique<Impl>(max_sentences, max_bytes)) {}
SentenceCache::~SentenceCache() = default;

size_t SentenceCache::size() const { return impl_->store.size(); }
size_t SentenceCache::bytes() const { return impl_->store.bytes(); }
uint64_t SentenceCache::hits() const { return impl_->store.hits(); }
void SentenceCache::clear() { impl_->store.clear(); }

}  // namespace sontra
