#include "app/cli/term_input.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace fretverra::term {
namespace {

constexpr uint8_t ESC = 0x1B;
// A control sequence longer than this is not one a terminal sends: its bytes are dropped.
constexpr std::size_t LONGEST_SEQUENCE = 32;

Key key(Code code) { return Key{code}; }
Key character(char32_t ch) {
  Key k{Code::Char};
  k.ch = ch;
  return k;
}

// The modifiers of a key sequence's second parameter (1 + shift 1, alt 2, ctrl 4).
void modifiers(Key& k, unsigned m) {
  if (m < 2) return;
  m -= 1;
  k.shift = (m & 1) != 0;
  k.alt = (m & 2) != 0;
  k.ctrl = (m & 4) != 0;
}

// A byte below 0x80 on its own: the control keys and Ctrl+letter.
Key single(uint8_t b) {
  switch (b) {
    case 0x0D:
    case 0x0A: return key(Code::Enter);
    case 0x09: return key(Code::Tab);
    case 0x7F:
    case 0x08: return key(Code::Backspace);
    case ESC: return key(Code::Esc);
    default: break;
  }
  if (b == 0x00) {
    Key k = character(U' ');
    k.ctrl = true;
    return k;
  }
  if (b < 0x20) {
    Key k = character(static_cast<char32_t>(b < 0x1B ? 'a' + b - 1 : '\\' + b - 0x1C));
    k.ctrl = true;
    return k;
  }
  return character(b);
}

// The numbers of a parameter text "a;b;c" (empty parts as 0); none on any other byte.
std::optional<std::vector<unsigned>> numbers(std::string_view text) {
  std::vector<unsigned> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = std::min(text.find(';', at), text.size());
    unsigned v = 0;
    if (end > at) {
      const auto r = std::from_chars(text.data() + at, text.data() + end, v);
      if (r.ec != std::errc() || r.ptr != text.data() + end) return std::nullopt;
    }
    out.push_back(v);
    if (end == text.size()) return out;
    at = end + 1;
  }
}

// An SGR mouse report: "<b;x;y" and M (press, move, wheel) or m (release).
std::optional<Mouse> sgr_mouse(std::string_view params, char final) {
  auto n = numbers(params.substr(1));
  if (!n || n->size() != 3 || (*n)[1] == 0 || (*n)[2] == 0) return std::nullopt;
  const unsigned b = (*n)[0];
  Mouse m;
  m.column = static_cast<uint16_t>(std::min(65535u, (*n)[1]) - 1);
  m.row = static_cast<uint16_t>(std::min(65535u, (*n)[2]) - 1);
  m.shift = (b & 4) != 0;
  m.alt = (b & 8) != 0;
  m.ctrl = (b & 16) != 0;
  const unsigned low = b & 3;
  if (b & 64) {
    if (low > 1) return std::nullopt;  // horizontal wheels
    m.kind = low == 0 ? MouseKind::ScrollUp : MouseKind::ScrollDown;
    return m;
  }
  m.button = static_cast<Button>(low);
  if (b & 32) {
    m.kind = low == 3 ? MouseKind::Moved : MouseKind::Drag;
  } else {
    m.kind = final == 'm' ? MouseKind::Up : MouseKind::Down;
    if (low == 3) return std::nullopt;
  }
  return m;
}

// The key of a complete CSI sequence (after "ESC ["), or none for one that means no key.
std::optional<Event> csi(std::string_view params, char final) {
  if (!params.empty() && params[0] == '<' && (final == 'M' || final == 'm')) {
    if (auto m = sgr_mouse(params, final)) return *m;
    return std::nullopt;
  }
  auto n = numbers(params);
  if (!n) return std::nullopt;
  const unsigned first = (*n)[0];
  const unsigned mods = n->size() > 1 ? (*n)[1] : 0;
  std::optional<Code> code;
  switch (final) {
    case 'A': code = Code::Up; break;
    case 'B': code = Code::Down; break;
    case 'C': code = Code::Right; break;
    case 'D': code = Code::Left; break;
    case 'H': code = Code::Home; break;
    case 'F': code = Code::End; break;
    case 'Z': code = Code::BackTab; break;
    case '~':
      switch (first) {
        case 1:
        case 7: code = Code::Home; break;
        case 2: code = Code::Insert; break;
        case 3: code = Code::Delete; break;
        case 4:
        case 8: code = Code::End; break;
        case 5: code = Code::PageUp; break;
        case 6: code = Code::PageDown; break;
        default: break;
      }
      break;
    default: break;
  }
  if (!code) return std::nullopt;
  Key k = key(*code);
  modifiers(k, mods);
  if (*code == Code::BackTab) k.shift = true;
  return k;
}

