// Counts heap allocations made by threads marked real-time (the sound thread's rule: no
// allocation in steady state). The test programs replace the global operator new.
#pragma once

#include <cstdint>

namespace verra::testing {

// Marks the calling thread real-time while it lives; allocations() counts what it allocated.
class RealtimeScope {
 public:
  RealtimeScope();
  ~RealtimeScope();
  RealtimeScope(const RealtimeScope&) = delete;
  RealtimeScope& operator=(const RealtimeScope&) = delete;
  uint64_t allocations() const;

 private:
  uint64_t start_;
  bool was_marked_;
};

}  // namespace verra::testing
