// One time step of the string modes in the felt-hammer simulation: each mode advanced exactly
// over the step under a force held constant during it.
#pragma once

#include <span>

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

}  // namespace ivorykit::hammer::strike
