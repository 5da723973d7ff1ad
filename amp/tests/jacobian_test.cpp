/*
 * Tests check the port Jacobian solver. mixed_devices fills n ports by cycling triode, pentode and
 * rectifier, recording each device's first port. Random K, three slopes per port in g, and
 * right-hand sides go through assemble_jacobian and jac_solve. Results are compared with
 * linalg::solve_pivoting, with the kept LU factors and permutation replayed by lu_apply_dyn, and
 * with jac_solve_pivoting alone. Hand-worked cases pin factors, row exchanges and tie breaking,
 * and every failed solve must leave rhs, lu and perm as they were.
 */
#include "amp/circuit/jacobian.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "amp/circuit/linalg.h"
#include "base/random.h"

namespace tubeverra::circuit {
namespace {

Dev triode() { return Dev{*tube::triode_named("12AX7")}; }
Dev pentode() { return Dev{*tube::pentode_named("EL34")}; }
Dev rectifier() { return Dev{tube::Rectifier{0.01}}; }

// n ports made of triodes, pentodes and rectifiers in a rotating mix.
DeviceList mixed_devices(std::size_t n) {
  DeviceList devs;
  std::size_t p = 0, turn = 0;
  while (p < n) {
    const std::size_t left = n - p;
    // The size checks stop a device from running past n. With a two-port triode, n = 4 gives:
    // triode at port 0; pentode refused with only 2 ports left, so a rectifier at 2; then a
    // rectifier at 3.
    Dev d = (turn % 3 == 1 && left >= 3)   ? pentode()
            : (turn % 3 == 0 && left >= 2) ? triode()
                                           : rectifier();
    const std::size_t c = d.ports();
    devs.push_back({d, p});
    p += c;
    ++turn;
  }
  return devs;
}

DeviceList rectifiers(std::size_t n) {
  DeviceList devs;
  for (std::size_t i = 0; i < n; ++i) devs.push_back({rectifier(), i});
  return devs;
}

TEST(JacobianSolve, FixedSizesEqualThePivotingSolver) {
  verra::SplitMix64 rng(5);
  for (std::size_t n = 1; n <= kMaxFixedPorts; ++n) {
    for (int trial = 0; trial < 20; ++trial) {
      const DeviceList devs = mixed_devices(n);
      // g holds three slopes per port, k entries stay within plus or minus 0.4, and the right-hand
      // sides lie in [-5, 5).
      std::vector<double> k(n * n), g(3 * n), rhs(n);
      for (double& x : k) x = (rng.uniform() * 2 - 1) * 0.4;
      for (double& x : g) x = rng.uniform() * 2 - 1;
      for (double& x : rhs) x = rng.uniform() * 10 - 5;
      std::vector<double> j(n * n);
      assemble_jacobian(n, k.data(), g.data(), devs, j.data());
      // solve_pivoting overwrites both its matrix and its vector, so it gets copies, and j and rhs
      // stay intact for the later checks.
      std::vector<double> ref = rhs, a = j;
      ASSERT_TRUE(linalg::solve_pivoting(a.data(), ref.data(), n));
      std::vector<double> x = rhs, lu(n * n), jx(n);
      std::vector<std::size_t> perm(n);
      // jac_solve solves in place in x and also fills lu and perm, which lu_apply_dyn reuses below
      // on the untouched rhs.
      ASSERT_TRUE(jac_solve(n, k.data(), g.data(), devs, x.data(), lu.data(), perm.data()));
      for (std::size_t i = 0; i < n; ++i)
        EXPECT_NEAR(x[i], ref[i], 1e-12 * (1 + std::fabs(ref[i]))) << n;
      // The kept factors solve the same system.
      lu_apply_dyn(n, lu.data(), perm.data(), rhs.data(), jx.data());
      for (std::size_t i = 0; i < n; ++i)
        EXPECT_NEAR(jx[i], ref[i], 1e-12 * (1 + std::fabs(ref[i])));
      // The pivoting fallback alone agrees too.
      std::vector<double> y = rhs, copy = j;
      ASSERT_TRUE(jac_solve_pivoting(n, copy.data(), y.data(), lu.data(), perm.data()));
      for (std::size_t i = 0; i < n; ++i)
        EXPECT_NEAR(y[i], ref[i], 1e-12 * (1 + std::fabs(ref[i])));
    }
  }
}

TEST(JacobianSolve, SingularSystemsLeaveTheOutputsUntouched) {
  for (std::size_t n = 1; n <= kMaxFixedPorts; ++n) {
    // K = I and every rectifier slope 1: J = 0.
    std::vector<double> k(n * n, 0.0), g(3 * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      k[i * n + i] = 1.0;
      g[3 * i] = 1.0;
    }
    // Values 7, 3 and 9 act as sentinels: any write into the outputs before the failure is found
    // would change them.
    std::vector<double> rhs(n, 7.0), lu(n * n, 3.0);
    std::vector<std::size_t> perm(n, 9);
    EXPECT_FALSE(
        jac_solve(n, k.data(), g.data(), rectifiers(n), rhs.data(), lu.data(), perm.data()));
    EXPECT_EQ(rhs, std::vector<double>(n, 7.0));
    EXPECT_EQ(lu, std::vector<double>(n * n, 3.0));
    EXPECT_EQ(perm, std::vector<std::size_t>(n, 9));
  }
}

TEST(JacobianSolve, ExactSmallCases) {
  // With K = I, each Jacobian entry in these cases is the slope minus K's entry. For example, row
  // (3, 1) gives 3 - 1 = 2 and 1 - 0 = 1.
  const DeviceList one_triode{{triode(), 0}};
  const std::vector<double> eye2{1, 0, 0, 1};
  {
    // Triode rows (3, 1) and (2, 4): J = [[2, 1], [2, 3]].
    const std::vector<double> g{3, 1, 0, 2, 4, 0};
    std::vector<double> rhs{3, 5}, lu(4);
    std::vector<std::size_t> perm(2);
    ASSERT_TRUE(
        jac_solve(2, eye2.data(), g.data(), one_triode, rhs.data(), lu.data(), perm.data()));
    // 2x + y = 3 and 2x + 3y = 5 give x = y = 1. The factors store reciprocal pivots on the
    // diagonal: 1/2, then L21 = 2/2 = 1 and U22 = 3 - 1 = 2, stored as 0.5.
    EXPECT_EQ(rhs, (std::vector<double>{1, 1}));
    EXPECT_EQ(lu, (std::vector<double>{0.5, 1, 1, 0.5}));
    EXPECT_EQ(perm, (std::vector<std::size_t>{0, 1}));
  }
  {
    // All four entries 1: J = [[0, 1], [1, 0]], rows exchanged.
    const std::vector<double> g{1, 1, 0, 1, 1, 0};
    std::vector<double> rhs{2, 5}, lu(4);
    std::vector<std::size_t> perm(2);
    ASSERT_TRUE(
        jac_solve(2, eye2.data(), g.data(), one_triode, rhs.data(), lu.data(), perm.data()));
    // The zero pivot forces a row exchange, so y = 2 and x = 5 come back as (5, 2) with perm (1,
    // 0).
    EXPECT_EQ(rhs, (std::vector<double>{5, 2}));
    EXPECT_EQ(lu, (std::vector<double>{1, 0, 0, 1}));
    EXPECT_EQ(perm, (std::vector<std::size_t>{1, 0}));
  }
  {
    // J = [[0.001, 1], [1, 1]]: well conditioned, but the pivot is not dominant enough.
    const std::vector<double> g{1.001, 1, 0, 1, 2, 0};
    std::vector<double> rhs{1, 2}, lu(4);
    std::vector<std::size_t> perm(2);
    ASSERT_TRUE(
        jac_solve(2, eye2.data(), g.data(), one_triode, rhs.data(), lu.data(), perm.data()));
    // The rows are exchanged even though 0.001 is nonzero. The results are checked against the
    // original two equations rather than fixed values.
    EXPECT_EQ(perm, (std::vector<std::size_t>{1, 0}));
    EXPECT_NEAR(0.001 * rhs[0] + rhs[1], 1.0, 1e-14);
    EXPECT_NEAR(rhs[0] + rhs[1], 2.0, 1e-14);
  }
  {
    // Three ports whose first column of J is (0, 2, -2): the first of the two largest rows.
    double a[9] = {0, 1, 0, 2, 0, 1, -2, 1, 1};
    double rhs[3] = {1, 2, 3}, lu[9];
    std::size_t perm[3];
    ASSERT_TRUE(jac_solve_pivoting(3, a, rhs, lu, perm));
    // Rows 1 and 2 tie in magnitude; the tie goes to the earlier row.
    EXPECT_EQ(perm[0], 1u);
  }
  // One port: J = 0, J = 1e-301 and J = NaN all fail and leave everything as it was.
  for (double kg : {1.0, 1.0 + 1e-301, std::nan("")}) {
    const std::vector<double> k{1.0}, g{kg, 0, 0};
    double rhs = 4.0, lu = 2.0;
    std::size_t perm = 5;
    EXPECT_FALSE(jac_solve(1, k.data(), g.data(), rectifiers(1), &rhs, &lu, &perm)) << kg;
    EXPECT_EQ(rhs, 4.0);
    EXPECT_EQ(lu, 2.0);
    EXPECT_EQ(perm, 5u);
  }
}

TEST(DenseSolve, LargeSystemsAgreeWithPivoting) {
  verra::SplitMix64 rng(9);
  for (std::size_t n : {13u, 16u, 17u, 24u}) {
    std::vector<double> a(n * n), b(n);
    for (double& x : a) x = (rng.uniform() * 2 - 1) * 0.2;
    // Each diagonal entry is moved by -1 on top of off-diagonal entries within plus or minus 0.2.
    for (std::size_t i = 0; i < n; ++i) a[i * n + i] -= 1.0;
    for (double& x : b) x = rng.uniform();
    // Only the 13-size case gets the zero in a[0].
    a[0] = n == 13 ? 0.0 : a[0];  // a zero pivot sends the unpivoted attempt to the fallback
    std::vector<double> a1 = a, b1 = b, a2 = a, b2 = b;
    ASSERT_TRUE(linalg::solve_dense(a1.data(), b1.data(), n));
    ASSERT_TRUE(linalg::solve_pivoting(a2.data(), b2.data(), n));
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(b1[i], b2[i], 1e-12);
    // The solution solves the system.
    for (std::size_t r = 0; r < n; ++r) {
      double acc = 0;
      for (std::size_t c = 0; c < n; ++c) acc += a[r * n + c] * b1[c];
      // The residual is taken against the untouched a and b, not the copies the solvers overwrote.
      EXPECT_NEAR(acc, b[r], 1e-12);
    }
  }
  std::vector<double> nan_matrix(13 * 13, 0.0), b(13, 1.0);
  for (std::size_t i = 0; i < 13; ++i) nan_matrix[i * 13 + i] = -1.0;
  // A single NaN on the diagonal must make solve_dense report failure rather than return numbers.
  nan_matrix[5 * 13 + 5] = std::nan("");
  EXPECT_FALSE(linalg::solve_dense(nan_matrix.data(), b.data(), 13));
}

}  // namespace
}  // namespace tubeverra::circuit
