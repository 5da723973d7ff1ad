/*
 * Runs overlap-save convolution in the frequency domain: each input block is joined to the one
 * before it, forward-transformed into a ring of slots, multiplied bin by bin with the response's
 * partition spectra, summed in an accumulator and inverse-transformed, and only the second half is
 * kept. The multiply-add and dot-product kernels come in AVX2 and SSE forms that add in the same
 * order, so both paths give the same bits. Convolver drives the 1024-frame head in one of two
 * ways: a whole block per call, or sample by sample with a direct-form filter for the first
 * partition. Late handles 8192-frame partitions, spreading its forward transform, products and
 * inverse transform over each cycle's frames. Silence flags per block and per slot let both skip
 * transforms and products on exact zeros.
 */
#include "dsp/conv.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/cpu.h"
#include "base/result.h"

namespace fretverra_core::stream::conv {

namespace {

// Exact-zero test. -0.0f compares equal to 0.0f and so counts as silent, and the first non-zero
// value ends the scan.
bool all_zero(const float* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!(x[i] == 0.0f)) return false;  // a NaN counts as sound
  }
  return true;
}

void zero(float* x, std::size_t n) { std::memset(x, 0, n * sizeof(float)); }

// Whether two buffers hold the same bits (NaNs and signed zeros included): a byte comparison.
bool same_bits(const float* a, const float* b, std::size_t n) {
  return std::memcmp(a, b, n * sizeof(float)) == 0;
}

// Chooses the kernel on each call from the flag the caller read from verra::use_avx2().
void multiply_add(bool avx2, cf32* acc, const cf32* a, const cf32* b, std::size_t n) {
  if (avx2) {
    mac_avx2(acc, a, b, n);
  } else {
    mac_portable(acc, a, b, n);
  }
}

