// The amplifier's netlist writer: the chosen voice and the parameters as three circuit texts,
// the preamp, the power stage (phase inverter, output tubes, output transformer, speaker and
// feedback) and the power supply.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "amp/cab/cab.h"
#include "amp/param_getter.h"
#include "amp/voices/voices.h"

namespace tubeverra::voices {

// The link resistance between the preamp and the power circuit, ohms.
inline constexpr double LINK_R = 100000.0;

// The writer's environment switches, read afresh for every build.
struct WriterSwitches {
  double pirs = 1.0;            // TUBEVERRA_PIRS: the inverter's series input resistor
  bool powsplit = false;        // TUBEVERRA_POWSPLIT: cuts at the output grids and feedback
  bool dummy = false;           // TUBEVERRA_DUMMY: a resistor in place of the speaker
  std::optional<double> spkrd;  // TUBEVERRA_SPKRD: an extra speaker resistor, times Z / 8
  bool nonfb = false;           // TUBEVERRA_NONFB: no negative feedback

  static WriterSwitches from_env();
};

// The three link lines of one side: the node's resistor of r ohms to ground, the current input
// "link" into it, and the node's voltage as the output "link".
std::string link_lines(std::string_view node, double r);

// The voice's preamp text with its input resistor filled in (10meg when amp_input > 0.5, else
// 1meg), without the link lines.
std::string preamp_body(const Voice& voice, double amp_input);

// The power text without its link lines.
std::string power_body(const Voice& voice, const cab::Cabinet& cab, const WriterSwitches& sw);

struct Texts {
  Voice voice;
  std::string preamp_body, power_body;  // without link lines (the rest state rescales these)
  std::string preamp, power, supply;    // as compiled
};

// The three texts for the parameters (amp_voice, amp_input, amp_sag) and the cabinet.
Texts write_texts(const ParamGetter& get, const cab::Cabinet& cab, const WriterSwitches& sw);

}  // namespace tubeverra::voices
