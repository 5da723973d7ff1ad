// The state the host keeps in its project: the sound text, read whole from the host's stream
// and checked before anything of the running instrument is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fretverra_vst {

// The label of the host's state in error texts.
inline constexpr std::string_view STATE_LABEL = "sound kept by the host";

// A sound text is a few kilobytes: a stream past this is no state of ours.
inline constexpr std::size_t STATE_LIMIT = std::size_t(16) << 20;

// Reads into the buffer at most the count of bytes asked for; gives the count read, 0 or less
// at the end of the stream or when it failed.
using StateRead = std::function<std::int32_t(char* buffer, std::int32_t count)>;

// The whole stream as a sound text: read 4096 bytes at a time until the stream gives no more;
// none when it passes STATE_LIMIT, is not UTF-8 or is no preset layers text.
std::optional<std::string> read_state(const StateRead& read);

}  // namespace fretverra_vst
