// One audio file written whole through an atomic output.
#pragma once

#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "base/result.h"

namespace fretverra {

// Opens an output for `path`, lets `write(out)` fill it and commits it, so that the target is
// replaced only once all of it is written. An open or commit failure gives the system's reason
// alone; a failure of `write` comes back as it is, the target left as it was.
template <class Write>
verra::Status write_committed(const std::filesystem::path& path, Write write) {
  verra::AtomicOutput out;
  if (const std::error_code ec = out.open(path)) return verra::err(ec.message());
  if (auto s = write(out); !s) return s;
  if (const std::error_code ec = out.commit()) return verra::err(ec.message());
  return {};
}

}  // namespace fretverra
