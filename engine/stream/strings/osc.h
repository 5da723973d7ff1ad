// The oscillator record of a voice and its per-tick complex step, shared by the voice and the
// kernels that work on its oscillators.
#pragma once

namespace fretverra_core::stream::strings {

// One damped phasor; its output is `im`.
struct Osc {
  double freq;   // base frequency in Hz, before pitch modulation
  double decay;  // amplitude decay rate in 1/s
  double re;     // phasor, real part
  double im;     // phasor, imaginary part (the output)
  double w;      // step angle (rad/sample) for which sin_w and cos_w hold; NaN at first
  double sin_w;
  double cos_w;
  double log_gain;  // per-sample log gain for which gain holds; NaN at first
  double gain;
};

// Per oscillator, the complex step of the current tick: (g·cos ω, g·sin ω).
struct Coef {
  double a;
  double b;
};

}  // namespace fretverra_core::stream::strings
