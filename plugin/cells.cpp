/*
 * Tracks and reports sound edits: sound_changed compares the piano's told_of mark with the kept
 * one and moves it on, and report_change flips the edited value under the host lock, then calls
 * the handler outside that lock.
 */
#include "plugin/cells.h"

#include "plugin/sound_text.h"

namespace fretverra_vst {

namespace v = vst;

HostCell::~HostCell() {
  if (host.handler) host.handler->release();
}

bool sound_changed(Kept& kept) {
  const std::uint64_t mark = told_of(kept.hosted.piano());
  if (mark == kept.told) return false;
  kept.told = mark;
  return true;
}

void report_change(HostCell& cell) {
  v::IComponentHandler* handler = nullptr;
  double edited = 0.0;
  {
    std::lock_guard<std::mutex> lock(cell.lock);
    cell.host.edited = cell.host.edited < 0.5 ? 1.0 : 0.0;
    edited = cell.host.edited;
    handler = cell.host.handler;
    // The reference taken here keeps the handler alive after the lock is let go, until the release
    // at the end.
    if (handler) handler->addRef();
  }
  if (!handler) return;
  void* second = nullptr;
  if (handler->queryInterface(v::IComponentHandler2_iid.data(), &second) == v::kResultOk && second) {
    auto* h2 = static_cast<v::IComponentHandler2*>(second);
    h2->setDirty(1);
    h2->release();
  }
  handler->beginEdit(3);
  handler->performEdit(3, edited);
  handler->endEdit(3);
  handler->release();
}

}  // namespace fretverra_vst
