// The shared output's stream builder over RtAudio: through a running JACK server first, else the
// desktop's sound server (PulseAudio or PipeWire), else ALSA's default device.
#pragma once

#include <cstdint>
#include <string>

#include "app/player/output.h"
#include "app/player/shared_out.h"
#include "base/result.h"

namespace fretverra::shared_out {

// Which of RtAudio's hosts to use; Auto takes the first that is there.
enum class Host : uint8_t { Auto, Jack, Pulse, Alsa };

// The stage of an RtAudio error, which decides its text.
enum class Stage : uint8_t { Config, Build, Play, Running };
// The text of an RtAudio error of `kind` (its error type) at `stage`.
std::string library_text(Stage stage, int kind, const std::string& text);

// The rate of the host's default output device.
verra::Result<double> rate(Host host = Host::Auto);

// The stream builder at `rate`.
Builder rtaudio_builder(double rate, Host host = Host::Auto);

// The player's shared output over RtAudio.
player::DeviceOutput shared_output(Host host = Host::Auto);

}  // namespace fretverra::shared_out