// Forward transforms of the response's consecutive `len`-frame partitions, each zero-padded to
// 2 * len frames, stored `stride` bins apart (at least one partition, all zero for an empty
// response). Returns how many there are; `frame` is left zeroed.
std::size_t partition_spectra(std::span<const float> r, std::size_t len, std::size_t stride,
                              AlignedVec<float>& frame, AlignedVec<cf32>& spectra) {
  // Ceiling division with a floor of one. 2500 frames at len 1024 give (2500 + 1023) / 1024 = 3
  // partitions, the last holding frames 2048..2499 followed by zeros. An empty response still
  // gives 1.
  const std::size_t count = std::max<std::size_t>(1, (r.size() + len - 1) / len);
  spectra.assign(count * stride, cf32(0.0f, 0.0f));
  frame.assign(2 * len, 0.0f);
  for (std::size_t i = 0; i < count; ++i) {
    std::fill(frame.begin(), frame.end(), 0.0f);
    const std::size_t from = i * len;
    const std::size_t to = std::min(from + len, r.size());
    // The partition fills the first half and the second half stays zero. With the input frame laid
    // out as previous block then current block, the second half of the circular product is then
    // the linear convolution.
    if (to > from) std::copy(r.begin() + from, r.begin() + to, frame.begin());
    verra::dsp::fft_r2c(2 * len, frame.data(), spectra.data() + i * stride);
  }
  std::fill(frame.begin(), frame.end(), 0.0f);
  return count;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Kernels

namespace {

// Bins [k, n) one at a time, with the vector kernels' products and sums.
inline void mac_scalar(cf32* acc, const cf32* a, const cf32* b, std::size_t k, std::size_t n) {
  for (; k < n; ++k) {
    const float re = a[k].real() * b[k].real() - a[k].imag() * b[k].imag();
    const float im = a[k].real() * b[k].imag() + a[k].imag() * b[k].real();
    acc[k] = cf32(acc[k].real() + re, acc[k].imag() + im);
  }
}

}  // namespace

// Both kernels form re = ar*br - ai*bi and im = ar*bi + ai*br per bin and add them to acc.
__attribute__((target("avx2"))) void mac_avx2(cf32* acc, const cf32* a, const cf32* b,
                                              std::size_t n) {
  float* pacc = reinterpret_cast<float*>(acc);
  const float* pa = reinterpret_cast<const float*>(a);
  const float* pb = reinterpret_cast<const float*>(b);
  std::size_t k = 0;
  // Four bins (eight floats) per register. With n = 1025 the loop stops at k = 1024 and the last
  // bin goes through mac_scalar.
  for (; k + 4 <= n; k += 4) {
    __m256 va = _mm256_loadu_ps(pa + 2 * k);
    __m256 vb = _mm256_loadu_ps(pb + 2 * k);
    __m256 are = _mm256_moveldup_ps(va);       // ar ar
    __m256 aim = _mm256_movehdup_ps(va);       // ai ai
    __m256 bsw = _mm256_permute_ps(vb, 0xB1);  // bi br
    __m256 t1 = _mm256_mul_ps(are, vb);        // ar*br ar*bi
    __m256 t2 = _mm256_mul_ps(aim, bsw);       // ai*bi ai*br
    __m256 prod = _mm256_addsub_ps(t1, t2);    // ar*br-ai*bi ar*bi+ai*br
    _mm256_storeu_ps(pacc + 2 * k, _mm256_add_ps(_mm256_loadu_ps(pacc + 2 * k), prod));
  }
  mac_scalar(acc, a, b, k, n);
}

// Four bins' complex products, formed as in mac_avx2.
__attribute__((target("avx2"))) inline __m256 product(const float* pa, const float* pb) {
  const __m256 va = _mm256_loadu_ps(pa);
  const __m256 vb = _mm256_loadu_ps(pb);
  const __m256 t1 = _mm256_mul_ps(_mm256_moveldup_ps(va), vb);
  const __m256 t2 = _mm256_mul_ps(_mm256_movehdup_ps(va), _mm256_permute_ps(vb, 0xB1));
  return _mm256_addsub_ps(t1, t2);
}

// Sixteen bins at a time: four registers of sums, each row's products added in row order.
__attribute__((target("avx2"))) void mac_rows_avx2(cf32* acc, const cf32* const* a,
                                                   const cf32* const* b, std::size_t rows,
                                                   std::size_t n) {
  float* pacc = reinterpret_cast<float*>(acc);
  std::size_t k = 0;
  // The accumulator is loaded and stored once per 16 bins rather than once per row.
  for (; k + 16 <= n; k += 16) {
    __m256 s0 = _mm256_loadu_ps(pacc + 2 * k), s1 = _mm256_loadu_ps(pacc + 2 * k + 8);
    __m256 s2 = _mm256_loadu_ps(pacc + 2 * k + 16), s3 = _mm256_loadu_ps(pacc + 2 * k + 24);
    for (std::size_t r = 0; r < rows; ++r) {
      const float* pa = reinterpret_cast<const float*>(a[r]) + 2 * k;
      const float* pb = reinterpret_cast<const float*>(b[r]) + 2 * k;
      s0 = _mm256_add_ps(s0, product(pa, pb));
      s1 = _mm256_add_ps(s1, product(pa + 8, pb + 8));
      s2 = _mm256_add_ps(s2, product(pa + 16, pb + 16));
      s3 = _mm256_add_ps(s3, product(pa + 24, pb + 24));
    }
    _mm256_storeu_ps(pacc + 2 * k, s0);
    _mm256_storeu_ps(pacc + 2 * k + 8, s1);
    _mm256_storeu_ps(pacc + 2 * k + 16, s2);
    _mm256_storeu_ps(pacc + 2 * k + 24, s3);
  }
  // Leftover bins are finished row by row, which still adds each bin's products in row order. For
  // 1025 or 8193 bins only the last bin is left over.
  for (std::size_t r = 0; r < rows; ++r) mac_avx2(acc + k, a[r] + k, b[r] + k, n - k);
}

// Eight bins at a time, two registers of sums per response.
__attribute__((target("avx2"))) void mac_rows2_avx2(cf32* acc_a, cf32* acc_b, const cf32* const* a,
                                                    const cf32* const* b, const cf32* const* x,
                                                    std::size_t rows, std::size_t n) {
  float* pa = reinterpret_cast<float*>(acc_a);
  float* pb = reinterpret_cast<float*>(acc_b);
  std::size_t k = 0;
  // x[r] is loaded once per row and serves both responses, which lets process_pair read each input
  // spectrum only once.
  for (; k + 8 <= n; k += 8) {
    __m256 a0 = _mm256_loadu_ps(pa + 2 * k), a1 = _mm256_loadu_ps(pa + 2 * k + 8);
    __m256 b0 = _mm256_loadu_ps(pb + 2 * k), b1 = _mm256_loadu_ps(pb + 2 * k + 8);
    for (std::size_t r = 0; r < rows; ++r) {
      const float* ra = reinterpret_cast<const float*>(a[r]) + 2 * k;
      const float* rb = reinterpret_cast<const float*>(b[r]) + 2 * k;
      const float* rx = reinterpret_cast<const float*>(x[r]) + 2 * k;
      a0 = _mm256_add_ps(a0, product(ra, rx));
      a1 = _mm256_add_ps(a1, product(ra + 8, rx + 8));
      b0 = _mm256_add_ps(b0, product(rb, rx));
      b1 = _mm256_add_ps(b1, product(rb + 8, rx + 8));
    }
    _mm256_storeu_ps(pa + 2 * k, a0);
    _mm256_storeu_ps(pa + 2 * k + 8, a1);
    _mm256_storeu_ps(pb + 2 * k, b0);
    _mm256_storeu_ps(pb + 2 * k + 8, b1);
  }
  for (std::size_t r = 0; r < rows; ++r) {
    mac_avx2(acc_a + k, a[r] + k, x[r] + k, n - k);
    mac_avx2(acc_b + k, b[r] + k, x[r] + k, n - k);
  }
}

void mac_portable(cf32* acc, const cf32* a, const cf32* b, std::size_t n) {
  float* pacc = reinterpret_cast<float*>(acc);
  const float* pa = reinterpret_cast<const float*>(a);
  const float* pb = reinterpret_cast<const float*>(b);
  std::size_t k = 0;
  // Two bins per 128-bit register, the same products and sums as the AVX2 kernel.
  const __m128 sign = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
  // Two bins per pass. An odd n such as 1025 leaves the last bin to mac_scalar.
  for (; k + 2 <= n; k += 2) {
    __m128 va = _mm_loadu_ps(pa + 2 * k);
    __m128 vb = _mm_loadu_ps(pb + 2 * k);
    // 0xA0 picks lanes 0,0,2,2 and 0xF5 picks lanes 1,1,3,3, the SSE forms of moveldup and
    // movehdup.
    __m128 are = _mm_shuffle_ps(va, va, 0xA0);  // ar ar
    __m128 aim = _mm_shuffle_ps(va, va, 0xF5);  // ai ai
    __m128 bsw = _mm_shuffle_ps(vb, vb, 0xB1);  // bi br
    __m128 t1 = _mm_mul_ps(are, vb);
    __m128 t2 = _mm_mul_ps(aim, bsw);
    // addsub without SSE3: negate the even lanes of t2, then add (x - y == x + (-y) exactly).
    __m128 prod = _mm_add_ps(t1, _mm_xor_ps(t2, sign));
    _mm_storeu_ps(pacc + 2 * k, _mm_add_ps(_mm_loadu_ps(pacc + 2 * k), prod));
  }
  mac_scalar(acc, a, b, k, n);
}

// 32 partial sums (four rows of eight lanes), combined as ((r0+r1)+(r2+r3)), then the two
// halves of the eight lanes, then lanes (0+2)+(1+3).
__attribute__((target("avx2"))) float dot1024_avx2(const float* a, const float* b) {
  __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
  // BLOCK / 32 = 32 passes, each covering 32 floats in four independent sums.
  for (std::size_t i = 0; i < BLOCK; i += 32) {
    s0 = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
    s1 = _mm256_add_ps(s1, _mm256_mul_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8)));
    s2 = _mm256_add_ps(s2, _mm256_mul_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16)));
    s3 = _mm256_add_ps(s3, _mm256_mul_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24)));
  }
  __m256 s = _mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3));
  __m128 q = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
  q = _mm_add_ps(q, _mm_movehl_ps(q, q));
  return _mm_cvtss_f32(q) + _mm_cvtss_f32(_mm_shuffle_ps(q, q, 0x55));
}

