// Preloaded into a program under test: opening an unnamed temporary file (O_TMPFILE) fails as it
// does on file systems without them (vfat, many network file systems); every other open passes.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

using Open = int (*)(const char*, int, ...);
using OpenAt = int (*)(int, const char*, int, ...);

// O_TMPFILE carries the O_DIRECTORY bit, so the whole mask must match; a plain O_DIRECTORY open
// passes.
bool refused(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

mode_t mode_of(int flags, va_list args) {
  // The mode argument is read only when O_CREAT or O_TMPFILE asks for one, as the caller passes it
  // only then; otherwise 0 is forwarded.
  return (flags & O_CREAT) != 0 || refused(flags) ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
}

template <typename F>
F next_of(const char* name) {
  // RTLD_NEXT finds the next definition after this library, the C library's, so passed calls do
  // not loop back here.
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

int refuse() {
  // The error a file system without unnamed temporary files gives.
  errno = EOPNOTSUPP;
  return -1;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  if (refused(flags)) return refuse();
  // Looked up once, on the first call that passes through.
  static const auto next = next_of<Open>("open");
  return next(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  if (refused(flags)) return refuse();
  static const auto next = next_of<Open>("open64");
  return next(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  if (refused(flags)) return refuse();
  static const auto next = next_of<OpenAt>("openat");
  return next(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  if (refused(flags)) return refuse();
  static const auto next = next_of<OpenAt>("openat64");
  return next(dir, path, flags, mode);
}
}
