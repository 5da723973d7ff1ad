/*
 * Dense matrix helpers stored row by row: identity, transpose, product, and inverse by
 * Gauss-Jordan elimination with partial pivoting, which answers nothing for a matrix it finds
 * singular.
 */
#include "amp/linalg.h"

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
    double* o = &out.data[r * out.cols];
    for (std::size_t k = 0; k < a.cols; ++k) {
      const double x = a.at(r, k);
      // A zero entry of a contributes nothing, so its row of b is skipped.
      if (x == 0.0) continue;
      const double* brow = &b.data[k * b.cols];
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
    // There is no usable pivot when the largest magnitude left in the column is below 1e-300, or
    // when every entry is NaN so that mag stays -1.
    if (mag < 1e-300) return std::nullopt;
    // Swapping the same rows in inv keeps it equal to the row operations applied so far to the
    // identity.
    if (best != j) {
      for (std::size_t c = 0; c < n; ++c) {
        std::swap(a.at(j, c), a.at(best, c));
        std::swap(inv.at(j, c), inv.at(best, c));
      }
    }
    const double pivot = a.at(j, j);
    for (std::size_t c = 0; c < n; ++c) {
      a.at(j, c) /= pivot;
      inv.at(j, c) /= pivot;
    }
    // Clearing the column above the pivot as well as below it leaves a as the identity after the
    // last column, so inv needs no back-substitution.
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

}  // namespace tubeverra::linalg
