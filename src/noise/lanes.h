// The exact runs several at a time, one run a lane of a vector: the generator,
// the uniforms, the logarithm, the rates and the choice computed lane by lane
// with the same IEEE operations in the same order as the scalar code (no fused
// multiply-add, no reordering), so that each lane's run has the scalar run's
// bits. A lane whose run is over takes the next run at once; what happens
// rarely (a time of the list passed, the target reached, the cap passed) is
// settled lane by lane by the scalar code of ssa.h.
//
// The kernels (src/engine/noise_kernels.cpp) instantiate the event loop in
// functions compiled for their instruction set, with every call in it inlined;
// only what happens rarely (settle, start) is a call, to code that handles the
// lanes one at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "noise/birth_death.h"
#include "noise/philox.h"
#include "noise/ssa.h"

#if defined(__clang__)
// clang finds the widening multiplies, masks and blends in plain vector code.
#elif defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace noise {

template <std::size_t WIDTH>
struct LaneTypes {
  typedef double Doubles __attribute__((vector_size(WIDTH * 8)));
  typedef std::uint64_t Words __attribute__((vector_size(WIDTH * 8)));
};
template <std::size_t WIDTH>
using Doubles = typename LaneTypes<WIDTH>::Doubles;
template <std::size_t WIDTH>
using Words = typename LaneTypes<WIDTH>::Words;

// The 64-bit products of the low 32 bits of each lane: the one widening
// multiply every width has (pmuludq, vpmuludq on 256 and 512 bits, NEON's
// umull on the narrowed halves). Plain vector code would multiply whole 64-bit
// lanes, with three such multiplies each.
#if defined(__clang__)
#define NOISE_LANE_MULTIPLY(WIDTH)                                                                  \
  [[gnu::always_inline]] inline Words<WIDTH> multiply_low_halves(Words<WIDTH> a, Words<WIDTH> b) { \
    return (a & 0xFFFFFFFFu) * (b & 0xFFFFFFFFu);                                                   \
  }
