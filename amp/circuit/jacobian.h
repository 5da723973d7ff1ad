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

// The partial-pivoting solver of an assembled n x n matrix (overwritten), same contract.
bool jac_solve_pivoting(std::size_t n, double* a, double* rhs, double* lu, std::size_t* perm);

// x = J^-1 b with kept factors (n from 1 to 12); b is read through perm.
void lu_apply_dyn(std::size_t n, const double* factors, const std::size_t* perm, const double* b,
                  double* out);

}  // namespace tubeverra::circuit
