// One time step of the string modes in the felt-hammer simulation: each mode advanced exactly
// over the step under a force held constant during it.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace ivorykit::hammer::strike {

// One string resonance for a fixed step length Δt.
struct StrikeMode {
  double decay;  // e^(−σ·Δt), the per-step amplitude factor
  double cos_;   // cos(ωd·Δt)
  double sin_;   // sin(ωd·Δt)
  double omega;  // ωd, damped angular frequency, rad/s
  double sigma;  // σ, decay rate, 1/s

  static StrikeMode of(double omega, double sigma, double dt);
};

// Advances displacements x and velocities u of the modes by one step under force F on mass m,
// weighted per mode by w. Handles as many modes as the shortest of the four lists.
void modes_step_portable(std::span<const StrikeMode> modes, std::span<const double> w, double F,
                         double m, std::span<double> x, std::span<double> u);
// The same arithmetic four modes at a time (AVX2, no FMA); identical bits. Only call where the
// processor has AVX2.
void modes_step_avx2(std::span<const StrikeMode> modes, std::span<const double> w, double F,
                     double m, std::span<double> x, std::span<double> u);
// The AVX2 form when verra::use_avx2(), else the portable one.
void modes_step(std::span<const StrikeMode> modes, std::span<const double> w, double F, double m,
                std::span<double> x, std::span<double> u);

// The modes of one simulation held field by field, with what stays the same from step to step
// worked out once: 1/ωd and the static displacement per unit force. `modes_advance` steps them
// as `modes_step` does and also returns the string's displacement at the hammer, `hammer_sum`
// over the new displacements: the same bits as `modes_step` followed by that sum.
struct ModeLanes {
  std::vector<double> decay, cos_, sin_, omega, sigma;
  std::vector<double> inv_omega;  // 1/ωd
  std::vector<double> gain;       // w/m/(ωd² + σ²): the static displacement per unit force
  std::vector<double> w;          // mode weights
  std::vector<double> x, u;       // displacements and velocities

  // Takes the modes and weights (as many as the shorter list), the modal mass m, and sets every
  // displacement and velocity to 0.
  void assign(std::span<const StrikeMode> modes, std::span<const double> weights, double m);
  std::size_t size() const { return x.size(); }
  // `hammer_sum` over the current displacements.
  double at_hammer() const;
};

// Σ x·w over the shorter list in the lanes' order: four running sums, mode i into sum i mod 4,
// over the whole groups of four; then (s0 + s1) + (s2 + s3), and the modes left over added in
// mode order.
double hammer_sum(std::span<const double> x, std::span<const double> w);

double modes_advance_portable(ModeLanes& lanes, double F);
// Four modes at a time (AVX2, no FMA); identical bits. Only call where the processor has AVX2.
double modes_advance_avx2(ModeLanes& lanes, double F);
// The AVX2 form when verra::use_avx2(), else the portable one.
double modes_advance(ModeLanes& lanes, double F);

}  // namespace ivorykit::hammer::strike