NOISE_LANE_MULTIPLY(2)
NOISE_LANE_MULTIPLY(4)
NOISE_LANE_MULTIPLY(8)
#undef NOISE_LANE_MULTIPLY
#elif defined(__x86_64__)
[[gnu::always_inline]] inline Words<2> multiply_low_halves(Words<2> a, Words<2> b) {
  return reinterpret_cast<Words<2>>(_mm_mul_epu32(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
}
[[gnu::target("avx2,no-fma")]] inline Words<4> multiply_low_halves(Words<4> a, Words<4> b) {
  return reinterpret_cast<Words<4>>(_mm256_mul_epu32(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
}
[[gnu::target("avx512f,avx512dq,no-fma")]] inline Words<8> multiply_low_halves(Words<8> a, Words<8> b) {
  return reinterpret_cast<Words<8>>(_mm512_maskz_mul_epu32(0xFF, reinterpret_cast<__m512i>(a), reinterpret_cast<__m512i>(b)));
}
#elif defined(__aarch64__)
[[gnu::always_inline]] inline Words<2> multiply_low_halves(Words<2> a, Words<2> b) {
  return reinterpret_cast<Words<2>>(vmull_u32(vmovn_u64(reinterpret_cast<uint64x2_t>(a)),
                                              vmovn_u64(reinterpret_cast<uint64x2_t>(b))));
}
#endif

// Bit i set where a[i] > b[i], or a[i] == b[i] (false where either is NaN),
// from the comparisons of each width (cmppd and movmskpd, vcmppd into a mask
// register, NEON's fcmgt and fcmeq). Written for each width: the compiler
// would otherwise turn a mask of whole lanes into one comparison a lane.
#if defined(__clang__)
template <std::size_t WIDTH>
[[gnu::always_inline]] inline unsigned lane_bits(Words<WIDTH> mask) {
  unsigned bits = 0;
  for (std::size_t i = 0; i < WIDTH; ++i) bits |= static_cast<unsigned>(mask[i] >> 63) << i;
  return bits;
}
#define NOISE_LANE_COMPARISONS(WIDTH)                                                                    \
  [[gnu::always_inline]] inline unsigned lanes_greater(Doubles<WIDTH> a, Doubles<WIDTH> b) {             \
    return lane_bits<WIDTH>(reinterpret_cast<Words<WIDTH>>(a > b));                                      \
  }                                                                                                      \
  [[gnu::always_inline]] inline unsigned lanes_equal(Doubles<WIDTH> a, Doubles<WIDTH> b) {               \
    return lane_bits<WIDTH>(reinterpret_cast<Words<WIDTH>>(a == b));                                     \
  }                                                                                                      \
  [[gnu::always_inline]] inline Doubles<WIDTH> step_of(Doubles<WIDTH> choice_total, Doubles<WIDTH> production, \
                                                       Doubles<WIDTH> n) {                               \
    return ((choice_total < production) | (n == 0.0)) ? Doubles<WIDTH>{} + 1.0 : Doubles<WIDTH>{} - 1.0; \
  }
NOISE_LANE_COMPARISONS(2)
NOISE_LANE_COMPARISONS(4)
NOISE_LANE_COMPARISONS(8)
#undef NOISE_LANE_COMPARISONS
#elif defined(__x86_64__)
[[gnu::always_inline]] inline unsigned lanes_greater(Doubles<2> a, Doubles<2> b) {
  return static_cast<unsigned>(_mm_movemask_pd(_mm_cmpgt_pd(reinterpret_cast<__m128d>(a), reinterpret_cast<__m128d>(b))));
}
[[gnu::always_inline]] inline unsigned lanes_equal(Doubles<2> a, Doubles<2> b) {
  return static_cast<unsigned>(_mm_movemask_pd(_mm_cmpeq_pd(reinterpret_cast<__m128d>(a), reinterpret_cast<__m128d>(b))));
}
[[gnu::target("avx2,no-fma")]] inline unsigned lanes_greater(Doubles<4> a, Doubles<4> b) {
  return static_cast<unsigned>(
      _mm256_movemask_pd(_mm256_cmp_pd(reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b), _CMP_GT_OQ)));
}
[[gnu::target("avx2,no-fma")]] inline unsigned lanes_equal(Doubles<4> a, Doubles<4> b) {
  return static_cast<unsigned>(
      _mm256_movemask_pd(_mm256_cmp_pd(reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b), _CMP_EQ_OQ)));
}
[[gnu::target("avx512f,avx512dq,no-fma")]] inline unsigned lanes_greater(Doubles<8> a, Doubles<8> b) {
  return _mm512_cmp_pd_mask(reinterpret_cast<__m512d>(a), reinterpret_cast<__m512d>(b), _CMP_GT_OQ);
}
[[gnu::target("avx512f,avx512dq,no-fma")]] inline unsigned lanes_equal(Doubles<8> a, Doubles<8> b) {
  return _mm512_cmp_pd_mask(reinterpret_cast<__m512d>(a), reinterpret_cast<__m512d>(b), _CMP_EQ_OQ);
}

// The step of each lane's molecule number: +1 where choice_total < production
// or n = 0 (a production), else -1 (a degradation).
[[gnu::always_inline]] inline Doubles<2> step_of(Doubles<2> choice_total, Doubles<2> production, Doubles<2> n) {
  const __m128d made = _mm_or_pd(_mm_cmplt_pd(reinterpret_cast<__m128d>(choice_total), reinterpret_cast<__m128d>(production)),
                                 _mm_cmpeq_pd(reinterpret_cast<__m128d>(n), _mm_setzero_pd()));
  return reinterpret_cast<Doubles<2>>(_mm_or_pd(_mm_and_pd(made, _mm_set1_pd(1.0)), _mm_andnot_pd(made, _mm_set1_pd(-1.0))));
}
[[gnu::target("avx2,no-fma")]] inline Doubles<4> step_of(Doubles<4> choice_total, Doubles<4> production,
                                                          Doubles<4> n) {
  const __m256d made =
      _mm256_or_pd(_mm256_cmp_pd(reinterpret_cast<__m256d>(choice_total), reinterpret_cast<__m256d>(production), _CMP_LT_OQ),
                   _mm256_cmp_pd(reinterpret_cast<__m256d>(n), _mm256_setzero_pd(), _CMP_EQ_OQ));
  return reinterpret_cast<Doubles<4>>(_mm256_blendv_pd(_mm256_set1_pd(-1.0), _mm256_set1_pd(1.0), made));
}
[[gnu::target("avx512f,avx512dq,no-fma")]] inline Doubles<8> step_of(Doubles<8> choice_total, Doubles<8> production,
                                                                      Doubles<8> n) {
  const __mmask8 made =
      _mm512_cmp_pd_mask(reinterpret_cast<__m512d>(choice_total), reinterpret_cast<__m512d>(production), _CMP_LT_OQ) |
      _mm512_cmp_pd_mask(reinterpret_cast<__m512d>(n), _mm512_setzero_pd(), _CMP_EQ_OQ);
  return reinterpret_cast<Doubles<8>>(_mm512_mask_blend_pd(made, _mm512_set1_pd(-1.0), _mm512_set1_pd(1.0)));
}
#elif defined(__aarch64__)
[[gnu::always_inline]] inline unsigned lanes_greater(Doubles<2> a, Doubles<2> b) {
  const uint64x2_t mask = vcgtq_f64(reinterpret_cast<float64x2_t>(a), reinterpret_cast<float64x2_t>(b));
  return static_cast<unsigned>((vgetq_lane_u64(mask, 0) & 1u) | (vgetq_lane_u64(mask, 1) & 2u));
}
[[gnu::always_inline]] inline unsigned lanes_equal(Doubles<2> a, Doubles<2> b) {
  const uint64x2_t mask = vceqq_f64(reinterpret_cast<float64x2_t>(a), reinterpret_cast<float64x2_t>(b));
  return static_cast<unsigned>((vgetq_lane_u64(mask, 0) & 1u) | (vgetq_lane_u64(mask, 1) & 2u));
}

[[gnu::always_inline]] inline Doubles<2> step_of(Doubles<2> choice_total, Doubles<2> production, Doubles<2> n) {
  const uint64x2_t made = vorrq_u64(vcltq_f64(reinterpret_cast<float64x2_t>(choice_total), reinterpret_cast<float64x2_t>(production)),
                                    vceqzq_f64(reinterpret_cast<float64x2_t>(n)));
  return reinterpret_cast<Doubles<2>>(vbslq_f64(made, vdupq_n_f64(1.0), vdupq_n_f64(-1.0)));
}
#endif

// The high and low words of the 128-bit products a * b, lane by lane, with b
// the same in every lane, from four 32 x 32 -> 64-bit products: none of the
// sums below can carry out of 64 bits.
template <std::size_t WIDTH>
[[gnu::always_inline]] inline void multiply_wide_lanes(Words<WIDTH> a, std::uint64_t b, Words<WIDTH>& high,
                                                       Words<WIDTH>& low) {
  const Words<WIDTH> b_low = Words<WIDTH>{} + (b & 0xFFFFFFFFu);
  const Words<WIDTH> b_high = Words<WIDTH>{} + (b >> 32);
  const Words<WIDTH> a_high = a >> 32;
  const Words<WIDTH> low_low = multiply_low_halves(a, b_low);
  const Words<WIDTH> low_high = multiply_low_halves(a, b_high);
  const Words<WIDTH> high_low = multiply_low_halves(a_high, b_low);
  const Words<WIDTH> high_high = multiply_low_halves(a_high, b_high);
  const Words<WIDTH> middle = high_low + (low_low >> 32);
  const Words<WIDTH> middle_2 = low_high + (middle & 0xFFFFFFFFu);
  high = high_high + (middle >> 32) + (middle_2 >> 32);
  low = (middle_2 << 32) | (low_low & 0xFFFFFFFFu);
}

// Philox4x64-10 on the counters (block, 0, 0, 0) under the keys (seed, run),
// lane by lane: philox_4x64_10 of philox.h.
template <std::size_t WIDTH>
[[gnu::always_inline]] inline void philox_lanes(Words<WIDTH> block, std::uint64_t seed, Words<WIDTH> run,
                                                Words<WIDTH> (&out)[4]) {
  constexpr std::uint64_t MULTIPLIER_0 = 0xD2E7470EE14C6C93u;
  constexpr std::uint64_t MULTIPLIER_1 = 0xCA5A826395121157u;
  constexpr std::uint64_t KEY_STEP_0 = 0x9E3779B97F4A7C15u;
  constexpr std::uint64_t KEY_STEP_1 = 0xBB67AE8584CAA73Bu;
  std::uint64_t key_0 = seed;
  Words<WIDTH> key_1 = run;
  // The first round, with three counter words 0.
  Words<WIDTH> high_0, low_0;
  multiply_wide_lanes<WIDTH>(block, MULTIPLIER_0, high_0, low_0);
  Words<WIDTH> c0 = Words<WIDTH>{} + key_0, c1 = Words<WIDTH>{}, c2 = high_0 ^ key_1, c3 = low_0;
#pragma GCC unroll 9
  for (int round = 1; round < 10; ++round) {
    key_0 += KEY_STEP_0;
    key_1 += KEY_STEP_1;
    Words<WIDTH> high_1, low_1;
    multiply_wide_lanes<WIDTH>(c0, MULTIPLIER_0, high_0, low_0);
    multiply_wide_lanes<WIDTH>(c2, MULTIPLIER_1, high_1, low_1);
    c0 = high_1 ^ c1 ^ key_0;
    c1 = low_1;
    c2 = high_0 ^ c3 ^ key_1;
    c3 = low_0;
  }
  out[0] = c0;
  out[1] = c1;
  out[2] = c2;
  out[3] = c3;
}

// Doubles holding the integers of each lane (below 2^52), exactly: the
// integer under the exponent of 2^52, less 2^52.
template <std::size_t WIDTH>
[[gnu::always_inline]] inline Doubles<WIDTH> small_integers(Words<WIDTH> value) {
  return reinterpret_cast<Doubles<WIDTH>>(value | 0x4330000000000000u) - 0x1p52;
}

// open_uniform of philox.h, lane by lane.
template <std::size_t WIDTH>
[[gnu::always_inline]] inline Doubles<WIDTH> open_uniform_lanes(Words<WIDTH> word) {
  return (small_integers<WIDTH>(word >> 12) + 0.5) * 0x1p-52;
}

// positive_log of logarithm.h, lane by lane, for x in (0, 1): the mantissa at
// or above sqrt(2) is told by comparing it, as a double in [1, 2), with
// sqrt(2)'s bits; k's double from the exponent field, exactly.
template <std::size_t WIDTH>
[[gnu::always_inline]] inline Doubles<WIDTH> positive_log_lanes(Doubles<WIDTH> x) {
  constexpr double LN2_HIGH = 0x1.62e42fee00000p-1;
  constexpr double LN2_LOW = 0x1.a39ef35793c76p-33;
  constexpr double C1 = 0x1.5555555555593p-1;
  constexpr double C2 = 0x1.999999997fa04p-2;
  constexpr double C3 = 0x1.2492494229359p-2;
  constexpr double C4 = 0x1.c71c51d8e78afp-3;
  constexpr double C5 = 0x1.7466496cb03dep-3;
  constexpr double C6 = 0x1.39a09d078c69fp-3;
  constexpr double C7 = 0x1.2f112df3e5244p-3;
  using D = Doubles<WIDTH>;
  using U = Words<WIDTH>;
  const U bits = reinterpret_cast<U>(x);
  const U fraction = bits & 0x000FFFFFFFFFFFFFu;
  const D in_one_two = reinterpret_cast<D>(fraction | 0x3FF0000000000000u);
  constexpr double SQRT_2 = std::bit_cast<double>(0x3FF6A09E667F3BCDu);
  const D halved = reinterpret_cast<D>(fraction | 0x3FE0000000000000u);
  const D f = (in_one_two >= SQRT_2 ? halved : in_one_two) - 1.0;
  const D dk = (small_integers<WIDTH>(bits >> 52) - 1023.0) + (in_one_two >= SQRT_2 ? D{} + 1.0 : D{});

  const D t = f / (2.0 + f);
  const D z = t * t;
  const D w = z * z;
  const D even = w * (C2 + w * (C4 + w * C6));
  const D odd = z * (C1 + w * (C3 + w * (C5 + w * C7)));
  const D r = odd + even;
  const D half_f_squared = 0.5 * f * f;
  return dk * LN2_HIGH - ((half_f_squared - (t * (half_f_squared + r) + dk * LN2_LOW)) - f);
}

// What a kernel computes: the runs item = point * runs + run for items first
// .. first + count - 1, with run first_run + run of every point drawing from
// the stream (seed, first_run + run). To times when out is not null (like
// run_to_times), else to the targets (like run_to_target).
struct EnsembleJob {
  const double* r;
  const double* s;
  const double* omega;
  const long long* n0;
  std::size_t runs;
  std::uint64_t seed;
  std::uint64_t first_run;
  // To times: times_count times a point, the states at out + item * times_count.
  const double* times;
  std::size_t times_count;
  long long* out;
  // To targets: the arrival times at arrival + item.
  const long long* target;
  const double* cap;
  double* arrival;
};

// The runs of job one at a time with the scalar code.
inline std::uint64_t run_scalar(const EnsembleJob& job, std::size_t first, std::size_t count) {
  std::uint64_t events = 0;
  for (std::size_t item = first; item < first + count; ++item) {
    const std::size_t p = item / job.runs;
    RunStream stream(job.seed, job.first_run + item % job.runs);
    const SwitchRates rates{job.r[p], job.s[p], job.omega[p]};
    if (job.out != nullptr) {
      events += run_to_times(rates, job.n0[p], job.times + p * job.times_count, job.times_count, stream,
                             job.out + item * job.times_count);
    } else {
      events += run_to_target(rates, job.n0[p], job.target[p], job.cap[p], stream, job.arrival[item]);
    }
  }
  return events;
}

// WIDTH runs in the lanes of vectors, the state of each in its own lane. The
// molecule numbers are doubles (exact: at most 2^40 and a few), as the rates
// take them.
template <std::size_t WIDTH>
struct RunLanes {
  Doubles<WIDTH> n, t;
  Doubles<WIDTH> limit;   // the next time of the list, or the cap
  Doubles<WIDTH> target;  // -1 when going to times (never reached)
  Doubles<WIDTH> r, s, omega;
  Words<WIDTH> run, block;  // the stream's key word and its next block
};

// One event in every lane, as next_event: before is the state before it,
// happened has bit i set where lane i's total rate was positive; returns the
// lanes (bit i for lane i) that need the scalar code: nothing could happen, a
// time of the list passed, the target reached or the cap passed. Lanes without
// a run have rates that let events happen, a limit of +infinity and a target
// of -1, so they never need it.
template <std::size_t WIDTH>
[[gnu::always_inline]] inline unsigned event_lanes(RunLanes<WIDTH>& lanes, Words<WIDTH> wait_word,
                                                  Words<WIDTH> choice_word, Doubles<WIDTH>& before,
                                                  unsigned& happened) {
  using D = Doubles<WIDTH>;
  const D n = lanes.n;
  before = n;
  // production = omega (s + hill(n / omega)), hill(x) = 1 from x = 2^27 on.
  const D x = n / lanes.omega;
  const D square = x * x;
  const D hill = x >= 0x1p27 ? D{} + 1.0 : square / (1.0 + square);
  const D production = lanes.omega * (lanes.s + hill);
  const D total = production + lanes.r * n;
  const D wait = -positive_log_lanes<WIDTH>(open_uniform_lanes<WIDTH>(wait_word)) / total;
  const D choice = open_uniform_lanes<WIDTH>(choice_word);
  const D t = lanes.t + wait;
  const D next_n = n + step_of(choice * total, production, n);
  lanes.n = next_n;
  lanes.t = t;
  constexpr unsigned ALL = (1u << WIDTH) - 1;
  happened = lanes_greater(total, D{});
  return (happened ^ ALL) | lanes_greater(t, lanes.limit) | lanes_equal(next_n, lanes.target);
}

// The runs of a job in WIDTH lanes. Every lane's stream gives a block of four
// words for two events, so the lanes go two events at a time: the block's
// first two words for the first, the last two for the second. A run that
// starts between the two takes its first event with the scalar code. The
// lanes' vectors stay in registers while no lane needs the scalar code.
template <std::size_t WIDTH, bool TO_TIMES>
class LaneKernel {
 public:
  LaneKernel(const EnsembleJob& job, std::size_t first, std::size_t count)
      : job_(job), next_item_(first), end_(first + count) {}

  [[gnu::always_inline]] inline std::uint64_t run() {
    for (std::size_t lane = 0; lane < WIDTH; ++lane) {
      idle(lane);
      start(lane, nullptr);
    }
    // With few runs left in the lanes, the scalar code finishes them sooner.
    constexpr std::size_t FEW = WIDTH / 4;
    RunLanes<WIDTH> lanes = lanes_;
    while (busy_ > FEW || next_item_ < end_) {
      Words<WIDTH> words[4];
      philox_lanes<WIDTH>(lanes.block, job_.seed, lanes.run, words);
      lanes.block += 1;
      step(lanes, words[0], words[1], words + 2);
      step(lanes, words[2], words[3], nullptr);
    }
    lanes_ = lanes;
    for (std::size_t lane = 0; lane < WIDTH; ++lane) {
      if (busy_lane_[lane]) finish_scalar(lane);
    }
    return events_;
  }

 private:
  // One event in every lane; pending is the second half of the block when the
  // lanes stop between the two halves (a run starting there fills its lane's).
  [[gnu::always_inline]] inline void step(RunLanes<WIDTH>& lanes, Words<WIDTH> wait_word, Words<WIDTH> choice_word,
                                          Words<WIDTH>* pending) {
    Doubles<WIDTH> before;
    unsigned happened;
    const unsigned special = event_lanes<WIDTH>(lanes, wait_word, choice_word, before, happened);
    events_ += busy_;
    if (__builtin_expect(special != 0, 0)) {
      lanes_ = lanes;
      settle(special, before, happened, pending);
      lanes = lanes_;
    }
  }

  // The lanes of special, each after its event; the scalar code counts the
  // event again if it counts.
  [[gnu::noinline]] void settle(unsigned special, const Doubles<WIDTH>& before, unsigned happened,
                                Words<WIDTH>* pending) {
    for (std::size_t lane = 0; lane < WIDTH; ++lane) {
      if ((special >> lane & 1u) == 0) continue;
      --events_;
      if (!after_event(lane, (happened >> lane & 1u) != 0, static_cast<std::int64_t>(before[lane]))) {
        idle(lane);
        start(lane, pending);
      }
    }
  }

  // after_event_to_times or after_event_to_target for the lane's event;
  // false when its run is over.
  bool after_event(std::size_t lane, bool happened, std::int64_t before) {
    const std::size_t item = item_[lane];
    const std::size_t p = item / job_.runs;
    const std::int64_t n = happened ? static_cast<std::int64_t>(lanes_.n[lane]) : before;
    if constexpr (TO_TIMES) {
      const double* times = job_.times + p * job_.times_count;
      std::size_t& next = next_[lane];
      if (!after_event_to_times(happened, before, n, lanes_.t[lane], times, job_.times_count, next,
                                job_.out + item * job_.times_count, events_)) {
        return false;
      }
      lanes_.limit[lane] = times[next];
      return true;
    } else {
      return after_event_to_target(happened, n, lanes_.t[lane], job_.target[p], job_.cap[p], job_.arrival[item],
                                   events_);
    }
  }

  // A lane without a run.
  void idle(std::size_t lane) {
    if (busy_lane_[lane]) --busy_;
    busy_lane_[lane] = false;
    lanes_.n[lane] = 0.0;
    lanes_.t[lane] = 0.0;
    lanes_.limit[lane] = __builtin_inf();
    lanes_.target[lane] = -1.0;
    lanes_.r[lane] = 1.0;
    lanes_.s[lane] = 1.0;
    lanes_.omega[lane] = 1.0;
    lanes_.run[lane] = 0;
    lanes_.block[lane] = 0;
  }

  // The next runs into an idle lane until one goes on (or none is left). With
  // pending, the lanes are between the two events of a block: the run takes
  // its first event here and leaves the rest of its block in pending.
  void start(std::size_t lane, Words<WIDTH>* pending) {
    while (next_item_ < end_) {
      const std::size_t item = next_item_++;
      const std::size_t p = item / job_.runs;
      const std::uint64_t run = job_.first_run + item % job_.runs;
      const SwitchRates rates{job_.r[p], job_.s[p], job_.omega[p]};
      std::int64_t n = job_.n0[p];
      double t = 0.0;
      std::size_t next = 0;
      if constexpr (!TO_TIMES) {
        if (n == job_.target[p]) {
          job_.arrival[item] = 0.0;
          continue;
        }
      }
      std::uint64_t block = 0;
      if (pending != nullptr) {
        RunStream stream(job_.seed, run);
        const std::int64_t before = n;
        const bool happened = next_event(rates, n, t, stream);
        if constexpr (TO_TIMES) {
          if (!after_event_to_times(happened, before, n, t, job_.times + p * job_.times_count, job_.times_count, next,
                                    job_.out + item * job_.times_count, events_)) {
            continue;
          }
        } else {
          if (!after_event_to_target(happened, n, t, job_.target[p], job_.cap[p], job_.arrival[item], events_)) {
            continue;
          }
        }
        block = stream.block;
        pending[0][lane] = stream.words[2];
        pending[1][lane] = stream.words[3];
      }
      item_[lane] = item;
      next_[lane] = next;
      busy_lane_[lane] = true;
      ++busy_;
      lanes_.n[lane] = static_cast<double>(n);
      lanes_.t[lane] = t;
      lanes_.r[lane] = rates.r;
      lanes_.s[lane] = rates.s;
      lanes_.omega[lane] = rates.omega;
      lanes_.run[lane] = run;
      lanes_.block[lane] = block;
      if constexpr (TO_TIMES) {
        lanes_.limit[lane] = job_.times[p * job_.times_count + next];
      } else {
        lanes_.limit[lane] = job_.cap[p];
        lanes_.target[lane] = static_cast<double>(job_.target[p]);
      }
      return;
    }
  }

  // The lane's run to its end with the scalar code, from the start of a block.
  void finish_scalar(std::size_t lane) {
    const std::size_t item = item_[lane];
    const std::size_t p = item / job_.runs;
    const SwitchRates rates{lanes_.r[lane], lanes_.s[lane], lanes_.omega[lane]};
    RunStream stream(job_.seed, lanes_.run[lane]);
    stream.block = lanes_.block[lane];
    std::int64_t n = static_cast<std::int64_t>(lanes_.n[lane]);
    double t = lanes_.t[lane];
    for (;;) {
      const std::int64_t before = n;
      const bool happened = next_event(rates, n, t, stream);
      if constexpr (TO_TIMES) {
        if (!after_event_to_times(happened, before, n, t, job_.times + p * job_.times_count, job_.times_count,
                                  next_[lane], job_.out + item * job_.times_count, events_)) {
          break;
        }
      } else {
        if (!after_event_to_target(happened, n, t, job_.target[p], job_.cap[p], job_.arrival[item], events_)) break;
      }
    }
    busy_lane_[lane] = false;
    --busy_;
  }

  const EnsembleJob& job_;
  std::size_t next_item_;
  std::size_t end_;
  RunLanes<WIDTH> lanes_{};
  std::size_t item_[WIDTH] = {};
  std::size_t next_[WIDTH] = {};  // the next time of the list
  bool busy_lane_[WIDTH] = {};
  std::size_t busy_ = 0;
  std::uint64_t events_ = 0;
};

// The runs of job in lanes of WIDTH.
template <std::size_t WIDTH>
[[gnu::always_inline]] inline std::uint64_t run_lanes(const EnsembleJob& job, std::size_t first, std::size_t count) {
  if (job.out != nullptr) return LaneKernel<WIDTH, true>(job, first, count).run();
  return LaneKernel<WIDTH, false>(job, first, count).run();
}

// The generator and the logarithm alone, as the lanes use them for rounds x 2
// events in each of WIDTH lanes: the bound on what the kernels can reach.
// Returns a sum of what was computed, so that nothing is left out.
template <std::size_t WIDTH>
[[gnu::always_inline]] inline double generator_and_logarithm(std::size_t rounds) {
  Words<WIDTH> run, block = Words<WIDTH>{};
  for (std::size_t lane = 0; lane < WIDTH; ++lane) run[lane] = lane;
  Doubles<WIDTH> sum = Doubles<WIDTH>{};
  for (std::size_t k = 0; k < rounds; ++k) {
    Words<WIDTH> words[4];
    philox_lanes<WIDTH>(block, 1, run, words);
    block += 1;
    sum += positive_log_lanes<WIDTH>(open_uniform_lanes<WIDTH>(words[0])) + open_uniform_lanes<WIDTH>(words[1]);
    sum += positive_log_lanes<WIDTH>(open_uniform_lanes<WIDTH>(words[2])) + open_uniform_lanes<WIDTH>(words[3]);
  }
  double total = 0.0;
  for (std::size_t lane = 0; lane < WIDTH; ++lane) total += sum[lane];
  return total;
}

}  // namespace noise
