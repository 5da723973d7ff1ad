/*
 * Dense matrix helpers for Mat and two in-place solvers for row-major square systems. Mat::mul
 * accumulates whole rows of b into each output row. Mat::inverse runs Gauss-Jordan on a copy, with
 * the identity carried alongside. solve_dense first eliminates without row exchanges on saved
 * copies of a and b. It restores them and falls back to solve_pivoting when a pivot is tiny, NaN
 * or much smaller than an entry below it. Both solvers share eliminate_below and back_substitute.
 */
#include "amp/circuit/linalg.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/result.h"

namespace tubeverra::linalg {

Mat Mat::eye(std::size_t n) {
  Mat m(n, n);
  for (std::size_t i = 0; i < n; ++i) m.at(i, i) = 1.0;
  return m;
}

Mat Mat::transpose() const {
  Mat t(cols, rows);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) t.at(c, r) = at(r, c);
  }
  return t;
}

Mat Mat::mul(const Mat& a, const Mat& b) {
  VERRA_ASSERT(a.cols == b.rows);
  Mat out(a.rows, b.cols);
  for (std::size_t r = 0; r < a.rows; ++r) {
    // out starts zeroed, so adding x times row k of b for each k builds the row of the product
    // while reading b row by row.
    double* o = out.data.data() + r * out.cols;
    for (std::size_t k = 0; k < a.cols; ++k) {
      const double x = a.at(r, k);
      // A zero in a leaves b's whole row out, so an inf or NaN in that row does not reach out.
      if (x == 0.0) continue;
      const double* brow = b.data.data() + k * b.cols;
      for (std::size_t c = 0; c < b.cols; ++c) o[c] += x * brow[c];
    }
  }
  return out;
}

std::optional<Mat> Mat::inverse() const {
  VERRA_ASSERT(rows == cols);
  const std::size_t n = rows;
  Mat a = *this;
  Mat inv = eye(n);
  for (std::size_t j = 0; j < n; ++j) {
    std::size_t best = j;
    double mag = -1.0;  // NaN entries are never chosen
    for (std::size_t r = j; r < n; ++r) {
      const double m = std::fabs(a.at(r, j));
      if (m > mag) {
        mag = m;
        best = r;
      }
    }
    // Only a pivot column whose largest magnitude is below 1e-300, or whose entries are all NaN
    // (mag stays -1), gives up.
    if (mag < 1e-300) return std::nullopt;
    if (best != j) {
      for (std::size_t c = 0; c < n; ++c) {
        std::swap(a.at(j, c), a.at(best, c));
        std::swap(inv.at(j, c), inv.at(best, c));
      }
    }
    // Scaling the pivot row to a leading 1 and clearing column j in every other row, above as well
    // as below, turns a into the identity, and the same steps turn inv into the inverse.
    const double pivot = a.at(j, j);
    for (std::size_t c = 0; c < n; ++c) {
      a.at(j, c) /= pivot;
      inv.at(j, c) /= pivot;
    }
    for (std::size_t r = 0; r < n; ++r) {
      if (r == j) continue;
      const double f = a.at(r, j);
      if (f == 0.0) continue;
      for (std::size_t c = 0; c < n; ++c) {
        a.at(r, c) -= f * a.at(j, c);
        inv.at(r, c) -= f * inv.at(j, c);
      }
    }
  }
  return inv;
}

namespace {
// Solves the upper triangle of a from the last row up, overwriting b with x; the strictly lower
// part of a is never read.
void back_substitute(const double* a, double* b, std::size_t n) {
  for (std::size_t k = n; k-- > 0;) {
    double acc = b[k];
    for (std::size_t j = k + 1; j < n; ++j) acc -= a[k * n + j] * b[j];
    b[k] = acc / a[k * n + k];
  }
}

void eliminate_below(double* a, double* b, std::size_t n, std::size_t k) {
  // The reciprocal is taken once per column; columns left of k are already zero in the rows below,
  // so each row update starts at column k.
  const double s = 1.0 / a[k * n + k];
  for (std::size_t r = k + 1; r < n; ++r) {
    const double l = a[r * n + k] * s;
    if (l == 0.0) continue;
    for (std::size_t j = k; j < n; ++j) a[r * n + j] -= l * a[k * n + j];
    b[r] -= l * b[k];
  }
}
}  // namespace

bool solve_pivoting(double* a, double* b, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t t = k;
    // best starts at the diagonal and only a strictly larger entry replaces it, so on ties row k
    // stays put.
    double best = std::fabs(a[k * n + k]);
    for (std::size_t r = k + 1; r < n; ++r) {
      const double m = std::fabs(a[r * n + k]);
      if (m > best) {
        best = m;
        t = r;
      }
    }
    if (!(best >= 1e-300)) return false;  // singular, or a NaN pivot
    if (t != k) {
      for (std::size_t c = 0; c < n; ++c) std::swap(a[k * n + c], a[t * n + c]);
      std::swap(b[k], b[t]);
    }
    eliminate_below(a, b, n, k);
  }
  back_substitute(a, b, n);
  return true;
}

// Above 16 the stack buffers below would not fit, so large systems go straight to pivoting.
bool solve_dense(double* a, double* b, std::size_t n) {
  if (n > 16) return solve_pivoting(a, b, n);
  double a0[16 * 16], b0[16];
  std::copy(a, a + n * n, a0);
  std::copy(b, b + n, b0);
  for (std::size_t k = 0; k < n; ++k) {
    const double piv = std::fabs(a[k * n + k]);
    double c = piv;
    for (std::size_t r = k; r < n; ++r) {
      const double m = std::fabs(a[r * n + k]);
      if (m > c) c = m;
    }
    // Falls back when the diagonal is below 1e-300 or NaN, or when some entry below it is over
    // 1000 times larger: a pivot of 1e-4 under an entry of 0.2 gives 2e-4 > 1e-4. The copies are
    // restored because elimination has already changed a and b.
    if (!(piv >= 1e-300) || 0.001 * c > piv) {
      std::copy(a0, a0 + n * n, a);
      std::copy(b0, b0 + n, b);
      return solve_pivoting(a, b, n);
    }
    eliminate_below(a, b, n, k);
  }
  back_substitute(a, b, n);
  return true;
}

}  // namespace tubeverra::linalg
