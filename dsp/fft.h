// Unnormalised FFTs over FFTW3. Plans are made once per size and kind (FFTW_ESTIMATE, under one
// process-wide lock) and executed with FFTW's new-array calls, so any buffers of the right size
// may be passed. Power-of-two sizes are found without a lock once planned: call fft_prepare for
// the sizes an engine uses while playing when it is built, so the sound thread never plans.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace verra::dsp {

using cf32 = std::complex<float>;
using cf64 = std::complex<double>;

// The families of transforms a caller plans ahead of use.
enum FftKinds : unsigned {
  FFT_REAL_F32 = 1,     // fft_r2c and fft_c2r on floats
  FFT_REAL_F64 = 2,     // fft_r2c and fft_c2r on doubles
  FFT_COMPLEX_F32 = 4,  // fft_c2c on floats, both directions
  FFT_COMPLEX_F64 = 8,  // fft_c2c on doubles, both directions
  FFT_ALL = 15,
  FFT_ALIGNED_IN_PLACE = 16,  // complex transforms only in place on 64-byte aligned buffers
};

// Plans the transforms of size n of the given families ahead of use, for aligned and unaligned
// buffers (and in place for the complex ones; with FFT_ALIGNED_IN_PLACE only in place on aligned
// buffers). Planning is the costly part of a first use: an engine prepares only what it runs.
void fft_prepare(std::size_t n, unsigned kinds = FFT_ALL);

// Real transforms are out-of-place. Forward: n real inputs, n/2+1 complex outputs.
void fft_r2c(std::size_t n, const float* in, cf32* out);
void fft_r2c(std::size_t n, const double* in, cf64* out);
// Inverse real transforms: n/2+1 complex inputs (overwritten), n real outputs.
void fft_c2r(std::size_t n, cf32* in, float* out);
void fft_c2r(std::size_t n, cf64* in, double* out);
// Complex transforms; inverse uses e^{+i...}. In-place (in == out) is allowed.
void fft_c2c(std::size_t n, const cf32* in, cf32* out, bool inverse);
void fft_c2c(std::size_t n, const cf64* in, cf64* out, bool inverse);

// How many plans have been made so far (tests check that playing plans nothing).
std::size_t fft_plans_made();

// 64-byte aligned storage for transform buffers (fastest FFTW paths).
template <typename T>
struct AlignedAllocator {
  using value_type = T;
  AlignedAllocator() = default;
  template <typename U>
  AlignedAllocator(const AlignedAllocator<U>&) {}
  T* allocate(std::size_t n) {
    std::size_t bytes = (n * sizeof(T) + 63) / 64 * 64;
    void* p = std::aligned_alloc(64, bytes == 0 ? 64 : bytes);
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) { std::free(p); }
  template <typename U>
  bool operator==(const AlignedAllocator<U>&) const {
    return true;
  }
};
template <typename T>
using AlignedVec = std::vector<T, AlignedAllocator<T>>;

}  // namespace verra::dsp
