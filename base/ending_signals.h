// Signals that end the process, caught for a last word (a terminal put back, temporary files
// removed) and then passed on: each signal goes back to its earlier course, its earlier handler
// or its default action, and is raised again, delivered once the running handler returns.
#pragma once

#include <array>
#include <csignal>
#include <cstddef>

namespace verra {

template <std::size_t N>
class EndingSignals {
 public:
  constexpr explicit EndingSignals(std::array<int, N> signals) : signals_(signals) {}

  // Installs `handler` for each signal, keeping each one's earlier action; the handler runs once
  // (the signal's action is reset as it starts), and a signal the process ignores stays ignored.
  void install(void (*handler)(int)) {
    for (std::size_t i = 0; i < N; ++i) {
      struct sigaction sa {};
      sa.sa_handler = handler;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESETHAND;
      (void)::sigaction(signals_[i], nullptr, &before_[i]);
      if (before_[i].sa_handler == SIG_IGN) continue;
      (void)::sigaction(signals_[i], &sa, nullptr);
    }
  }

  // Safe in a signal handler (sigaction(2) and raise(3) only): the signal's earlier action back,
  // then the signal raised again.
  void pass_on(int sig) {
    for (std::size_t i = 0; i < N; ++i) {
      if (signals_[i] == sig) (void)::sigaction(sig, &before_[i], nullptr);
    }
    (void)::raise(sig);
  }

 private:
  std::array<int, N> signals_;
  std::array<struct sigaction, N> before_{};
};

}  // namespace verra
