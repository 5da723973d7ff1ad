// The desktop services the hosted application is built with; the editor provides them.
#pragma once

#include <memory>

#include "app/core/desktop.h"

namespace fretverra_vst::view {

// The desktop services of the hosted application: the clipboard is the editor's own CLIPBOARD
// selection while an editor is open; files open with the desktop's programs.
std::shared_ptr<fretverra::desktop::Desktop> hosted_desktop();

}  // namespace fretverra_vst::view
