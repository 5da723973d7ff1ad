/*
 * Caches FFTW plans by size, transform kind and buffer variant, and executes them on the caller's
 * arrays. Each transform call works out the variant from the buffers' alignment and aliasing, then
 * plan() finds the slot through plans_for: a fixed array indexed by log2 for power-of-two sizes, a
 * mutex-guarded map for others. A slot is filled once, under g_planner, by make_plan, which plans
 * against scratch buffers it frees straight away; plans are never destroyed. fft_prepare fills
 * slots ahead of time, and g_made counts every plan made.
 */
#include "dsp/fft.h"

#include <fftw3.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace verra::dsp {
namespace {

// The order matters: fft_prepare treats every kind from C2C_F_FWD on as complex, and FAMILY is
// indexed by this enum.
enum Kind { R2C_F, C2R_F, R2C_D, C2R_D, C2C_F_FWD, C2C_F_INV, C2C_D_FWD, C2C_D_INV, KINDS };

// Plans for one size: [kind][variant], variant = unaligned (1) + in-place (2).
struct Plans {
  // Null until planned; atomic so that filled slots can be read without the lock.
  std::array<std::array<std::atomic<void*>, 4>, KINDS> p{};
};

std::mutex g_planner;  // FFTW's planner is not thread-safe
std::atomic<std::size_t> g_made{0};
// Sizes 2^0 through 2^31; each Plans never moves, so its slots can be read lock-free.
std::array<Plans, 32> g_pow2;          // by log2(n); read without a lock once set
// std::map keeps references valid across inserts, so a Plans& can be used after the lock is
// released.
std::map<std::size_t, Plans> g_other;  // other sizes; node addresses stay put

// 64-byte alignment: the low six address bits are zero.
bool aligned(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 63) == 0; }

void* make_plan(std::size_t n, Kind kind, int variant) {
  bool unaligned = (variant & 1) != 0;
  bool in_place = (variant & 2) != 0;
  int N = static_cast<int>(n);
  // FFTW_ESTIMATE plans without running trial transforms; FFTW_UNALIGNED lets a plan be executed
  // on arrays without the planning buffers' alignment.
  unsigned flags = FFTW_ESTIMATE | (unaligned ? FFTW_UNALIGNED : 0u);
  void* plan = nullptr;
  bool f = kind == R2C_F || kind == C2R_F || kind == C2C_F_FWD || kind == C2C_F_INV;
  // n+2 complex elements cover both n complex values and the n/2+1 of a real transform's spectrum.
  std::size_t bytes = (n + 2) * (f ? sizeof(fftwf_complex) : sizeof(fftw_complex));
  void* a = f ? fftwf_malloc(bytes) : fftw_malloc(bytes);
  void* b = in_place ? a : (f ? fftwf_malloc(bytes) : fftw_malloc(bytes));
  switch (kind) {
    case R2C_F: plan = fftwf_plan_dft_r2c_1d(N, (float*)a, (fftwf_complex*)b, flags); break;
    case C2R_F: plan = fftwf_plan_dft_c2r_1d(N, (fftwf_complex*)a, (float*)b, flags); break;
    case R2C_D: plan = fftw_plan_dft_r2c_1d(N, (double*)a, (fftw_complex*)b, flags); break;
    case C2R_D: plan = fftw_plan_dft_c2r_1d(N, (fftw_complex*)a, (double*)b, flags); break;
    case C2C_F_FWD:
      plan = fftwf_plan_dft_1d(N, (fftwf_complex*)a, (fftwf_complex*)b, FFTW_FORWARD, flags);
      break;
    case C2C_F_INV:
      plan = fftwf_plan_dft_1d(N, (fftwf_complex*)a, (fftwf_complex*)b, FFTW_BACKWARD, flags);
      break;
    case C2C_D_FWD:
      plan = fftw_plan_dft_1d(N, (fftw_complex*)a, (fftw_complex*)b, FFTW_FORWARD, flags);
      break;
    case C2C_D_INV:
      plan = fftw_plan_dft_1d(N, (fftw_complex*)a, (fftw_complex*)b, FFTW_BACKWARD, flags);
      break;
    default: break;
  }
  // Only the planning arrays are freed; the plans are later executed with the caller's arrays.
  if (f) {
    fftwf_free(a);
    if (!in_place) fftwf_free(b);
  } else {
    fftw_free(a);
    if (!in_place) fftw_free(b);
  }
  // No plan is fatal: the process stops with a message rather than returning.
  if (!plan) {
    std::fprintf(stderr, "internal error: no FFT plan for size %zu\n", n);
    std::abort();
  }
  g_made.fetch_add(1);
  return plan;
}

