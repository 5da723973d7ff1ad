/*
 * Implements the steps both renders share: reading a performance whole and choosing its parser by
 * the file's extension, refusing outputs that clash with the input or with each other, and small
 * measures over events and samples. read_performance runs first, and read_events takes its bytes
 * and text flag. check_outputs compares FileIdentity values built by identity, so an existing file
 * is matched by device and inode and a missing one by its normalized absolute path.
 */
#include "app/render/render_steps.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "app/osc/part_events.h"
#include "base/db.h"
#include "base/files.h"
#include "base/utf8.h"

namespace fretverra {
namespace fs = std::filesystem;
namespace {

// Folds only A to Z to lower case. The four-iterator std::equal returns false for unequal lengths,
// so ".KVEVENTS" matches ".kvevents" but ".kvevent" does not.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return low(x) == low(y);
  });
}

// What names a file for the outputs' check: its device and inode when it exists, else its
// absolute path with every existing part resolved.
struct FileIdentity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  fs::path path;

  // Two existing files match only by device and inode, so a hard link or another spelling of the
  // same path is caught. An existing file never matches a missing one, and two missing files match
  // by normalized path.
  bool same(const FileIdentity& o) const {
    if (exists && o.exists) return dev == o.dev && ino == o.ino;
    return !exists && !o.exists && path == o.path;
  }
};

FileIdentity identity(const fs::path& p) {
  FileIdentity id;
  struct stat sb {};
  // stat follows symbolic links, so a link to the input counts as the input.
  if (::stat(p.c_str(), &sb) == 0) {
    id.exists = true;
    id.dev = sb.st_dev;
    id.ino = sb.st_ino;
    return id;
  }
  std::error_code ec;
  // weakly_canonical resolves the existing leading part of the path and normalizes the rest. If it
  // fails, the lexically normalized absolute path is used instead.
  id.path = fs::weakly_canonical(p, ec);
  if (ec) id.path = fs::absolute(p, ec).lexically_normal();
  return id;
}

}  // namespace

verra::Result<Performance> read_performance(const fs::path& input) {
  Performance p;
  if (auto ec = verra::read_file(input, p.bytes)) {
    return verra::err("cannot read " + input.string() + ": " + ec.message());
  }
  // The extension includes its dot, and a name with no extension gives an empty string, so that
  // file is read as a MIDI file.
  p.event_text = ascii_iequal(input.extension().string(), ".kvevents");
  return p;
}

verra::Result<fretverra_core::midi::Parsed> read_events(const Performance& performance,
                                                        const fs::path& input,
                                                        std::optional<std::uint8_t> channel) {
  if (performance.event_text) {
    if (!verra::valid_utf8(performance.bytes)) {
      return verra::err(input.string() + " is not UTF-8 text");
    }
    auto parsed = osc::parse_events(performance.bytes, channel);
    if (!parsed) return verra::err(input.string() + ": " + parsed.error());
    return parsed;
  }
  // The span covers the string's own storage, seen as unsigned bytes.
  const auto* data = reinterpret_cast<const std::uint8_t*>(performance.bytes.data());
  return fretverra_core::midi::parse({data, performance.bytes.size()}, channel);
}

verra::Status check_outputs(const fs::path& input, std::span<const fs::path> outputs) {
  const FileIdentity in = identity(input);
  // seen[i] lines up with outputs[i] because every accepted output is pushed in order. That lets
  // the message name the earlier path that the new output duplicates.
  std::vector<FileIdentity> seen;
  for (const fs::path& out : outputs) {
    const FileIdentity id = identity(out);
    if (id.same(in)) return verra::err("cannot write " + out.string() + ": it is the input file");
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (id.same(seen[i])) {
        return verra::err("cannot write " + out.string() + ": " + outputs[i].string() +
                          " is written by this render too");
      }
    }
    seen.push_back(id);
  }
  return {};
}

std::uint64_t count_notes(std::span<const fretverra_core::midi::Event> events) {
  return static_cast<std::uint64_t>(
      std::count_if(events.begin(), events.end(), [](const fretverra_core::midi::Event& e) {
        // Only note-on tags are counted; note-offs and all other events are not.
        return e.kind.tag() == fretverra_core::midi::Tag::NoteOn;
      }));
}

float largest_magnitude(std::span<const float> left, std::span<const float> right) {
  float peak = 0.0f;
  // fmax returns the other argument when one is NaN, so NaN samples are skipped instead of
  // spreading into the peak.
  for (float x : left) peak = std::fmax(peak, std::fabs(x));
  for (float x : right) peak = std::fmax(peak, std::fabs(x));
  return peak;
}

double peak_dbfs(std::span<const float> left, std::span<const float> right) {
  const float peak = largest_magnitude(left, right);
  // A zero peak is kept out of gain_to_db and becomes minus infinity, which the report writes as
  // null.
  return peak > 0.0f ? verra::gain_to_db(static_cast<double>(peak))
                     : -std::numeric_limits<double>::infinity();
}

double last_time(std::span<const fretverra_core::midi::Event> events) {
  // Takes the back element's time, which is the latest only when the list is in time order.
  return events.empty() ? 0.0 : events.back().time;
}

fretverra_core::stream::RenderedFloats render_offline_timed(
    fretverra_core::stream::Engine& engine, std::span<const fretverra_core::midi::Event> events,
    double rate, double tail_seconds, std::vector<fretverra_core::stream::BlockCost>* costs) {
  // The progress callback always returns true, so the render never stops early.
  return fretverra_core::stream::render_offline_floats(engine, events, rate, tail_seconds, costs,
                                                       [](double) { return true; });
}

}  // namespace fretverra