float dot1024_portable(const float* a, const float* b) {
  __m128 lo[4], hi[4];
  // lo[r] and hi[r] are the low and high four lanes of the AVX2 kernel's s_r, so each lane sums
  // the same products in the same order.
  for (int r = 0; r < 4; ++r) lo[r] = hi[r] = _mm_setzero_ps();
  for (std::size_t i = 0; i < BLOCK; i += 32) {
    for (int r = 0; r < 4; ++r) {
      const std::size_t o = i + 8 * static_cast<std::size_t>(r);
      lo[r] = _mm_add_ps(lo[r], _mm_mul_ps(_mm_loadu_ps(a + o), _mm_loadu_ps(b + o)));
      hi[r] = _mm_add_ps(hi[r], _mm_mul_ps(_mm_loadu_ps(a + o + 4), _mm_loadu_ps(b + o + 4)));
    }
  }
  // This is the same tree as the AVX2 path: rows are combined as ((0+1)+(2+3)) on each half, then
  // the halves are added, which matches the 256-bit add followed by the extract-and-add.
  __m128 slo = _mm_add_ps(_mm_add_ps(lo[0], lo[1]), _mm_add_ps(lo[2], lo[3]));
  __m128 shi = _mm_add_ps(_mm_add_ps(hi[0], hi[1]), _mm_add_ps(hi[2], hi[3]));
  __m128 q = _mm_add_ps(slo, shi);
  q = _mm_add_ps(q, _mm_movehl_ps(q, q));
  return _mm_cvtss_f32(q) + _mm_cvtss_f32(_mm_shuffle_ps(q, q, 0x55));
}

// ---------------------------------------------------------------------------------------------
// Late stage

class Late {
 public:
  // Plans the 16384-point real transform and cuts `rest_of_response` into 8192-frame partitions.
  // `stagger` must be 0..3.
  Late(std::span<const float> rest_of_response, std::size_t stagger);

  // Adds the late part of the convolution of `in` to `out` (len frames each). `twin`, when
  // given, is a late stage that has already run over the same input: its forward transform of
  // the same blocks is taken instead of transforming them again.
  void run(const float* in, float* out, std::size_t len, bool avx2, const Late* twin = nullptr);
  // Settled and fed zeros: only the cycle's clock moves.
  void keep_time(std::size_t len);
  // True when no slot is live, every input and output block is flagged silent and the accumulator
  // is empty. In that state, zero input can only give zero output.
  bool settled() const;
  bool busy() const { return !settled(); }
  // Silences the slots, blocks and accumulator but keeps pos_, fill_, done_ and the per-cycle
  // flags, so the cycle keeps its place.
  void rest();
  std::uint64_t transforms() const { return transforms_; }

 private:
  static constexpr std::size_t P = LATE_BLOCK;
  // Bins 0..P of a 2P-point real transform.
  static constexpr std::size_t BINS = P + 1;
  static constexpr std::size_t STRIDE = 8200;  // BINS rounded up to 64-byte alignment

  cf32* slot(std::size_t i) { return slots_.data() + i * STRIDE; }
  const cf32* slot(std::size_t i) const { return slots_.data() + i * STRIDE; }
  // This cycle's spectrum of `older` followed by `last` when this stage has taken it and its
  // blocks hold the same bits as the given ones; else null.
  const cf32* spectrum_of(const AlignedVec<float>& older, const AlignedVec<float>& last) const;
  void steps(std::size_t at, bool avx2, const Late* twin);
  void next_block();

