// A compiled circuit block: the linear part of a netlist as a discrete-time state-space model
// (trapezoidal rule) plus its nonlinear devices seen through their ports, stepped sample by sample
// by a damped Newton iteration on the port voltages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "amp/circuit/device.h"
#include "amp/circuit/linalg.h"
#include "amp/circuit/netlist.h"
#include "amp/circuit/settings.h"
#include "base/result.h"

namespace tubeverra::circuit {

// The phases of one time step, in their order. A circuit of several blocks finishes a phase on
// every block before it starts the next.
enum class Phase {
  Guess,     // the product p and a first guess of the port voltages
  Evaluate,  // the devices (or the residual) at the guess
  Solve,     // the Newton solve
  Finish,    // outputs, kept products and the next state
};
inline constexpr std::array<Phase, 4> PHASES = {Phase::Guess, Phase::Evaluate, Phase::Solve,
                                                Phase::Finish};

struct Block {
  // The solve a block takes each sample, named after the port count of its fixed-size path:
  // the general path, one rectifier port, one triode (two ports), two triodes (four ports).
  enum SmallSolve : std::size_t {
    SOLVE_GENERAL = 0,
    SOLVE_RECTIFIER = 1,
    SOLVE_TRIODE = 2,
    SOLVE_TWO_TRIODES = 4,
  };

  std::optional<std::pair<double, double>> pending_residual;  // (worst, sum of squares)
  std::vector<double> port_from_state, port_from_input, port_from_current;
  std::vector<double> state_from_state, state_from_input, state_from_current;
  std::vector<double> out_from_state, out_from_input, out_from_current;
  DeviceList devices;
  std::vector<double> predict_rows;  // P x pred_stride
  std::vector<double> output_rows;   // O x row_stride
  std::vector<double> state_rows;    // S x row_stride
  std::vector<double> z;             // states, inputs, port currents, zeros
  std::vector<double> v, v_prev, y, p, p_prev, p_target, jac, dev_jac, neg_residual, step, x_next;
  std::vector<double> state_scale, state_sign, lu;
  std::vector<std::size_t> pivots;
  std::vector<double> v_hist;
  std::vector<double> i_start;  // port currents at the start of the sample (for a failed solve)
  Cfg cfg;
  std::size_t n_states = 0, n_inputs = 0, n_ports = 0, n_outputs = 0;
  std::size_t pred_stride = 0, row_stride = 0;
  SmallSolve small = SOLVE_GENERAL;
  std::uint64_t updates = 0, failed_solves = 0, device_evals = 0, fallbacks = 0, continuations = 0,
                linear_advances = 0, jacobian_solves = 0;
  bool factor_valid = false;
  // Whether TUBEVERRA_TRACE and TUBEVERRA_DEBUG were set when the block was compiled: the
  // Newton trace of large blocks and the dump of the first failed solves, on standard error.
  bool trace = false, debug = false;

  // The block for time step dt, started at the DC operating point for the input values (one per
  // netlist input).
  static verra::Result<Block> compile(const Netlist& netlist, double dt,
                                      const std::vector<double>& inputs);
  // The matrices and vectors without an operating point; with dc set, the circuit's DC model.
  static verra::Result<Block> compile_with(const Netlist& netlist, double dt, bool dc);

  // On a DC block: the operating point for the input values (ramped up in 20 Newton solves), then
  // the outputs, which are all node voltages and source currents.
  void search_operating_point(const std::vector<double>& inputs);

  // ----- stepping -----
  // One solver phase of one sample on the block's own path.
  void phase(Phase k);
  // The phase on the fixed-size path (one rectifier, one or two triodes) or the general path.
  void phase_fixed(Phase k);
  void phase_general(Phase k);
  // One whole time step of a block used on its own.
  void step_once();
  // Writes the input slots (one value per input).
  void set_inputs(const std::vector<double>& values);

  void compute_p();
  void step_outputs();
  // Device currents into z and their derivatives into dev_jac at the present v.
  void eval_devices();
  // (worst |F|, sum of F^2) of F = p + K i - v, with -F stored in neg_residual.
  std::pair<double, double> residual();
  bool newton(std::size_t max_updates);
  bool newton_from(double worst, double sum, std::size_t max_updates);
  bool jacobian_solve();
  // The damped Newton update: step = dv scaled so that no grid moves more than grid_step and no
  // other port more than step_max, grids cut at grid_limit above max(v, 0); returns the damping.
  double limit_step(const double* dv);
  void gen_guess();
  void small_guess();
  void small_solve();
  void solve_general_cold();
  void solve_fallback();
  // Phase 3: p_prev, outputs and the next state; n is the number of p entries kept.
  void finish(std::size_t n);

  double* currents() { return z.data() + n_states + n_inputs; }

 private:
  // The fixed-size path with its port count P (1: a rectifier, 2 or 4: triodes) a constant.
  template <std::size_t P>
  void fixed_phase(Phase k);
  template <std::size_t P>
  void fixed_guess();
  template <std::size_t P>
  void fixed_devices();
  template <std::size_t P>
  void fixed_solve();
  void advance_currents(const double* s);
  // Port voltages for the new sample: by the kept factors, or extrapolated from history.
  void predict(bool by_factors, std::vector<double>& history);
  bool solve_is_finite() const;
};

// G[a][a] += g, G[b][b] += g, G[a][b] -= g, G[b][a] -= g, ground skipped.
void stamp_g(linalg::Mat& g_matrix, Node a, Node b, double g);
// A rows x stride zero-filled matrix whose row r is row r of each part side by side.
std::vector<double> side_by_side(std::size_t rows, const std::vector<const linalg::Mat*>& parts,
                                 std::size_t stride);

}  // namespace tubeverra::circuit
