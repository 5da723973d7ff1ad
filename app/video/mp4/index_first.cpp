/*
 * Rewrites an MP4 so that its index box moov comes before its media box mdat. index_first reads
 * the top-level box headers, loads moov into memory and, when moov lies after mdat, has walk add
 * moov's size to every chunk offset in the stco and co64 tables, since every sample then lies that
 * many bytes later. It then writes a new file box by box, putting the index just before the first
 * mdat; a file already in that order is copied unchanged. Files with an edit list are refused, and
 * the destination must not already exist.
 */
#include "app/video/mp4/index_first.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace fretverra::video::mp4 {
namespace {

constexpr std::size_t COPY_BUFFER = 8192;
// moov > trak > mdia > minf > stbl is the deepest the offsets lie; anything far deeper is not
// an index this walk should follow.
constexpr int DEEPEST = 8;

verra::Error damaged_box() { return verra::err("a damaged box"); }
verra::Error damaged_index() { return verra::err("a damaged index"); }
verra::Error system_error(int e) { return verra::err(std::strerror(e)); }

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint64_t be64(const uint8_t* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }
void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
void put64(uint8_t* p, uint64_t v) {
  put32(p, uint32_t(v >> 32));
  put32(p + 4, uint32_t(v));
}

// A descriptor closed when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads exactly `n` bytes at `at`; a short file is `short_file`.
verra::Status read_at(int fd, uint64_t at, uint8_t* out, std::size_t n, verra::Error short_file) {
  while (n > 0) {
    // pread takes an off_t, so an offset past its range counts as the short file.
    if (at > uint64_t(std::numeric_limits<off_t>::max())) return short_file;
    const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(at));
    if (got < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    // Zero bytes means the file ended before n were read.
    if (got == 0) return short_file;
    out += got;
    n -= static_cast<std::size_t>(got);
    at += static_cast<uint64_t>(got);
  }
  return {};
}

// Writes through a buffer of COPY_BUFFER bytes.
class Out {
 public:
  explicit Out(int fd) : fd_(fd) {}
  // Writes only when the buffer fills; callers must call flush after the last put.
  verra::Status put(const uint8_t* p, std::size_t n) {
    while (n > 0) {
      const std::size_t room = buffer_.size() - used_;
      const std::size_t take = n < room ? n : room;
      std::memcpy(buffer_.data() + used_, p, take);
      used_ += take;
      p += take;
      n -= take;
      if (used_ == buffer_.size()) {
        if (auto s = flush(); !s) return s;
      }
    }
    return {};
  }
  verra::Status flush() {
    const uint8_t* p = buffer_.data();
    std::size_t n = used_;
    while (n > 0) {
      const ssize_t put = ::write(fd_, p, n);
      if (put < 0) {
        if (errno == EINTR) continue;
        return system_error(errno);
      }
      p += put;
      n -= static_cast<std::size_t>(put);
    }
    used_ = 0;
    return {};
  }

 private:
  int fd_;
  std::array<uint8_t, COPY_BUFFER> buffer_{};
  std::size_t used_ = 0;
};

// Copies `size` bytes of the source from `start` into the output.
verra::Status copy(int in, uint64_t start, uint64_t size, Out& out) {
  std::array<uint8_t, COPY_BUFFER> chunk{};
  while (size > 0) {
    const std::size_t n = size < chunk.size() ? static_cast<std::size_t>(size) : chunk.size();
    if (auto s = read_at(in, start, chunk.data(), n, verra::err("the video ended too soon")); !s) {
      return s;
    }
    if (auto s = out.put(chunk.data(), n); !s) return s;
    start += n;
    size -= n;
  }
  return {};
}

// Walks the children of one box whose 8-byte header starts the span, so scanning begins at offset
// 8; a child size below 8 or past the parent's end, including the 64-bit form marked by 1, counts
// as damage.
verra::Status walk(std::span<uint8_t> box, uint64_t shift, bool& edit_list, int depth) {
  if (depth > DEEPEST) return damaged_index();
  const std::size_t n = box.size();
  std::size_t i = 8;
  while (n >= 8 && i <= n - 8) {
    const uint64_t s = be32(box.data() + i);
    if (s < 8 || s > n - i) return damaged_index();
    const uint32_t type = be32(box.data() + i + 4);
    if (type == fourcc("stco") || type == fourcc("co64")) {
      if (s < 16) return damaged_index();
      // An stco or co64 has its 8-byte header, 4 bytes of version and flags, a 4-byte entry count,
      // then the offsets from byte 16.
      const uint64_t count = be32(box.data() + i + 12);
      const uint64_t entry = type == fourcc("stco") ? 4 : 8;
      // count fits 32 bits and entry is at most 8, so the product cannot overflow.
      if (count * entry > s - 16) return damaged_index();
      uint8_t* at = box.data() + i + 16;
      for (uint64_t k = 0; k < count; ++k, at += entry) {
        if (entry == 8) {
          put64(at, be64(at) + shift);  // wraps like the unsigned 64-bit sum it is
        } else {
          // Example: in a file laid out as ftyp 16, mdat 16, moov 60, the offset 24 into mdat
          // becomes 84 once the 60-byte moov sits between ftyp and mdat.
          const uint64_t sum = uint64_t(be32(at)) + shift;
          // A 32-bit table cannot hold an offset past 4 GiB − 1, so such a shift is refused
          // instead of wrapped.
          if (shift > 0xFFFFFFFFu || sum > 0xFFFFFFFFu) {
            return verra::err("the video is too large for its index");
          }
          put32(at, uint32_t(sum));
        }
      }
    } else if (type == fourcc("moov") || type == fourcc("trak") || type == fourcc("mdia") ||
               type == fourcc("minf") || type == fourcc("stbl")) {
      if (auto r = walk(box.subspan(i, static_cast<std::size_t>(s)), shift, edit_list, depth + 1);
          !r) {
        return r;
      }
    } else if (type == fourcc("edts") || type == fourcc("elst")) {
      // Only edts boxes inside the containers walked are seen here; index_first refuses the file
      // when one was found.
      edit_list = true;
    }
    i += static_cast<std::size_t>(s);
  }
  return {};
}

}  // namespace