  // Number of response partitions, which is also the number of slots in the ring (at least 1).
  std::size_t m_ = 1;
  AlignedVec<cf32> spectra_;
  // Ring of input spectra: slot pos_ takes this cycle's transform, and slot pos_ - d holds the one
  // from d cycles ago.
  AlignedVec<cf32> slots_;
  // 1 where a slot must be skipped because its spectrum is zero or was never taken. live_ counts
  // the slots marked 0.
  std::vector<std::uint8_t> silent_slots_;
  std::vector<const cf32*> rows_a_, rows_b_;  // a step's partition products, in order
  std::size_t live_ = 0;
  // older_ and last_ are the two latest full input blocks (the frame transformed this cycle).
  // filling_ takes input now, playing_ is added to the output now, and next_out_ receives this
  // cycle's result.
  AlignedVec<float> older_, last_, filling_, playing_, next_out_;
  AlignedVec<float> frame_;
  AlignedVec<cf32> acc_;
  // Index into the slot ring, advanced once per P frames.
  std::size_t pos_ = 0;
  // Frames written into filling_ this cycle. It is also the clock that steps() compares with
  // start_ and end_.
  std::size_t fill_ = 0;
  // Frame positions within a cycle: the forward transform waits for start_, products are spread
  // between start_ and end_, and the inverse transform runs at end_.
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  // Partitions multiplied so far this cycle.
  std::size_t done_ = 0;
  bool older_silent_ = true, last_silent_ = true, filling_silent_ = true;
  bool playing_silent_ = true, next_silent_ = true;
  // fft_done_ and out_done_ hold each transform to once per cycle. acc_used_ records that acc_
  // holds at least one product.
  bool fft_done_ = false, out_done_ = false, acc_used_ = false;
  std::uint64_t transforms_ = 0;
};

Late::Late(std::span<const float> r, std::size_t stagger) {
  VERRA_ASSERT(stagger <= 3);
  verra::dsp::fft_prepare(2 * P, verra::dsp::FFT_REAL_F32);
  m_ = partition_spectra(r, P, STRIDE, frame_, spectra_);
  slots_.assign(m_ * STRIDE, cf32(0.0f, 0.0f));
  // All slots start silent, so nothing is multiplied until a non-silent frame is transformed.
  silent_slots_.assign(m_, 1);
  rows_a_.assign(m_, nullptr);
  rows_b_.assign(m_, nullptr);
  for (auto* b : {&older_, &last_, &filling_, &playing_, &next_out_}) b->assign(P, 0.0f);
  acc_.assign(STRIDE, cf32(0.0f, 0.0f));
  // Stagger s moves the window by 512 * s frames: s = 2 gives start 1280 and end 7424. The largest
  // end, 7936, is below P, so a cycle's work always ends before its block does.
  start_ = 512 * stagger + 256;
  end_ = 512 * stagger + 6400;
}

bool Late::settled() const {
  return live_ == 0 && older_silent_ && last_silent_ && filling_silent_ && playing_silent_ &&
         next_silent_ && !acc_used_;
}

// Output frames are added to, never overwritten. playing_ is read at the same offset fill_ where
// input is written. A block filled in cycle c is transformed in c + 1 and played in c + 2, a delay
// of 2 * P frames, equal to HEAD_FRAMES.
void Late::run(const float* in, float* out, std::size_t len, bool avx2, const Late* twin) {
  std::size_t off = 0;
  while (off < len) {
    // A piece never crosses the end of filling_. With fill_ = 8000 and 1024 frames in, k = 192
    // first, and the rest follows after the block turns over.
    const std::size_t k = std::min(P - fill_, len - off);
    std::memcpy(filling_.data() + fill_, in + off, k * sizeof(float));
    if (filling_silent_ && !all_zero(in + off, k)) filling_silent_ = false;
    if (!playing_silent_) {
      const float* p = playing_.data() + fill_;
      for (std::size_t i = 0; i < k; ++i) out[off + i] += p[i];
    }
    fill_ += k;
    off += k;
    // steps(P) finishes whatever the cycle still owes before next_block rotates the buffers: every
    // partition, then the inverse transform, since end_ < P.
    if (fill_ == P) {
      steps(P, avx2, twin);
      next_block();
    }
    // Right after a rotation fill_ is 0, below every start_, so this call does no work. Otherwise
    // it moves the spread up to the new position.
    steps(fill_, avx2, twin);
  }
}

void Late::keep_time(std::size_t len) {
  while (len > 0) {
    const std::size_t k = std::min(P - fill_, len);
    // filling_ is zeroed rather than skipped, because the rotation makes it last_ and then older_,
    // which get transformed once input returns.
    zero(filling_.data() + fill_, k);
    fill_ += k;
    len -= k;
    // steps() is not called: with every slot silent and acc_ empty there is nothing to transform
    // or multiply, so only the ring position and the buffers move.
    if (fill_ == P) next_block();
  }
}

const cf32* Late::spectrum_of(const AlignedVec<float>& older, const AlignedVec<float>& last) const {
  // Before its transform this cycle, slot(pos_) still holds an older spectrum. For two silent
  // blocks no transform is taken at all.
  if (!fft_done_ || (older_silent_ && last_silent_)) return nullptr;
  const bool same =
      same_bits(older_.data(), older.data(), P) && same_bits(last_.data(), last.data(), P);
  return same ? slot(pos_) : nullptr;
}

