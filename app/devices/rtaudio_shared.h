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

// Why a default configuration cannot be opened for the player at `rate`: a sample format other
// than 32-bit float (`format` its short name, as I16), or a rate that is not `rate` exactly;
// empty when it can.
std::string config_refusal(const std::string& name, unsigned int device_rate, bool float32,
                           const std::string& format, double rate);

// The text of a failed stream build on device `name`: a device that another program holds
// gives "{name}: in use by another program in exclusive mode".
std::string build_failure(const std::string& name, int kind, const std::string& text);

// The rate of the host's default output device.
verra::Result<double> rate(Host host = Host::Auto);

// The stream builder at `rate`.
Builder rtaudio_builder(double rate, Host host = Host::Auto);

// The player's shared output over RtAudio.
player::DeviceOutput shared_output(Host host = Host::Auto);

}  // namespace fretverra::shared_out
