/*
 * Tests check the dense row-major matrix Mat. The inverse must give the identity from both sides,
 * pivot past a zero diagonal, and refuse singular, all-zero and NaN matrices while accepting the
 * empty 0x0 one. Products and transposes must keep their shapes when one dimension is empty.
 */
#include "amp/circuit/linalg.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/random.h"

namespace tubeverra::linalg {
namespace {

Mat random_matrix(std::size_t r, std::size_t c, verra::SplitMix64& rng) {
  Mat m(r, c);
  for (double& x : m.data) x = rng.uniform() * 2 - 1;
  return m;
}

TEST(Mat, InverseTimesMatrixIsTheIdentity) {
  verra::SplitMix64 rng(3);
  for (std::size_t n : {1u, 2u, 3u, 5u, 12u, 30u}) {
    Mat a = random_matrix(n, n, rng);
    // Adding 3 to the diagonal of entries drawn from [-1, 1) keeps the inverse well away from
    // singular.
    for (std::size_t i = 0; i < n; ++i) a.at(i, i) += 3.0;  // well conditioned
    const auto inv = a.inverse();
    ASSERT_TRUE(inv.has_value());
    const Mat p = Mat::mul(a, *inv), q = Mat::mul(*inv, a);
    const Mat e = Mat::eye(n);
    for (std::size_t k = 0; k < n * n; ++k) {
      EXPECT_NEAR(p.data[k], e.data[k], 1e-13);
      EXPECT_NEAR(q.data[k], e.data[k], 1e-13);
    }
  }
}

TEST(Mat, PivotingHandlesAZeroDiagonal) {
  Mat a(2, 2);
  a.data = {0, 2, 4, 0};
  const auto inv = a.inverse();
  ASSERT_TRUE(inv.has_value());
  // [[0, 2], [4, 0]] has a zero at (0, 0), so the rows must be exchanged; its inverse is [[0,
  // 1/4], [1/2, 0]].
  EXPECT_EQ(inv->data, (std::vector<double>{0, 0.25, 0.5, 0}));
}

TEST(Mat, SingularMatricesHaveNoInverse) {
  Mat a(3, 3);
  a.data = {1, 2, 3, 2, 4, 6, 0, 1, 1};  // two proportional rows
  EXPECT_FALSE(a.inverse().has_value());
  Mat z(2, 2);
  EXPECT_FALSE(z.inverse().has_value());
  Mat k(2, 2);
  k.data = {4, 4, 4, 4};  // two equal windings coupled by 1
  EXPECT_FALSE(k.inverse().has_value());
  Mat n = Mat::eye(2);
  n.at(1, 1) = std::nan("");
  EXPECT_FALSE(n.inverse().has_value());
  // A 0x0 matrix counts as invertible.
  EXPECT_TRUE(Mat(0, 0).inverse().has_value());
}

TEST(Mat, ProductAndTranspose) {
  Mat a(2, 3), b(3, 2);
  a.data = {1, 0, 2, 0, 3, 0};
  b.data = {1, 2, 3, 4, 5, 6};
  const Mat p = Mat::mul(a, b);
  EXPECT_EQ(p.rows, 2u);
  EXPECT_EQ(p.cols, 2u);
  // Row-major: row 0 is 1*1 + 2*5 = 11 and 1*2 + 2*6 = 14; row 1 is 3*3 = 9 and 3*4 = 12.
  EXPECT_EQ(p.data, (std::vector<double>{11, 14, 9, 12}));
  const Mat t = a.transpose();
  EXPECT_EQ(t.rows, 3u);
  EXPECT_EQ(t.data, (std::vector<double>{1, 0, 0, 3, 2, 0}));
  EXPECT_EQ(t.transpose(), a);

  // Empty sides (a block without states or without outputs): the product has the right shape,
  // and no element of an empty matrix is touched (UBSan watches the row pointers).
  const Mat none = Mat::mul(a, Mat(3, 0));
  EXPECT_EQ(none.rows, 2u);
  EXPECT_EQ(none.cols, 0u);
  EXPECT_TRUE(none.data.empty());
  const Mat zeros = Mat::mul(Mat(2, 0), Mat(0, 3));
  // With an inner dimension of zero, every entry is an empty sum, so the 2x3 result is all zeros.
  EXPECT_EQ(zeros.data, std::vector<double>(6, 0.0));
}

}  // namespace
}  // namespace tubeverra::linalg