void Late::steps(std::size_t at, bool avx2, const Late* twin) {
  if (!fft_done_) {
    // The first call at or past start_ in a cycle takes the forward transform of older_ followed
    // by last_.
    if (at < start_) return;
    // Two silent blocks make an all-zero frame, so the slot is marked silent instead of
    // transformed, and live_ drops if the slot was live.
    if (older_silent_ && last_silent_) {
      if (!silent_slots_[pos_]) {
        silent_slots_[pos_] = 1;
        --live_;
      }
    } else {
      // A twin that has already transformed the same bits this cycle lends its spectrum, saving
      // one 16384-point transform.
      if (const cf32* same = twin ? twin->spectrum_of(older_, last_) : nullptr) {
        std::memcpy(slot(pos_), same, BINS * sizeof(cf32));
      } else {
        std::memcpy(frame_.data(), older_.data(), P * sizeof(float));
        std::memcpy(frame_.data() + P, last_.data(), P * sizeof(float));
        verra::dsp::fft_r2c(2 * P, frame_.data(), slot(pos_));
        ++transforms_;
      }
      if (silent_slots_[pos_]) {
        silent_slots_[pos_] = 0;
        ++live_;
      }
    }
    fft_done_ = true;
  }
  // Partitions due by now, in proportion to progress through [start_, end_). With m_ = 3, start_
  // 256 and end_ 6400, at = 3328 gives 3 * 3072 / 6144 = 1.
  const std::size_t target = at >= end_ ? m_ : m_ * (at - start_) / (end_ - start_);
  // With AVX2 this step's products are summed in one pass over the accumulator, in the same
  // order as one multiply-add per partition.
  std::size_t rows = 0;
  while (done_ < target) {
    // Partition done_ meets the spectrum from done_ cycles ago. With m_ = 3 and pos_ = 0,
    // partition 1 reads slot 2.
    const std::size_t s = (pos_ + m_ - done_) % m_;
    if (!silent_slots_[s]) {
      const cf32* partition = spectra_.data() + done_ * STRIDE;
      if (avx2) {
        // rows_a_ and rows_b_ have m_ entries, which is enough because done_ never passes m_
        // within a cycle.
        rows_a_[rows] = partition;
        rows_b_[rows] = slot(s);
        ++rows;
      } else {
        mac_portable(acc_.data(), partition, slot(s), BINS);
      }
      acc_used_ = true;
    }
    ++done_;
  }
  // Only the rows gathered in this call are summed here. Earlier calls in the cycle have already
  // added theirs to acc_.
  if (rows != 0) mac_rows_avx2(acc_.data(), rows_a_.data(), rows_b_.data(), rows, BINS);
  // The inverse transform waits for end_, when every partition has been multiplied, and runs once
  // per cycle.
  if (out_done_ || at < end_) return;
  if (acc_used_) {
    // Bins 0 and P of a real frame's spectrum are real, so their imaginary parts are cleared
    // before the inverse transform.
    acc_[0].imag(0.0f);
    acc_[P].imag(0.0f);
    verra::dsp::fft_c2r(2 * P, acc_.data(), frame_.data());
    ++transforms_;
    constexpr float scale = 1.0f / float(2 * P);
    // Only the second half is kept, the part free of circular wrap-around. It is divided by the
    // transform length, 2P = 16384.
    for (std::size_t k = 0; k < P; ++k) next_out_[k] = frame_[P + k] * scale;
    next_silent_ = false;
    // Cleared so the next cycle's products start from zero.
    std::fill(acc_.begin(), acc_.end(), cf32(0.0f, 0.0f));
    acc_used_ = false;
  } else if (!next_silent_) {
    zero(next_out_.data(), P);
    next_silent_ = true;
  }
  out_done_ = true;
}

void Late::next_block() {
  std::swap(older_, last_);    // older <- last, last <- former older
  std::swap(last_, filling_);  // last <- filling, filling <- former older
  older_silent_ = last_silent_;
  last_silent_ = filling_silent_;
  // filling_ now holds the former older_ samples. It is flagged silent because run() or
  // keep_time() writes all of it before it is read.
  filling_silent_ = true;
  std::swap(playing_, next_out_);
  std::swap(playing_silent_, next_silent_);
  // Clearing both flags lets the next cycle take its forward and inverse transforms again.
  fft_done_ = out_done_ = false;
  pos_ = (pos_ + 1) % m_;
  done_ = 0;
  fill_ = 0;
}

void Late::rest() {
  std::fill(silent_slots_.begin(), silent_slots_.end(), 1);
  live_ = 0;
  for (auto* b : {&older_, &last_, &filling_, &playing_, &next_out_}) zero(b->data(), P);
  older_silent_ = last_silent_ = filling_silent_ = playing_silent_ = next_silent_ = true;
  std::fill(acc_.begin(), acc_.end(), cf32(0.0f, 0.0f));
  acc_used_ = false;
}

// ---------------------------------------------------------------------------------------------
// Convolver