namespace shift {

verra::Status inner(std::span<uint8_t> box, uint64_t shift, bool& edit_list) {
  return walk(box, shift, edit_list, 0);
}

}  // namespace shift

verra::Status index_first(const std::filesystem::path& source,
                          const std::filesystem::path& destination) {
  const Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return system_error(errno);
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return system_error(errno);
  if (!S_ISREG(st.st_mode)) return system_error(EINVAL);
  const auto length = static_cast<uint64_t>(st.st_size);

  std::vector<Box> boxes;
  uint64_t p = 0;
  // Box headers are read one after another from the file's start; the loop ends through the break
  // once fewer than 8 bytes remain, and those trailing bytes are not copied.
  while (length > 7) {
    std::array<uint8_t, 16> head{};
    if (auto s = read_at(in.fd, p, head.data(), 8, damaged_box()); !s) return s;
    uint64_t size = be32(head.data());
    // A size of 1 means a 64-bit size follows the type; 0 means the box runs to the end of the
    // file.
    if (size == 1) {
      if (auto s = read_at(in.fd, p + 8, head.data() + 8, 8, damaged_box()); !s) return s;
      size = be64(head.data() + 8);
    } else if (size == 0) {
      size = length - p;
    }
    if (size < 8 || size > length - p) return damaged_box();
    boxes.push_back({p, size, be32(head.data() + 4)});
    if (length - p - size < 8) break;  // fewer than 8 bytes left: not a box
    p += size;
  }

  const Box* moov = nullptr;
  const Box* mdat = nullptr;
  for (const Box& b : boxes) {
    // Only the first moov and the first mdat count.
    if (moov == nullptr && b.type == fourcc("moov")) moov = &b;
    if (mdat == nullptr && b.type == fourcc("mdat")) mdat = &b;
  }
  if (moov == nullptr) return verra::err("no index in the video");
  if (mdat == nullptr) return verra::err("no pictures in the video");

  // The index's size is bounded by the file's, which is on disk already.
  std::vector<uint8_t> index(static_cast<std::size_t>(moov->size));
  if (auto s = read_at(in.fd, moov->start, index.data(), index.size(), damaged_box()); !s) {
    return s;
  }
  // When moov already comes first nothing moves, so the shift is 0.
  const bool reorder = mdat->start < moov->start;
  bool edit_list = false;
  if (auto s = shift::inner(index, reorder ? moov->size : 0, edit_list); !s) return s;
  if (edit_list) return verra::err("the video has an edit list");

  // O_EXCL fails if the destination exists and O_NOFOLLOW if its last part is a symbolic link, so
  // no existing file is written over.
  Fd out_fd(::open(destination.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out_fd.fd < 0) return system_error(errno);
  Out out(out_fd.fd);
  for (const Box& b : boxes) {
    if (reorder && &b == moov) continue;
    if (reorder && &b == mdat) {
      // The index goes in just before the first mdat, which is what moves the media on by moov's
      // size.
      if (auto s = out.put(index.data(), index.size()); !s) return s;
    }
    if (auto s = copy(in.fd, b.start, b.size, out); !s) return s;
  }
  if (auto s = out.flush(); !s) return s;
  // Closing here rather than in Fd lets a failed close be reported; fd is cleared so Fd does not
  // close it again.
  const int closed = ::close(out_fd.fd);
  out_fd.fd = -1;
  if (closed != 0) return system_error(errno);
  return {};
}

}  // namespace fretverra::video::mp4