Plans& plans_for(std::size_t n) {
  // n & (n-1) clears the lowest set bit, so zero means one bit: n = 1024 gives g_pow2[10]; n = 0
  // and 1000 use the map.
  if (n != 0 && (n & (n - 1)) == 0) return g_pow2[static_cast<std::size_t>(__builtin_ctzll(n))];
  std::lock_guard<std::mutex> lock(g_planner);
  // operator[] creates an entry with all slots null the first time a size is seen.
  return g_other[n];
}

// The acquire load pairs with the release store, so a non-null slot holds a finished plan; the
// second check under the lock keeps two threads that both missed from making two plans.
void* plan(std::size_t n, Kind kind, int variant) {
  std::atomic<void*>& slot = plans_for(n).p[kind][static_cast<std::size_t>(variant)];
  void* p = slot.load(std::memory_order_acquire);
  if (p) return p;
  std::lock_guard<std::mutex> lock(g_planner);
  p = slot.load(std::memory_order_relaxed);
  if (!p) {
    p = make_plan(n, kind, variant);
    slot.store(p, std::memory_order_release);
  }
  return p;
}

// Bit 0 when either buffer is not 64-byte aligned, bit 1 when in place: aligned out-of-place gives
// 0, unaligned in-place gives 3.
int variant(const void* a, const void* b) {
  return (!aligned(a) || !aligned(b) ? 1 : 0) + (a == b ? 2 : 0);
}

// The family each kind belongs to.
constexpr std::array<unsigned, KINDS> FAMILY{FFT_REAL_F32,    FFT_REAL_F32,    FFT_REAL_F64,
                                             FFT_REAL_F64,    FFT_COMPLEX_F32, FFT_COMPLEX_F32,
                                             FFT_COMPLEX_F64, FFT_COMPLEX_F64};

}  // namespace

void fft_prepare(std::size_t n, unsigned kinds) {
  for (int k = 0; k < KINDS; ++k) {
    if ((FAMILY[static_cast<std::size_t>(k)] & kinds) == 0) continue;
    const bool complex_kind = k >= C2C_F_FWD;
    if (complex_kind && (kinds & FFT_ALIGNED_IN_PLACE) != 0) {
      plan(n, static_cast<Kind>(k), 2);
      continue;
    }
    // Real kinds get only variants 0 and 1 (out of place); e.g. fft_prepare(1024, FFT_REAL_F32)
    // makes four plans.
    for (int v = 0; v < (complex_kind ? 4 : 2); ++v) plan(n, static_cast<Kind>(k), v);
  }
}

void fft_r2c(std::size_t n, const float* in, cf32* out) {
  auto p = static_cast<fftwf_plan>(plan(n, R2C_F, variant(in, out)));
  // The const_cast only fits FFTW's non-const signature.
  fftwf_execute_dft_r2c(p, const_cast<float*>(in), reinterpret_cast<fftwf_complex*>(out));
}
void fft_r2c(std::size_t n, const double* in, cf64* out) {
  auto p = static_cast<fftw_plan>(plan(n, R2C_D, variant(in, out)));
  fftw_execute_dft_r2c(p, const_cast<double*>(in), reinterpret_cast<fftw_complex*>(out));
}
void fft_c2r(std::size_t n, cf32* in, float* out) {
  auto p = static_cast<fftwf_plan>(plan(n, C2R_F, variant(in, out)));
  fftwf_execute_dft_c2r(p, reinterpret_cast<fftwf_complex*>(in), out);
}
void fft_c2r(std::size_t n, cf64* in, double* out) {
  auto p = static_cast<fftw_plan>(plan(n, C2R_D, variant(in, out)));
  fftw_execute_dft_c2r(p, reinterpret_cast<fftw_complex*>(in), out);
}
void fft_c2c(std::size_t n, const cf32* in, cf32* out, bool inverse) {
  auto p = static_cast<fftwf_plan>(plan(n, inverse ? C2C_F_INV : C2C_F_FWD, variant(in, out)));
  fftwf_execute_dft(p, reinterpret_cast<fftwf_complex*>(const_cast<cf32*>(in)),
                    reinterpret_cast<fftwf_complex*>(out));
}
void fft_c2c(std::size_t n, const cf64* in, cf64* out, bool inverse) {
  auto p = static_cast<fftw_plan>(plan(n, inverse ? C2C_D_INV : C2C_D_FWD, variant(in, out)));
  fftw_execute_dft(p, reinterpret_cast<fftw_complex*>(const_cast<cf64*>(in)),
                   reinterpret_cast<fftw_complex*>(out));
}

std::size_t fft_plans_made() { return g_made.load(); }

}  // namespace verra::dsp

// FFTW keeps the internal tables of the cached plans for the life of the process, behind
// pointers LeakSanitizer cannot follow; sanitizer builds read this list of expected leaks.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name LeakSanitizer looks for.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfftw3.so\nleak:libfftw3f.so\n";
}