Convolver::Convolver(std::span<const float> r) {
  // n_ is at least 1, so taking pos_ % n_ is always defined, even for an empty response.
  verra::dsp::fft_prepare(2 * BLOCK, verra::dsp::FFT_REAL_F32);
  n_ = partition_spectra(r, BLOCK, STRIDE, frame_, spectra_);
  slots_.assign(n_ * STRIDE, cf32(0.0f, 0.0f));
  silent_slots_.assign(n_, 1);
  rows_a_.assign(n_, nullptr);
  rows_b_.assign(n_, nullptr);
  // saved_ holds the previous input block, the first half of each transformed frame. It is zero
  // before any input.
  saved_.assign(BLOCK, 0.0f);
  acc_.assign(STRIDE, cf32(0.0f, 0.0f));
  head_taps_.assign(BLOCK, 0.0f);
  // head_taps_ holds the first 1024 taps reversed: head_taps_[1023] = r[0], head_taps_[0] =
  // r[1023], and zero past the end of a short response. A dot product with the last 1024 inputs,
  // oldest first, is then the direct-form output.
  for (std::size_t k = 0; k < BLOCK; ++k) {
    const std::size_t f = BLOCK - 1 - k;
    if (f < r.size()) head_taps_[k] = r[f];
  }
  // Input ring written twice, at i and at i + BLOCK, so the 1024 latest samples are always
  // contiguous from write_at_.
  history_.assign(2 * BLOCK, 0.0f);
  pending_.assign(BLOCK, 0.0f);
  current_.assign(BLOCK, 0.0f);
}

Convolver Convolver::with_late(std::span<const float> r, std::size_t stagger) {
  VERRA_ASSERT(stagger <= 3);
  // Shorter responses get no late stage. Longer ones leave at least 24576 - 16384 = 8192 frames
  // for it.
  if (r.size() < LATE_MIN) return Convolver(r);
  Convolver c(r.first(HEAD_FRAMES));
  c.late_ = std::make_unique<Late>(r.subspan(HEAD_FRAMES), stagger);
  return c;
}

Convolver::Convolver(Convolver&&) noexcept = default;
Convolver& Convolver::operator=(Convolver&&) noexcept = default;
Convolver::~Convolver() = default;

// C++ % keeps the sign of v, so adding n and taking % again maps negatives into [0, n_). v = -1
// with n_ = 4 gives ((-1) + 4) % 4 = 3.
std::size_t Convolver::mod_n(std::ptrdiff_t v) const {
  const auto n = static_cast<std::ptrdiff_t>(n_);
  return static_cast<std::size_t>(((v % n) + n) % n);
}

void Convolver::take_in(const float* source, bool silent) {
  if (silent) {
    // Two silent blocks in a row make an all-zero frame, so the slot is only marked silent. saved_
    // is left alone since it already holds a silent block.
    if (prev_silent_) {
      silent_slots_[pos_] = 1;
      return;
    }
    // A silent block after sound still needs a transform, because its frame carries the sounding
    // block in its first half.
    prev_silent_ = true;
  } else {
    prev_silent_ = false;
  }
  // The frame is the previous block followed by this one. saved_ then keeps this one for the next
  // call.
  std::memcpy(frame_.data(), saved_.data(), BLOCK * sizeof(float));
  std::memcpy(frame_.data() + BLOCK, source, BLOCK * sizeof(float));
  std::memcpy(saved_.data(), source, BLOCK * sizeof(float));
  verra::dsp::fft_r2c(2 * BLOCK, frame_.data(), slot(pos_));
  ++transforms_;
  silent_slots_[pos_] = 0;
}

void Convolver::add(std::size_t partition, std::size_t slot_index) {
  // A silent slot's products would only add zeros, so they are skipped.
  if (silent_slots_[slot_index]) return;
  multiply_add(avx2_, acc_.data(), spectrum(partition), slot(slot_index), BINS);
  acc_used_ = true;
}

void Convolver::clear_acc() {
  // Only the first BINS entries are ever written, so the padding up to STRIDE is left untouched.
  std::fill(acc_.begin(), acc_.begin() + BINS, cf32(0.0f, 0.0f));
  acc_used_ = false;
}

void Convolver::finish_block(float* out) {
  acc_[0].imag(0.0f);
  acc_[BLOCK].imag(0.0f);
  verra::dsp::fft_c2r(2 * BLOCK, acc_.data(), frame_.data());
  ++transforms_;
  constexpr float scale = 1.0f / float(2 * BLOCK);
  // Keeps the wrap-free second half, divided by the 2048-point transform length.
  for (std::size_t k = 0; k < BLOCK; ++k) out[k] = frame_[BLOCK + k] * scale;
}

