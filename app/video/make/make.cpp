/*
 * Runs one song-video job from MIDI file to saved MP4. make reads and checks the song, prepares
 * the folder, clears stale work files and checks free space, then claims a name by creating its
 * .mp4.part work file exclusively. The sound is rendered, the pictures encoded into that file
 * (again in software when a hardware attempt fails), the result synced and copied with the index
 * first into .mp4.part2, and that copy renamed to a name no file holds. Once the name is claimed,
 * Unfinished guards remove both work files on every return.
 */
#include "app/video/make/make.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "app/video/draw/painter.h"
#include "app/video/make/encode.h"
#include "app/video/make/sound.h"
#include "app/video/mp4/index_first.h"
#include "app/video/song.h"
#include "base/convert.h"
#include "base/files.h"
#include "base/utf8.h"
#include "engine/render.h"

namespace fretverra::video::make {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Work files older than this (121 s) are left over from a job that did not end.
constexpr auto STALE = std::chrono::seconds(121);

// Letters by ICU's Alphabetic property, plus decimal, letter and other numbers.
bool alphanumeric(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const int8_t kind = u_charType(u);
  return kind == U_DECIMAL_DIGIT_NUMBER || kind == U_LETTER_NUMBER || kind == U_OTHER_NUMBER;
}

// The most bytes of a title kept in a file name: with the date, a number and the work files'
// endings the name stays within the 255 bytes file systems allow.
constexpr std::size_t MAX_NAME_BYTES = 200;

// Spaces become underscores, hyphens, underscores and alphanumerics stay, everything else is
// dropped: "Hello, World!" gives Hello_World. A character that would pass 200 bytes is removed
// whole and the name ends there, so no UTF-8 sequence is cut; an empty result becomes "video".
std::string safe_name(std::string_view title) {
  std::string out;
  for (char32_t c : verra::utf8_chars(title)) {
    const std::size_t before = out.size();
    if (c == U' ') {
      out.push_back('_');
    } else if (c == U'-' || c == U'_' || alphanumeric(c)) {
      verra::append_utf8(out, c);
    }
    if (out.size() > MAX_NAME_BYTES) {
      out.resize(before);
      break;
    }
  }
  return out.empty() ? "video" : out;
}

bool ends_with(const std::string& s, std::string_view end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Removes regular files named *.mp4.part or *.mp4.part2 that have not been written for a while.
void sweep(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const auto now = fs::file_time_type::clock::now();
  for (const auto& entry : it) {
    std::error_code e;
    // is_regular_file follows links, so links are skipped by a separate check.
    if (!entry.is_regular_file(e) || entry.is_symlink(e)) continue;
    const std::string name = entry.path().filename().string();
    if (!verra::valid_utf8(name) || !(ends_with(name, ".mp4.part") || ends_with(name, ".mp4.part2"))) {
      continue;
    }
    const auto written = entry.last_write_time(e);
    // Entries with unreadable times, times in the future or fewer than 121 s since writing are
    // left; every removal error is ignored.
    if (e || now < written || now - written < STALE) continue;
    fs::remove(entry.path(), e);
  }
}

bool taken(const fs::path& p) {
  struct stat st {};
  // lstat, so a dangling symbolic link still counts as a taken name.
  return ::lstat(p.c_str(), &st) == 0;
}

// A descriptor closed when it goes.
struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Moves `from` to `to` unless `to` exists; false with errno EEXIST when it does.
bool rename_new(const fs::path& from, const fs::path& to) {
  // RENAME_NOREPLACE makes the check and the move one step, so an existing file at the target is
  // never replaced.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only a missing flag or call leads to the fallback; other errors, EEXIST among them, go back to
  // the caller.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link fails on an existing name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

std::string display(const fs::path& p) { return verra::lossy_utf8(p.string()); }

}  // namespace

Date local_date() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

std::optional<uint64_t> free_space(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  return uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
}

fs::path candidate(const fs::path& folder, std::string_view title, const Date& date, uint64_t n) {
  char day[48];
  // The day is written as YYYY-MM-DD; number 1 adds no suffix and later ones add _n, so "My Song"
  // as the third gives My_Song_YYYY-MM-DD_3.mp4.
  std::snprintf(day, sizeof day, "%04d-%02d-%02d", date.year, date.month, date.day);
  std::string stem = safe_name(title) + "_" + day;
  if (n > 1) stem += "_" + std::to_string(n);
  return folder / (stem + ".mp4");
}

fs::path unused(const fs::path& folder, std::string_view title, const Date& date) {
  for (uint64_t n = 1;; ++n) {
    fs::path p = candidate(folder, title, date, n);
    if (!taken(p)) return p;
  }
}

verra::Result<Made> make(Job job, Progress& progress, const System& system) {
  const auto start = Clock::now();
  mf::Encoders& encoders = system.encoders != nullptr ? *system.encoders : mf::ffmpeg();

  std::string bytes;
  if (auto ec = verra::read_file(job.midi, bytes); ec) {
    return verra::err("The MIDI file couldn't be read (" + ec.message() + ").");
  }
  const std::span<const uint8_t> midi(reinterpret_cast<const uint8_t*>(bytes.data()),
                                      bytes.size());
  auto song = song::Song::read(midi);
  if (!song) return verra::err(song.error());
  const double tail = job.look.end_card ? 3.5 : 2.0;
  {
    // A single event at the song's end lets the engine's length check judge the song plus its
    // tail.
    const fretverra_core::midi::Event last{{}, song->seconds, 0};
    if (auto s = fretverra_core::stream::check_render_length({&last, 1}, tail); !s) {
      return verra::err(s.error());
    }
  }
  if (song->notes.empty()) {
    return verra::err("This MIDI file has no notes, so there's nothing to make a video of.");
  }
  if (job.no_encoder || !encoders.present()) return verra::err(NO_ENCODER);

  fs::path folder = job.folder;
  {
    std::error_code ec;
    fs::path abs = fs::absolute(folder, ec);
    if (!ec && !folder.empty()) folder = abs;
  }
  {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The is_directory check also catches a path that exists but is no folder, reported as
    // not_a_directory when no error code was set.
    if (ec || !fs::is_directory(folder)) {
      if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
      return verra::err("The videos folder " + display(folder) + " couldn't be made (" +
                        ec.message() + ").");
    }
  }
  sweep(folder);

  const double seconds = song->seconds;
  auto painter = draw::Painter::make(std::move(*song), job.look);
  if (!painter) return verra::err(painter.error());
  const double length = seconds + tail;

  // The estimate saturates instead of overflowing, and the 50,000,000-byte margin is added only
  // while it fits. Example: 100 s gives 245,760,000 + 50,000,000, shown as 295 MB. When the free
  // space can't be read, the check is skipped.
  uint64_t need = verra::sat_cast<uint64_t>(8'192'000.0 * length * 0.125 * 2.4);
  need = need > UINT64_MAX - 50'000'000 ? UINT64_MAX : need + 50'000'000;
  if (auto free = system.space(folder); free && *free < need) {
    return verra::err("There isn't enough free space on the drive for this video: it needs about " +
                      std::to_string(need / 1'000'000) + " MB, and " +
                      std::to_string(*free / 1'000'000) + " MB is free.");
  }

  // The first free name whose work file this job could create for itself: two jobs of one
  // title at once never share a name.
  const Date date = system.today();
  uint64_t n = 1;
  fs::path final_path;
  Fd work;
  for (;; ++n) {
    final_path = candidate(folder, job.look.title, date, n);
    // A name is skipped when its final or index-first file exists; O_EXCL then claims the
    // .mp4.part file in one step, so a job racing for the same name gets EEXIST and moves on to
    // the next number.
    if (taken(final_path) || taken(index_first_path(final_path))) continue;
    work.fd = ::open(encoded_path(final_path).c_str(),
                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (work.fd >= 0) break;
    if (errno == EEXIST) continue;
    return verra::err("The video can't be saved in " + display(folder) + " (" +
                      std::strerror(errno) + ").");
  }
  // Made after the descriptor, so on every return the work files are removed before it is closed.
  const Unfinished encoded(encoded_path(final_path));
  const Unfinished copied(index_first_path(final_path));

  auto sound = make::sound(std::move(job.engine), midi, job.touch, length, progress,
                           job.levelling);
  if (!sound) return verra::err(sound.error());

  bool software = false;
  Encoded e = encode(*painter, sound->samples, work.fd, job.hardware, progress, encoders,
                     job.fail_hardware_after);
  // Retried in software only when a hardware attempt failed for a reason other than a cancel; the
  // file is emptied and rewound so the second attempt starts from nothing, and the test failure
  // switch is not passed again.
  if (e.kind == Encoded::Kind::Failed && e.text != CANCELLED && job.hardware) {
    if (::ftruncate(work.fd, 0) != 0 || ::lseek(work.fd, 0, SEEK_SET) != 0) {
      return verra::err("The video couldn't be made: " + std::string(std::strerror(errno)) + ".");
    }
    e = encode(*painter, sound->samples, work.fd, false, progress, encoders);
    software = e.kind == Encoded::Kind::Done;
  }
  if (e.kind == Encoded::Kind::NoEncoder) return verra::err(NO_ENCODER);
  if (e.kind == Encoded::Kind::Failed) {
    if (e.text == CANCELLED) return verra::err(CANCELLED);
    return verra::err("The video couldn't be made: " + e.text + ".");
  }
  // Synced before the index-first copy is made from the encoded file.
  if (::fsync(work.fd) != 0) {
    return verra::err("The video couldn't be finished (" + std::string(std::strerror(errno)) + ").");
  }

  if (auto s = mp4::index_first(encoded.path(), copied.path()); !s) {
    return verra::err("The video couldn't be finished (" + s.error() + ").");
  }
  // Another video may have taken the name meanwhile: the next free one then.
  while (!rename_new(copied.path(), final_path)) {
    if (errno != EEXIST) {
      return verra::err("The video couldn't be saved (" + std::string(std::strerror(errno)) + ").");
    }
    final_path = candidate(folder, job.look.title, date, ++n);
  }
  progress.per_mille.store(1000);
  return Made{final_path, std::move(sound->note), length,
              std::chrono::duration<double>(Clock::now() - start).count(), software};
}

}  // namespace fretverra::video::make
