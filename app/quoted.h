// Text shown in double quotes with the escapes of a string literal, for messages that must show
// exactly what was typed: \" \\ \n \r \t \0, and \u{..} for other control characters.
#pragma once

#include <string>
#include <string_view>

namespace fretverra {

std::string quoted(std::string_view text);

}  // namespace fretverra
