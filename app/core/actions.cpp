// Actions: each one carried out at once on the window's thread.
#include "app/core/action.h"
#include "app/core/app.h"

namespace fretverra::live {

void App::run_action(Action action) {
  if (mode == player::OutputMode::Host && host_barred(action.kind)) {
    return;
  }
}

}  // namespace fretverra::live
