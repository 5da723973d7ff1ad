/*
 * Formats a ReverbSpec as one line of debug text.
 */
#include "dsp/reverb_spec.h"

#include "base/numfmt.h"

namespace fretverra_core::dsp {

std::string ReverbSpec::debug_text() const {
  using verra::fmt_debug;
  // The five doubles go through fmt_debug; the character prints as a plain integer.
  return "ReverbSpec { amount: " + fmt_debug(amount) + ", decay: " + fmt_debug(decay) +
         ", size: " + fmt_debug(size) + ", predelay: " + fmt_debug(predelay) +
         ", brightness: " + fmt_debug(brightness) + ", character: " + std::to_string(character) +
         " }";
}

}  // namespace fretverra_core::dsp
