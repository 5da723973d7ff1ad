// Errors as values: a Result holds either a value or a plain sentence for the user.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <source_location>  // IWYU pragma: keep
#include <string>
#include <utility>
#include <variant>

namespace verra {

// The error side of a Result: a sentence meant for the person using the program.
struct Error {
  std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    check();
    return std::get<0>(v_);
  }
  const T& value() const& {
    check();
    return std::get<0>(v_);
  }
  T&& value() && {
    check();
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const {
    if (ok()) fail("Result::error() called on a value");
    return std::get<1>(v_).message;
  }
  T value_or(T other) const& { return ok() ? std::get<0>(v_) : std::move(other); }

 private:
  void check() const {
    if (!ok()) fail(("Result::value() called on an error: " + std::get<1>(v_).message).c_str());
  }
  [[noreturn]] static void fail(const char* what) {
    std::fprintf(stderr, "internal error: %s\n", what);
    std::abort();
  }
  std::variant<T, Error> v_;
};

// Result of an operation that gives nothing back on success.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : error_(std::move(e.message)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  bool failed_ = false;
};

using Status = Result<void>;

// Called when the program stops on a broken invariant, before it stops: the window program
// shows the failure in a box. The message may be null.
using CrashHook = void (*)(const char* file, int line, int column, const char* message);
inline std::atomic<CrashHook> CRASH_HOOK{nullptr};

// Stops the program with a clear message: for broken internal invariants only.
[[noreturn]] inline void invariant_failed(const char* what, const char* file, int line,
                                          int column = 0) {
  std::fprintf(stderr, "internal error: %s (%s:%d)\n", what, file, line);
  if (CrashHook hook = CRASH_HOOK.load()) hook(file, line, column, what);
  std::abort();
}

}  // namespace verra

// The column of the code that expands it, where the compiler can tell; else 0.
#if defined(__cpp_lib_source_location)
#define VERRA_COLUMN() static_cast<int>(std::source_location::current().column())
#elif defined(__clang__)
#define VERRA_COLUMN() __builtin_COLUMN()
#else
#define VERRA_COLUMN() 0
#endif

#define VERRA_ASSERT(cond)                                                                   \
  ((cond) ? (void)0                                                                          \
          : ::verra::invariant_failed("assertion failed: " #cond, __FILE__, __LINE__, \
                                      VERRA_COLUMN()))
