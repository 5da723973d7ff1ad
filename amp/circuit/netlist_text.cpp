/*
 * Splits netlist text into lines, strips comments, trims and cuts fields, treating as white space
 * the ASCII space, the controls 9 to 13, and a fixed set of two- and three-byte UTF-8 sequences.
 * space_at measures such a character at a byte position. space_before looks back up to three bytes
 * so that trim can strip from the end. All results other than join_fields are views into the input
 * text.
 */
#include "amp/circuit/netlist_text.h"

namespace tubeverra::circuit {

namespace {
// Length in bytes of the white-space character starting at s[i], 0 when there is none.
std::size_t space_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  // left counts the bytes still available, so the multi-byte tests never read past the end.
  const std::size_t left = s.size() - i;
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && left >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (left >= 3) {
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
    if (c == 0xE2 && b(1) == 0x80 &&
        (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF) && b(2) >= 0x80)
      return 3;
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  }
  return 0;
}
// Length of the white-space character ending just before s[end], 0 when there is none.
std::size_t space_before(std::string_view s, std::size_t end) {
  // A length matches only if a space character starts len bytes back and spans exactly len bytes,
  // so it ends right at end.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    if (space_at(s, end - len) == len) return len;
  }
  return 0;
}
}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // When no newline is left, the rest is the last line; a trailing '\n' sets next to the text
    // size, so no empty line follows it.
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Dropping one '\r' makes CRLF text split the same way as LF text.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  return lines;
}

std::string_view trim(std::string_view s) {
  std::size_t a = 0;
  while (a < s.size()) {
    const std::size_t n = space_at(s, a);
    if (n == 0) break;
    a += n;
  }
  std::size_t e = s.size();
  while (e > a) {
    const std::size_t n = space_before(s, e);
    if (n == 0) break;
    e -= n;
  }
  return s.substr(a, e - a);
}

std::string_view clean_line(std::string_view line) {
  // The cut is taken anywhere in the line, even inside a field: "R1 a b 1k ; note" becomes "R1 a b
  // 1k".
  const std::size_t cut = line.find_first_of(";#");
  if (cut != std::string_view::npos) line = line.substr(0, cut);
  return trim(line);
}

std::vector<std::string_view> split_fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of white space are skipped and each field runs to the next space character, so fields
    // are never empty and blank text gives no fields.
    const std::size_t n = space_at(s, i);
    if (n > 0) {
      i += n;
      continue;
    }
    const std::size_t start = i;
    while (i < s.size() && space_at(s, i) == 0) ++i;
    out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::string join_fields(const std::vector<std::string_view>& fields, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < fields.size(); ++i) {
    // One blank goes between fields whatever separated them before, so "a   b" rejoins as "a b".
    if (i > from) out += ' ';
    out += fields[i];
  }
  return out;
}

}  // namespace tubeverra::circuit