void Convolver::process(std::span<const float> input, std::span<float> output) {
  VERRA_ASSERT(input.size() >= BLOCK && output.size() >= BLOCK);
  // Read on every call, so the kernel choice follows verra::use_avx2() block by block.
  avx2_ = verra::use_avx2();
  const bool silent = all_zero(input.data(), BLOCK);
  bool head = true;
  if (!silent) {
    // A sounding block sets the countdown to n_ + 1, and each silent block lowers it by one. With
    // n_ = 4 the head keeps running through five silent blocks, then writes zeros directly.
    tail_ = n_ + 1;
  } else if (tail_ == 0) {
    zero(output.data(), BLOCK);
    // The head is skipped and the block written as zeros. The late stage below still runs.
    head = false;
  } else {
    --tail_;
  }
  if (head) {
    take_in(input.data(), silent);
    clear_acc();
    if (avx2_) {
      // Every partition's product at once: the same sums, the spectrum read and written once.
      std::size_t rows = 0;
      for (std::size_t i = 0; i < n_; ++i) {
        // Partition i pairs with the block taken in i blocks ago: partition 0 with the one just
        // transformed at pos_.
        const std::size_t at =
            mod_n(static_cast<std::ptrdiff_t>(pos_) - static_cast<std::ptrdiff_t>(i));
        if (silent_slots_[at]) continue;
        rows_a_[rows] = spectrum(i);
        rows_b_[rows] = slot(at);
        ++rows;
      }
      if (rows != 0) {
        mac_rows_avx2(acc_.data(), rows_a_.data(), rows_b_.data(), rows, BINS);
        acc_used_ = true;
      }
    } else {
      for (std::size_t i = 0; i < n_; ++i) {
        add(i, mod_n(static_cast<std::ptrdiff_t>(pos_) - static_cast<std::ptrdiff_t>(i)));
      }
    }
    // pos_ advances after the products, so the next block's transform goes into the slot after
    // this one, and a slot is reused once n_ blocks have passed.
    pos_ = (pos_ + 1) % n_;
    if (acc_used_) {
      finish_block(output.data());
    } else {
      zero(output.data(), BLOCK);
    }
  }
  // The late stage adds onto the head's output, so it runs after the head has written the block.
  if (late_) late_->run(input.data(), output.data(), BLOCK, avx2_);
}

void Convolver::process_pair(Convolver& a, Convolver& b, std::span<const float> input,
                             std::span<float> out_a, std::span<float> out_b) {
  // Pairing requires the same ring state and the same previous block, so that b's transform of
  // this block would equal a's.
  const bool paired = verra::use_avx2() && a.n_ == b.n_ && a.pos_ == b.pos_ && a.tail_ == b.tail_ &&
                      a.prev_silent_ == b.prev_silent_ && a.silent_slots_ == b.silent_slots_ &&
                      same_bits(a.saved_.data(), b.saved_.data(), BLOCK);
  if (!paired) {
    a.process(input, out_a);
    b.process(input, out_b);
    return;
  }
  VERRA_ASSERT(input.size() >= BLOCK && out_a.size() >= BLOCK && out_b.size() >= BLOCK);
  a.avx2_ = b.avx2_ = true;
  const bool silent = all_zero(input.data(), BLOCK);
  bool head = true;
  if (!silent) {
    a.tail_ = b.tail_ = a.n_ + 1;
  } else if (a.tail_ == 0) {
    zero(out_a.data(), BLOCK);
    zero(out_b.data(), BLOCK);
    head = false;
  } else {
    --a.tail_;
    --b.tail_;
  }
  if (head) {
    // b takes the block as a does, with a's transform of it.
    a.take_in(input.data(), silent);
    // b copies a's flags, saved block and new spectrum so that it stays in step for later unpaired
    // calls, since its own slots are not read here.
    b.prev_silent_ = a.prev_silent_;
    b.silent_slots_[b.pos_] = a.silent_slots_[a.pos_];
    if (a.silent_slots_[a.pos_] == 0) {
      std::memcpy(b.saved_.data(), a.saved_.data(), BLOCK * sizeof(float));
      std::memcpy(b.slot(b.pos_), a.slot(a.pos_), BINS * sizeof(cf32));
    }
    a.clear_acc();
    b.clear_acc();
    std::size_t rows = 0;
    for (std::size_t i = 0; i < a.n_; ++i) {
      const std::size_t at =
          a.mod_n(static_cast<std::ptrdiff_t>(a.pos_) - static_cast<std::ptrdiff_t>(i));
      if (a.silent_slots_[at]) continue;
      a.rows_a_[rows] = a.spectrum(i);
      a.rows_b_[rows] = a.slot(at);
      // Both responses use a's slot pointers. Only the partition spectra differ.
      b.rows_a_[rows] = b.spectrum(i);
      ++rows;
    }
    if (rows != 0) {
      mac_rows2_avx2(a.acc_.data(), b.acc_.data(), a.rows_a_.data(), b.rows_a_.data(),
                     a.rows_b_.data(), rows, BINS);
      a.acc_used_ = b.acc_used_ = true;
    }
    a.pos_ = (a.pos_ + 1) % a.n_;
    b.pos_ = a.pos_;
    for (auto [c, out] : {std::pair{&a, out_a}, std::pair{&b, out_b}}) {
      if (c->acc_used_) {
        c->finish_block(out.data());
      } else {
        zero(out.data(), BLOCK);
      }
    }
  }
  // a's late stage runs first, so its transform for this cycle, once taken, can be lent to b's.
  if (a.late_) a.late_->run(input.data(), out_a.data(), BLOCK, true);
  if (b.late_) b.late_->run(input.data(), out_b.data(), BLOCK, true, a.late_.get());
}

// Partition done_ + 2 meets slot pos_ - 1 - done_, the block taken in done_ + 1 boundaries ago,
// because pos_ already points past the latest block. target counts these partitions, up to n_ - 2.
void Convolver::spread_until(std::size_t target) {
  while (done_ < target) {
    add(done_ + 2,
        mod_n(static_cast<std::ptrdiff_t>(pos_) - 1 - static_cast<std::ptrdiff_t>(done_)));
    ++done_;
  }
}

