// The exclusive output's device layer over ALSA: the default card's hw: device taken for this
// program alone, the stream's format chosen from what the card takes, and the card's mixer as
// the endpoint volume.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/player/exclusive.h"
#include "app/player/output.h"
#include "base/result.h"

namespace fretverra::wasapi {

// A card as the exclusive output opens it: its PCM device, its mixer device (empty: none) and
// its name.
struct Card {
  std::string pcm;
  std::string mixer;
  std::string name;
};

// The default (first) card's "hw:N,0"; none: "no audio output device".
verra::Result<Card> default_device();

// A system error as a message quotes it: "Device or resource busy (16)".
std::string system_error(int err);

// The sentence for a failed call on `name` with the negative error code `err`.
std::string open_error(const std::string& name, uint32_t rate, int err);

// Opens `card` for this program alone at `rate`: the finest format it takes, the smallest
// period and two periods a buffer.
verra::Result<Stream> open(const Card& card, uint32_t rate);

// The exclusive rate of `card`: the first of the mix rate, 48000, 44100 and 96000 at which it
// takes a stereo format.
verra::Result<double> rate(const Card& card, double mix_rate);

// The reader of the mixer's volume element ("Master", else "PCM", else the first with a
// playback volume); none when there is no such element.
std::unique_ptr<VolumeReader> volume_reader(const std::string& mixer);

// The device layer over the card that `card` names when the output opens.
Device alsa_device(std::function<verra::Result<Card>()> card);

// The player's exclusive output on the default card; `mix_rate` gives the rate the desktop's
// sound server plays at (tried first).
player::DeviceOutput exclusive_output(std::function<verra::Result<double>()> mix_rate);

}  // namespace fretverra::wasapi
