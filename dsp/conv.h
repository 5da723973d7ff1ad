// Uniformly partitioned overlap-save convolution of one mono signal with one fixed impulse
// response, without added latency. Responses are cut into 1024-frame partitions; a long
// response can get a late stage of 8192-frame partitions whose work is spread over its cycle.
//
// Two ways of feeding: `process` takes whole 1024-frame blocks; `process_chunk` takes pieces of
// at most 1024 frames, applies the first 1024 taps as a direct-form filter and the rest through
// the frequency domain, spreading the partition products over the block being played out.
//
// All buffers are allocated and every transform size is planned when a convolver is built; the
// processing calls never allocate, lock or plan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "dsp/fft.h"

namespace fretverra_core::stream::conv {

using verra::dsp::AlignedVec;
using verra::dsp::cf32;

// Block length: the head's partitions and block mode's block.
inline constexpr std::size_t BLOCK = 1024;
// Partition length of the late stage (its transforms are twice as long).
inline constexpr std::size_t LATE_BLOCK = 8192;
// How much of a response the head keeps when a late stage takes the rest.
inline constexpr std::size_t HEAD_FRAMES = 16384;
// The shortest response that gets a late stage.
inline constexpr std::size_t LATE_MIN = 24576;

class Late;

class Convolver {
 public:
  // A convolver with 1024-frame partitions only. An empty response acts as one silent partition.
  explicit Convolver(std::span<const float> response);
  // Up to 24575 frames: the same as the constructor. Longer: a head over the first 16384 frames
  // and a late stage over the rest, doing its large transforms at frames moved by `stagger`
  // (0..3) so convolvers running side by side take turns.
  static Convolver with_late(std::span<const float> response, std::size_t stagger);

  Convolver(Convolver&&) noexcept;
  Convolver& operator=(Convolver&&) noexcept;
  ~Convolver();

  // One block: the first 1024 output frames are overwritten with the convolution. Both spans
  // hold at least 1024 frames.
  void process(std::span<const float> input, std::span<float> output);
  // Two convolvers that have been fed the same blocks, given the next block together: the block
  // is transformed once and each partition of it read once for both responses. The same outputs
  // as a.process(input, out_a) and b.process(input, out_b), which it falls back to when the two
  // do not match.
  static void process_pair(Convolver& a, Convolver& b, std::span<const float> input,
                           std::span<float> out_a, std::span<float> out_b);
  // One piece of at most 1024 frames: min(input, output) frames are produced; the output is at
  // least as long as the input.
  void process_chunk(std::span<const float> input, std::span<float> output);

  // Whether the output may still be non-zero. Only exact zeros count as quiet.
  bool busy() const;
  // Forgets all input: the output is silent until new input arrives.
  void rest();

  // Transforms (forward and inverse, head and late stage) executed since building.
  std::uint64_t transforms() const;
  std::size_t partitions() const { return n_; }
  bool has_late() const { return late_ != nullptr; }

 private:
  cf32* slot(std::size_t i) { return slots_.data() + i * STRIDE; }
  const cf32* spectrum(std::size_t i) const { return spectra_.data() + i * STRIDE; }
  void take_in(const float* source, bool silent);
  void add(std::size_t partition, std::size_t slot_index);
  // Inverse-transforms `acc_` and writes the block's output (second half, scaled) to `out`.
  void finish_block(float* out);
  void clear_acc();
  void spread_until(std::size_t target);
  std::size_t mod_n(std::ptrdiff_t v) const;

  // Complex bins of a 2048-point transform, padded so every partition starts 64-byte aligned.
  static constexpr std::size_t BINS = BLOCK + 1;
  static constexpr std::size_t STRIDE = 1032;

  std::size_t n_ = 1;
  AlignedVec<cf32> spectra_;
  AlignedVec<cf32> slots_;
  std::vector<std::uint8_t> silent_slots_;
  std::vector<const cf32*> rows_a_, rows_b_;  // a block's partition products, in order
  std::size_t pos_ = 0;
  AlignedVec<float> saved_;
  AlignedVec<float> frame_;
  AlignedVec<cf32> acc_;
  bool acc_used_ = false;
  bool prev_silent_ = true;
  std::size_t tail_ = 0;
  AlignedVec<float> head_taps_;
  AlignedVec<float> history_;
  std::size_t write_at_ = 0;
  std::size_t zero_run_ = BLOCK;
  AlignedVec<float> pending_;
  AlignedVec<float> current_;
  std::size_t read_at_ = 0;
  std::size_t done_ = 0;
  bool current_silent_ = true;
  bool avx2_ = false;
  std::uint64_t transforms_ = 0;
  std::unique_ptr<Late> late_;
};

// acc[k] += a[k] * b[k] for k < n (complex products, no fused multiply-add). The AVX2 kernel and
// the portable one give identical results; the convolver picks one by verra::use_avx2().
void mac_avx2(cf32* acc, const cf32* a, const cf32* b, std::size_t n);
void mac_portable(cf32* acc, const cf32* a, const cf32* b, std::size_t n);
// acc[k] += a[0][k]·b[0][k], then += a[1][k]·b[1][k], ... for k < n: the same sums as one
// multiply-add per row in row order, with each bin's sum kept in a register over the rows.
void mac_rows_avx2(cf32* acc, const cf32* const* a, const cf32* const* b, std::size_t rows,
                   std::size_t n);
// The same for two responses over one input: acc_a[k] += a[r][k]·x[r][k] and
// acc_b[k] += b[r][k]·x[r][k], rows in order.
void mac_rows2_avx2(cf32* acc_a, cf32* acc_b, const cf32* const* a, const cf32* const* b,
                    const cf32* const* x, std::size_t rows, std::size_t n);
// Dot product of two 1024-float rows in one fixed summation order on both paths.
float dot1024_avx2(const float* a, const float* b);
float dot1024_portable(const float* a, const float* b);

}  // namespace fretverra_core::stream::conv

namespace ivorykit::stream::conv {
using fretverra_core::stream::conv::Convolver;
}  // namespace ivorykit::stream::conv
