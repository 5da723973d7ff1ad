// The tone curves of the seed character: smooth random curves over the spectrum and over the
// keyboard that shape the measured partials' level, slow decay and aftersound.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/random.h"

namespace ivorykit::voice {

struct Term {
  double cycles, angle, weight;
  bool operator==(const Term&) const = default;
};

struct Curve {
  std::array<Term, 5> terms;

  // Fifteen draws of `g`; cycles within [lo, hi); the weights' squares sum to 2.
  static Curve make(verra::SplitMix64& g, double lo, double hi);
  // Σ weight·cos(2π·cycles·p + angle).
  double at(double p) const;
  bool operator==(const Curve&) const = default;
};

struct CurveSet {
  std::array<Curve, 5>
      curves;  // level, slow decay, aftersound (spectrum); brightness, hollowness (keys)
  double weight;
  bool operator==(const CurveSet&) const = default;
};

// A measured partial's three tone-curve sums, before `scale`.
struct Sums {
  double level, decay, after;
};

struct Voice {
  std::vector<CurveSet> sets;  // one or two
  double scale = 0.0;

  // a: seed, b: blend seed, x: blend amount.
  static Voice character(std::uint64_t a, std::uint64_t b, double x, double scale);
  // The sums for measured partial i (from 0) of frequency f at key index k.
  Sums sums(std::size_t i, double f, std::size_t k) const;

  // The keyboard curves' values at one key (brightness and hollowness of the first two sets):
  // the part of `sums` that is the same for every partial of the key.
  struct KeyPart {
    std::array<std::array<double, 2>, 2> at{};
  };
  KeyPart key_part(std::size_t k) const;
  // `sums` with the key's part worked out before: the same bits.
  Sums sums(std::size_t i, double f, std::size_t k, const KeyPart& key) const;
  bool operator==(const Voice&) const = default;
};

}  // namespace ivorykit::voice