void Convolver::process_chunk(std::span<const float> input, std::span<float> output) {
  const std::size_t len = std::min(input.size(), output.size());
  VERRA_ASSERT(input.size() <= BLOCK && output.size() >= input.size());
  avx2_ = verra::use_avx2();
  const float* in = input.data();
  float* out = output.data();
  const bool input_zero = all_zero(in, len);
  // Partitions 0 (direct form) and 1 (taken at the boundary) are not spread. With n_ = 10, the
  // other 8 are.
  const std::size_t spread = n_ > 2 ? n_ - 2 : 0;

  if (tail_ == 0 && zero_run_ >= BLOCK && current_silent_ && input_zero) {
    // Quiet fast path: nothing rings and nothing comes in.
    zero(out, len);
    // pending_ is zeroed where the skipped input would have gone, so it matches the zero input.
    for (std::size_t g = 0, at = read_at_; g < len; ++g, at = (at + 1) % BLOCK) pending_[at] = 0.0f;
    write_at_ = (write_at_ + len) % BLOCK;
    read_at_ = (read_at_ + len) % BLOCK;
  } else {
    for (std::size_t g = 0; g < len; ++g) {
      const float x = in[g];
      // After the mirrored write, write_at_ moves past the newest sample, so h below starts at the
      // oldest of the last 1024.
      history_[write_at_] = x;
      history_[write_at_ + BLOCK] = x;
      write_at_ = (write_at_ + 1) % BLOCK;
      // Counts exact zeros in a row, up to BLOCK. At BLOCK the whole direct-form window is zero
      // and the dot product is skipped.
      zero_run_ = x == 0.0f ? std::min(zero_run_ + 1, BLOCK) : 0;
      float direct = 0.0f;
      if (zero_run_ < BLOCK) {
        const float* h = history_.data() + write_at_;
        direct =
            avx2_ ? dot1024_avx2(h, head_taps_.data()) : dot1024_portable(h, head_taps_.data());
      }
      // current_ holds this block's output beyond the first partition, computed at the previous
      // boundary.
      out[g] = direct + current_[read_at_];
      pending_[read_at_] = x;
      if (++read_at_ < BLOCK) continue;

      // Block boundary.
      read_at_ = 0;
      // Finishes any partitions the spread has not yet reached before the block's result is
      // inverted.
      if (tail_ != 0) spread_until(spread);
      const bool silent = all_zero(pending_.data(), BLOCK);
      bool quiet = false;
      if (!silent) {
        tail_ = n_ + 1;
      } else if (tail_ == 0) {
        zero(current_.data(), BLOCK);
        current_silent_ = true;
        quiet = true;
      } else {
        --tail_;
      }
      if (!quiet) {
        // pending_ now holds the full block just played in, and its spectrum goes into slot pos_.
        take_in(pending_.data(), silent);
        // Partition 1 with the block just taken in. Together with the partitions spread over the
        // last block, acc_ now holds everything the next block needs beyond the direct-form taps.
        if (n_ >= 2) add(1, pos_);
        pos_ = (pos_ + 1) % n_;
        // current_ plays out over the next 1024 frames.
        if (acc_used_) {
          finish_block(current_.data());
          current_silent_ = false;
        } else {
          zero(current_.data(), BLOCK);
          current_silent_ = true;
        }
      }
      // Cleared in every case, so the next block's spread starts from zero. done_ restarts with
      // it.
      clear_acc();
      done_ = 0;
    }
    // Spread work follows the play position: with 8 partitions to spread and read_at_ = 512, 8 *
    // 512 / 1024 = 4 must be done.
    if (tail_ != 0) spread_until(spread * read_at_ / BLOCK);
  }

  if (late_) {
    // A settled late stage fed zeros only needs its clock kept in step.
    if (input_zero && late_->settled()) {
      late_->keep_time(len);
    } else {
      late_->run(in, out, len, avx2_);
    }
  }
}

bool Convolver::busy() const {
  // A countdown still running, or a non-zero sample among the last 1024 inputs, can still produce
  // output.
  if (tail_ != 0 || zero_run_ < BLOCK) return true;
  // current_ is also checked by value, since a block flagged non-silent may have come out all
  // zero.
  if (!current_silent_ && !all_zero(current_.data(), BLOCK)) return true;
  return late_ && late_->busy();
}

void Convolver::rest() {
  // Clears input history, slots and output but keeps pos_, write_at_ and read_at_, so block
  // boundaries stay where they were.
  std::fill(silent_slots_.begin(), silent_slots_.end(), 1);
  prev_silent_ = true;
  zero(saved_.data(), BLOCK);
  tail_ = 0;
  zero(history_.data(), 2 * BLOCK);
  // Marks the direct-form window as all zero, so the dot product is skipped until input arrives.
  zero_run_ = BLOCK;
  zero(pending_.data(), BLOCK);
  zero(current_.data(), BLOCK);
  current_silent_ = true;
  clear_acc();
  if (late_) late_->rest();
}

std::uint64_t Convolver::transforms() const {
  return transforms_ + (late_ ? late_->transforms() : 0);
}

}  // namespace fretverra_core::stream::conv
