// The Newton step's linear system J dv = -F with J = K G - I, G the block-diagonal device
// Jacobian: fixed-size solvers for 1 to 12 ports that keep their LU factors, and the kept factors'
// application.
#pragma once

#include <cstddef>

#include "amp/circuit/device.h"

namespace tubeverra::circuit {

constexpr std::size_t kMaxFixedPorts = 12;

// Assembles J for n ports (row-major into j, n*n values) from K (n*n) and the device Jacobian rows
// (3 slots a port).
void assemble_jacobian(std::size_t n, const double* k, const double* dev_jac,
                       const DeviceList& devs, double* j);

// Solves J x = rhs for a block of exactly n ports (1..12) in fixed-size storage: true with the
// solution in rhs and the factors in lu (n*n) and perm (n); false for a singular (or NaN) system,
// with rhs, lu and perm untouched.
bool jac_solve(std::size_t n, const double* k, const double* dev_jac, const DeviceList& devs,
               double* rhs, double* lu, std::size_t* perm);

// The same for the fixed-size blocks: n = 2 or 4 ports of one or two triodes, or the one port of
// a rectifier (same results as jac_solve with those devices).
bool jac_solve_triodes(std::size_t n, const double* k, const double* dev_jac, double* rhs,
                       double* lu, std::size_t* perm);
bool jac_solve_rectifier(const double* k, const double* dev_jac, double* rhs, double* lu,
                         std::size_t* perm);

// The partial-pivoting solver of an assembled n x n matrix (overwritten), same contract.
bool jac_solve_pivoting(std::size_t n, double* a, double* rhs, double* lu, std::size_t* perm);

// x = J^-1 b with kept factors of an n-port solve; inlined where n is a constant.
[[gnu::always_inline]] inline void lu_apply_body(std::size_t n, const double* f,
                                                 const std::size_t* perm, const double* b,
                                                 double* out) {
  // Forward by columns: once y[c] is known every later row subtracts its term, so each row still
  // subtracts in the order c = 0, 1, ... while the rows' chains run side by side.
  // Unrolled where n is a constant, so that y and x stay in registers.
  double y[kMaxFixedPorts], x[kMaxFixedPorts];
#pragma GCC unroll 12
  for (std::size_t r = 0; r < n; ++r) y[r] = b[perm[r]];
#pragma GCC unroll 12
  for (std::size_t c = 0; c < n; ++c) {
#pragma GCC unroll 12
    for (std::size_t r = c + 1; r < n; ++r) y[r] -= f[r * n + c] * y[c];
  }
#pragma GCC unroll 12
  for (std::size_t r = n; r-- > 0;) {
    double acc = y[r];
#pragma GCC unroll 12
    for (std::size_t c = r + 1; c < n; ++c) acc -= f[r * n + c] * x[c];
    x[r] = acc * f[r * n + r];
  }
#pragma GCC unroll 12
  for (std::size_t r = 0; r < n; ++r) out[r] = x[r];
}

// x = J^-1 b with kept factors (n from 1 to 12); b is read through perm.
void lu_apply_dyn(std::size_t n, const double* factors, const std::size_t* perm, const double* b,
                  double* out);

}  // namespace tubeverra::circuit
