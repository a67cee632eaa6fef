// Overlap-add of windowed database periods, spectral smoothing at diphone
// joins, and the clipped 16-bit output.
//
// The per-sample loops run over j with the documented expression for each
// element and no dependence between iterations, so the compiler may process
// several samples at once without changing a single rounding. The 2P-sample
// window over a voiced period, whose single stored frame is repeated, is
// written as two P-sample halves over the same frame.
#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#endif

#include "audio/audio.h"
#include "engine/engine.h"
#include "engine/engine_detail.h"
#include "engine/numeric.h"
#include "support/errors.h"
#include "support/multiversion.h"
#include "support/stop_signal.h"

namespace sontra {

using detail::add_saturated;
using detail::frame_base;
using detail::is_voiced;
using detail::period_type;
using detail::trunc_to_int32;

namespace {

// Adds what the sink accepted; the 32-bit count wraps rather than overflow.
void count_written(Engine& engine, int written) {
  engine.samples_written = static_cast<int32_t>(static_cast<uint32_t>(engine.samples_written) +
                                                static_cast<uint32_t>(written));
  if (written > 0) engine.samples_produced += written;
}

// Every block passes here: a stop signal is honoured between two blocks.
int write_block(Engine& engine, int32_t count) {
  check_stop();
  const int written = engine.output->write_samples(engine.out.data(), count);
  count_written(engine, written);
  return written;
}

}  // namespace

void prepare_join(Engine& engine) {
  const Database& db = *engine.database;
  DiphoneSlot& c = *engine.current;
  DiphoneSlot& n = *engine.next;
  const DiphoneRow& crow = *c.diphone;
  const DiphoneRow& nrow = *n.diphone;
  const int32_t p = db.period_length;

  // First period of the next diphone: where its first mark will fall on its
  // database axis. The quotient is compared with N before it becomes an
  // integer: a left half of length 0 gives an infinite quotient (k1 = 1 like
  // any k1 >= N); 0 / 0 gives NaN, taken as 1 as well; a negative quotient
  // (negative pitch or duration) would name no period and is taken as 1.
  const int32_t t = period_at(engine, n, 0);
  const float q = static_cast<float>(n.left_length) / static_cast<float>(nrow.boundary);
  const double first = std::ceil(static_cast<double>(t) / static_cast<double>(p) / static_cast<double>(q));
  int32_t k1 = 1;
  if (first >= 0.0 && first < static_cast<double>(nrow.nb_period)) k1 = static_cast<int32_t>(first);

  // Last period of the current diphone.
  const int32_t m = c.mark_count;
  const int32_t kl = engine.mark_period[static_cast<size_t>(m)];

  if (is_voiced(period_type(db, crow, kl)) && is_voiced(period_type(db, nrow, k1))) {
    n.join_valid = 1;
    const int16_t* last = c.frames.samples.data() + frame_base(c, kl, p, p);
    const int16_t* first_frame = n.frames.samples.data() + frame_base(n, k1, p, p);
    for (int32_t half = 0; half < 2; ++half) {
      const float* w = engine.window.data() + half * p;
      int32_t* d = n.join_difference.data() + half * p;
      for (int32_t j = 0; j < p; ++j) {
        const int32_t diff = static_cast<int32_t>(last[j]) - static_cast<int32_t>(first_frame[j]);
        d[j] = trunc_to_int32(static_cast<float>(diff) * w[j]);
      }
    }
  } else {
    n.join_valid = 0;
  }
  update_spans(engine);
}

void update_spans(Engine& engine) {
  const Database& db = *engine.database;
  const DiphoneSlot& c = *engine.current;
  const DiphoneRow& crow = *c.diphone;
  const DiphoneRow& nrow = *engine.next->diphone;
  const int32_t p = db.period_length;
  const int32_t m = c.mark_count;

  // Smoothing spans: runs of type-2 periods (possibly closed by one type-3
  // period) inside the half that touches the join, at most 5 marks and at
  // most half the diphone's marks; the start may not outrun the end of the
  // diphone before.
  const int32_t half_periods = p != 0 ? crow.boundary / p : 0;
  int32_t u = trunc_to_int32(static_cast<double>(m) * 0.5 + 1.0);
  if (u > 6) u = 6;
  auto mark_type = [&](int32_t mark) {
    return period_type(db, crow, engine.mark_period[static_cast<size_t>(mark)]);
  };
  auto mark_k = [&](int32_t mark) { return engine.mark_period[static_cast<size_t>(mark)]; };

  int32_t a = 1;
  while (a < u && mark_type(a) == 2 && mark_k(a) <= half_periods) ++a;
  if (a > 1 && a < u && mark_type(a) == 3 && mark_k(a) <= half_periods) ++a;
  engine.left_span = std::min(a - 1, engine.right_span);

  int32_t b = 1;
  while (b < u && mark_type(m + 1 - b) == 2 && mark_k(m + 1 - b) > half_periods) ++b;
  if (b > 1 && b < u && mark_type(m + 1 - b) == 3 && mark_k(m + 1 - b) > half_periods) ++b;
  engine.right_span = b - 1;
  if (period_type(db, nrow, 1) != 2) engine.right_span = 0;
}

// The frames of period k of current added to the accumulator, each sample
// through add(target, x), which does target += x (and may note x): one
// definition of the sums for the plain run and the noted one.
template <class Add>
[[gnu::always_inline]] inline void add_frames(Engine& engine, int32_t i, int32_t k, float g, Add add) {
  const Database& db = *engine.database;
  DiphoneSlot& c = *engine.current;
  const DiphoneSlot& n = *engine.next;
  const int32_t p = db.period_length;
  const int32_t two_p = 2 * p;
  const int32_t m = c.mark_count;
  const int32_t rz = m - engine.right_span;
  float* ola = engine.ola.data();
  const float* w = engine.window.data();
  if (is_voiced(period_type(db, *c.diphone, k))) {
    const int16_t* s = c.frames.samples.data() + frame_base(c, k, p, p);
    if (i <= engine.left_span && c.join_valid && engine.smoothing) {
      const float wl = static_cast<float>(engine.left_span - i + 1) /
                       static_cast<float>(2 * engine.left_span);
      for (int32_t half = 0; half < 2; ++half) {
        float* o = ola + half * p;
        const float* wh = w + half * p;
        const int32_t* d = c.join_difference.data() + half * p;
        for (int32_t j = 0; j < p; ++j) {
          add(o[j], g * (static_cast<float>(s[j]) * wh[j] + wl * static_cast<float>(d[j])));
        }
      }
    } else if (i > rz && n.join_valid && engine.smoothing) {
      const float wr = static_cast<float>(engine.right_span - (m - i)) /
                       static_cast<float>(2 * engine.right_span);
      for (int32_t half = 0; half < 2; ++half) {
        float* o = ola + half * p;
        const float* wh = w + half * p;
        const int32_t* d = n.join_difference.data() + half * p;
        for (int32_t j = 0; j < p; ++j) {
          add(o[j], g * (static_cast<float>(s[j]) * wh[j] - wr * static_cast<float>(d[j])));
        }
      }
    } else {
      for (int32_t half = 0; half < 2; ++half) {
        float* o = ola + half * p;
        const float* wh = w + half * p;
        for (int32_t j = 0; j < p; ++j) add(o[j], g * wh[j] * static_cast<float>(s[j]));
      }
    }
  } else {
    // Unvoiced periods are two consecutive stored frames; smoothing spans
    // only cover voiced marks, so one here is reported and left unsmoothed.
    if (i <= engine.left_span || i > rz) warning_message(ERR_SMOOTH, "Smooth Panic! Stay cool");
    const int16_t* s = c.frames.samples.data() + frame_base(c, k, p, two_p);
    if (engine.reverse_toggle && engine.mark_period[static_cast<size_t>(i)] ==
                                     engine.mark_period[static_cast<size_t>(i - 1)]) {
      // A repeated unvoiced period is played backwards every other mark.
      const int16_t* r = s + (two_p - 1);
      for (int32_t j = 0; j < two_p; ++j) add(ola[j], (static_cast<float>(r[-j]) * w[j]) * g);
    } else {
      for (int32_t j = 0; j < two_p; ++j) add(ola[j], (static_cast<float>(s[j]) * w[j]) * g);
    }
  }
}

// The loops below are most of the work per sample. Built twice, the AVX2
// copy adds eight samples per instruction where the machine has it; the
// operations and their order are the same in both (contraction stays off, so
// no fused multiply-add appears), and so are the results.
SONTRA_TARGET_CLONES
void add_period(Engine& engine, int32_t i) {
  const Database& db = *engine.database;
  const DiphoneSlot& c = *engine.current;
  const int32_t p = db.period_length;
  const int32_t two_p = 2 * p;

  const int32_t delta = add_saturated(engine.mark_position[static_cast<size_t>(i)],
                                      -int64_t{engine.mark_position[static_cast<size_t>(i - 1)]});
  float g = static_cast<float>(delta) / static_cast<float>(p);
  if (g >= 1.0f) g = 1.0f;
  const int32_t z = add_saturated(delta, -int64_t{two_p});
  // A mark before the previous one (a negative pitch can do that) emits
  // nothing and shifts nothing.
  const int32_t e = z > 0 ? two_p : std::max(delta, 0);
  const int32_t k = engine.mark_period[static_cast<size_t>(i)];

  emit_samples(engine, e, z);
  if (engine.saturated) {
    if (engine.edition->reports_slot_phones) {
      warning_message(WARN_SATURATION, "Saturation on %s-%s\n",
                      c.left_phone ? c.left_phone->name.c_str() : "",
                      c.right_phone ? c.right_phone->name.c_str() : "");
    } else {
      warning_message(WARN_SATURATION, "Saturation on %s-%s\n", c.diphone->left.c_str(),
                      c.diphone->right.c_str());
    }
    engine.saturated = 0;
  }

  if (e > 0) engine.ola.advance(e);
  float* ola = engine.ola.data();

  if (engine.ola_log != nullptr && engine.samples_produced < two_p) {
    // Every x added at output positions below 2P of the run is noted, with
    // its position, in the order added.
    std::vector<OlaContribution>& log = *engine.ola_log;
    const int64_t first = engine.samples_produced;
    add_frames(engine, i, k, g, [&](float& target, float x) {
      const int64_t position = first + (&target - ola);
      if (position < two_p) log.push_back(OlaContribution{static_cast<int32_t>(position), x});
      target += x;
    });
  } else {
    add_frames(engine, i, k, g, [](float& target, float x) { target += x; });
  }
  engine.reverse_toggle = !engine.reverse_toggle;
}

namespace {

// The clip and truncation of emit_samples for whole blocks of samples, with
// the same operations as its scalar loop: max and min clip (a NaN lane comes
// out of them as -32765 and is then masked to 0), a truncating conversion,
// and a pack that cannot saturate since every value is within ±32765. Each
// returns how many samples it did and sets saturated when one was clipped;
// the loader picks the version the machine can run.
#if defined(__x86_64__) && defined(__SSE2__) && SONTRA_MULTIVERSION
__attribute__((target("default")))
int32_t clip_blocks(const float* ola, int16_t* out, int32_t e, int32_t& saturated) {
  const __m128 top = _mm_set1_ps(32765.0f);
  const __m128 bottom = _mm_set1_ps(-32765.0f);
  __m128 clipped_any = _mm_setzero_ps();
  int32_t j = 0;
  for (; j + 8 <= e; j += 8) {
    const __m128 x0 = _mm_loadu_ps(ola + j);
    const __m128 x1 = _mm_loadu_ps(ola + j + 4);
    clipped_any = _mm_or_ps(clipped_any, _mm_or_ps(_mm_cmpgt_ps(x0, top), _mm_cmplt_ps(x0, bottom)));
    clipped_any = _mm_or_ps(clipped_any, _mm_or_ps(_mm_cmpgt_ps(x1, top), _mm_cmplt_ps(x1, bottom)));
    const __m128 c0 = _mm_and_ps(_mm_min_ps(_mm_max_ps(x0, bottom), top), _mm_cmpord_ps(x0, x0));
    const __m128 c1 = _mm_and_ps(_mm_min_ps(_mm_max_ps(x1, bottom), top), _mm_cmpord_ps(x1, x1));
    const __m128i packed = _mm_packs_epi32(_mm_cvttps_epi32(c0), _mm_cvttps_epi32(c1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), packed);
  }
  if (_mm_movemask_ps(clipped_any) != 0) saturated = 1;
  return j;
}

__attribute__((target("avx2")))
int32_t clip_blocks(const float* ola, int16_t* out, int32_t e, int32_t& saturated) {
  const __m256 top = _mm256_set1_ps(32765.0f);
  const __m256 bottom = _mm256_set1_ps(-32765.0f);
  __m256 clipped_any = _mm256_setzero_ps();
  int32_t j = 0;
  for (; j + 16 <= e; j += 16) {
    const __m256 x0 = _mm256_loadu_ps(ola + j);
    const __m256 x1 = _mm256_loadu_ps(ola + j + 8);
    clipped_any = _mm256_or_ps(clipped_any, _mm256_or_ps(_mm256_cmp_ps(x0, top, _CMP_GT_OQ),
                                                         _mm256_cmp_ps(x0, bottom, _CMP_LT_OQ)));
    clipped_any = _mm256_or_ps(clipped_any, _mm256_or_ps(_mm256_cmp_ps(x1, top, _CMP_GT_OQ),
                                                         _mm256_cmp_ps(x1, bottom, _CMP_LT_OQ)));
    const __m256 c0 = _mm256_and_ps(_mm256_min_ps(_mm256_max_ps(x0, bottom), top),
                                    _mm256_cmp_ps(x0, x0, _CMP_ORD_Q));
    const __m256 c1 = _mm256_and_ps(_mm256_min_ps(_mm256_max_ps(x1, bottom), top),
                                    _mm256_cmp_ps(x1, x1, _CMP_ORD_Q));
    // The pack works within 128-bit lanes; the permute puts the four
    // quarters back in sample order.
    const __m256i packed = _mm256_packs_epi32(_mm256_cvttps_epi32(c0), _mm256_cvttps_epi32(c1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), _mm256_permute4x64_epi64(packed, 0xD8));
  }
  if (_mm256_movemask_ps(clipped_any) != 0) saturated = 1;
  return j;
}
#else
int32_t clip_blocks(const float*, int16_t*, int32_t, int32_t&) { return 0; }
#endif

}  // namespace

void emit_samples(Engine& engine, int32_t e, int32_t z) {
  const int32_t two_p = 2 * engine.database->period_length;
  const float* ola = engine.ola.data();
  int16_t* out = engine.out.data();
  // Clip at ±32765 and truncate toward zero. Clipping first keeps the
  // conversion in range; NaN (only from an infinite volume) is written as 0.
  int32_t saturated = 0;
  int32_t j = clip_blocks(ola, out, e, saturated);
  for (; j < e; ++j) {
    const float x = ola[j];
    const bool high = x > 32765.0f;
    const bool low = x < -32765.0f;
    float clipped = high ? 32765.0f : (low ? -32765.0f : x);
    clipped = clipped == clipped ? clipped : 0.0f;
    out[j] = static_cast<int16_t>(static_cast<int32_t>(clipped));
    saturated |= static_cast<int32_t>(high | low);
  }
  if (saturated) engine.saturated = 1;
  if (e > 0) write_block(engine, e);

  if (z > 0) {
    std::fill(out, out + std::min(z, two_p), int16_t{0});
    // A writer that accepts nothing would keep this loop going for ever; it
    // stops instead, and the driver reports the failed output.
    while (z > two_p) {
      const int written = write_block(engine, two_p);
      if (written <= 0) return;
      z -= written;
    }
    write_block(engine, z);
  }
}

}  // namespace sontra
