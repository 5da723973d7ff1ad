// The rest state: the coarse copy of the three circuits and the flat state vectors moved
// between it and the amplifier.
#include "amp/circuit/rest.h"

#include <algorithm>
#include <utility>

#include "amp/circuit/rest_math.h"
#include "base/result.h"

namespace tubeverra::rest {

std::size_t flat_len(const split::Circuit& pre, const split::Circuit& power,
                     const circuit::Block& supply) {
  // The flat layout is supply states, then preamp, then power circuit; get3, set3, step_factors
  // and the Coarse constructor all rely on this same order.
  return supply.n_states + pre.state_len() + power.state_len();
}

void get3(const split::Circuit& pre, const split::Circuit& power, const circuit::Block& supply,
          std::span<double> dst) {
  const std::size_t ns = supply.n_states, np = pre.state_len();
  // dst may be longer than the state; only its leading part is written.
  VERRA_ASSERT(dst.size() >= ns + np + power.state_len());
  std::copy_n(supply.z.begin(), ns, dst.begin());
  pre.state_into(dst.subspan(ns, np));
  power.state_into(dst.subspan(ns + np, power.state_len()));
}

void set3(split::Circuit& pre, split::Circuit& power, circuit::Block& supply,
          std::span<const double> src) {
  const std::size_t ns = supply.n_states, np = pre.state_len();
  VERRA_ASSERT(src.size() >= ns + np + power.state_len());
  // Reverses get3 on the same layout, reading only the leading part of src.
  std::copy_n(src.begin(), ns, supply.z.begin());
  pre.state_set(src.subspan(ns, np));
  power.state_set(src.subspan(ns + np, power.state_len()));
}

Coarse::Coarse(std::size_t c, split::Circuit pre_in, split::Circuit power_in,
               circuit::Block supply_in, double r_pre, double r_power, double r_supply)
    : supply(std::move(supply_in)), pre(std::move(pre_in)), power(std::move(power_in)), ratio(c) {
  // The body reads the members, since the constructor arguments have been moved from.
  const std::size_t ns = supply.n_states, np = pre.state_len(), nw = power.state_len();
  const std::size_t n = ns + np + nw;
  // Entries start as sigma 0 and scale 1, and each circuit then fills its own slice.
  sigma.assign(n, 0.0);
  scale.assign(n, 1.0);
  std::copy_n(supply.state_sign.begin(), ns, sigma.begin());
  std::copy_n(supply.state_scale.begin(), ns, scale.begin());
  pre.state_sigma_into(std::span<double>(sigma).subspan(ns, np));
  pre.state_scale_into(std::span<double>(scale).subspan(ns, np));
  power.state_sigma_into(std::span<double>(sigma).subspan(ns + np, nw));
  power.state_scale_into(std::span<double>(scale).subspan(ns + np, nw));
  to_coarse.assign(n, 1.0);
  to_fine.assign(n, 1.0);
  // Each entry's factor uses its own circuit's step ratio, chosen by the entry's position in the
  // flat layout.
  step_factors(sigma, ns, np, r_supply, r_pre, r_power, to_coarse, to_fine);
  // The working vectors are sized to the flat state and zeroed, so later element-wise calls see
  // matching lengths.
  before.assign(n, 0.0);
  after.assign(n, 0.0);
  mid.assign(n, 0.0);
  last_mid.assign(n, 0.0);
}

}  // namespace tubeverra::rest