// The length of a UTF-8 sequence from its lead byte; 0 for a byte that cannot lead.
std::size_t utf8_length(uint8_t b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::size_t Decoder::one(bool final, std::vector<Event>& out) {
  const std::string_view s = held_;
  const auto b0 = static_cast<uint8_t>(s[0]);
  if (b0 == ESC) {
    if (s.size() == 1) {
      if (!final) return 0;
      out.emplace_back(key(Code::Esc));
      return 1;
    }
    const auto b1 = static_cast<uint8_t>(s[1]);
    if (b1 == '[') {
      // Parameter and intermediate bytes, then a final byte in 0x40..0x7E.
      std::size_t i = 2;
      while (i < s.size() && i < LONGEST_SEQUENCE) {
        const auto c = static_cast<uint8_t>(s[i]);
        if (c >= 0x40 && c <= 0x7E) {
          if (auto e = csi(s.substr(2, i - 2), static_cast<char>(c))) out.push_back(*e);
          return i + 1;
        }
        if (c < 0x20 || c > 0x3F) return i;  // not a sequence: drop what came so far
        ++i;
      }
      if (i >= LONGEST_SEQUENCE) return i;
      if (!final) return 0;
      out.emplace_back(key(Code::Esc));  // a lone Esc, then the bytes after it
      return 1;
    }
    if (b1 == 'O') {
      if (s.size() < 3) {
        if (!final) return 0;
        out.emplace_back(key(Code::Esc));
        return 1;
      }
      switch (s[2]) {
        case 'A': out.emplace_back(key(Code::Up)); break;
        case 'B': out.emplace_back(key(Code::Down)); break;
        case 'C': out.emplace_back(key(Code::Right)); break;
        case 'D': out.emplace_back(key(Code::Left)); break;
        case 'H': out.emplace_back(key(Code::Home)); break;
        case 'F': out.emplace_back(key(Code::End)); break;
        default: break;
      }
      return 3;
    }
    if (b1 == ESC) {
      out.emplace_back(key(Code::Esc));
      return 1;
    }
    // Esc before a key: the key with Alt.
    held_.erase(0, 1);
    const std::size_t before = out.size();
    const std::size_t used = one(final, out);
    held_.insert(0, 1, static_cast<char>(ESC));
    if (used == 0) return 0;
    if (out.size() > before) {
      if (auto* k = std::get_if<Key>(&out.back())) k->alt = true;
    }
    return used + 1;
  }
  const std::size_t n = utf8_length(b0);
  if (n == 0) return 1;  // a stray continuation or invalid byte
  if (n == 1) {
    out.emplace_back(single(b0));
    return 1;
  }
  if (s.size() < n) {
    for (std::size_t i = 1; i < s.size(); ++i) {
      if ((static_cast<uint8_t>(s[i]) & 0xC0) != 0x80) return i;
    }
    return final ? 1 : 0;
  }
  char32_t cp = b0 & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    const auto c = static_cast<uint8_t>(s[i]);
    if ((c & 0xC0) != 0x80) return i;
    cp = (cp << 6) | (c & 0x3F);
  }
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  if (!overlong && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
    out.emplace_back(character(cp));
  }
  return n;
}

void Decoder::feed(std::span<const uint8_t> bytes, std::vector<Event>& out) {
  held_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  while (!held_.empty()) {
    const std::size_t used = one(false, out);
    if (used == 0) break;
    held_.erase(0, used);
  }
}

void Decoder::flush(std::vector<Event>& out) {
  while (!held_.empty()) {
    const std::size_t used = one(true, out);
    held_.erase(0, used == 0 ? held_.size() : used);
  }
}

}  // namespace fretverra::term
