// A dense row-major matrix of 64-bit floats.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace tubeverra::linalg {

struct Mat {
  std::vector<double> data;  // rows * cols entries, row-major
  std::size_t rows = 0;
  std::size_t cols = 0;

  Mat() = default;
  // A zero matrix.
  Mat(std::size_t r, std::size_t c) : data(r * c, 0.0), rows(r), cols(c) {}

  double& at(std::size_t r, std::size_t c) { return data[r * cols + c]; }
  double at(std::size_t r, std::size_t c) const { return data[r * cols + c]; }

  static Mat eye(std::size_t n);
  Mat transpose() const;
  // a * b; a.cols must equal b.rows (a broken invariant otherwise). Zero entries of a are skipped.
  static Mat mul(const Mat& a, const Mat& b);
  // Gauss-Jordan inverse with partial pivoting; nothing when a pivot is below 1e-300 (or NaN).
  // The matrix must be square.
  std::optional<Mat> inverse() const;

  friend bool operator==(const Mat&, const Mat&) = default;
};

// Solves a x = b for a row-major n x n matrix (n >= 13; overwritten) in place in b: an
// elimination without row exchanges first (n <= 16), then partial pivoting. False when singular
// (a pivot below 1e-300, or NaN); a and b then hold no defined content.
bool solve_dense(double* a, double* b, std::size_t n);
// Gaussian elimination with partial pivoting, in place, keeping no factors.
bool solve_pivoting(double* a, double* b, std::size_t n);

}  // namespace tubeverra::linalg
