// Reading the library's environment switches: the shared UTF-8 checks under the library's names.
#pragma once

#include "base/utf8.h"

namespace tubeverra {

using verra::env_present;
using verra::env_text;
using verra::valid_utf8;

}  // namespace tubeverra
