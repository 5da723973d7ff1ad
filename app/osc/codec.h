// OSC 1.0 wire layer: received datagrams (messages and nested bundles) into decoded messages,
// and outgoing messages into bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fretverra::osc {

// One argument. `Other` keeps the place of a kind the program reads no value from.
struct Arg {
  enum class Kind : uint8_t { Int, Float, Str, Other };
  Kind kind = Kind::Other;
  int32_t i = 0;
  float f = 0.0f;
  std::string s;

  static Arg Int(int32_t v) { return Arg{Kind::Int, v, 0.0f, {}}; }
  static Arg Float(float v) { return Arg{Kind::Float, 0, v, {}}; }
  static Arg Str(std::string v) { return Arg{Kind::Str, 0, 0.0f, std::move(v)}; }
  static Arg Other() { return Arg{}; }

  bool is_int() const { return kind == Kind::Int; }
  bool is_float() const { return kind == Kind::Float; }
  bool is_str() const { return kind == Kind::Str; }
  // An Int, or a Float that is a finite number.
  bool is_number() const;

  friend bool operator==(const Arg&, const Arg&) = default;
};

struct Message {
  // NTP time tag from the enclosing bundles; absent when the message came alone or only in
  // bundles timed "at once".
  std::optional<uint64_t> time;
  std::string address;  // begins with "/"
  std::vector<Arg> args;

  friend bool operator==(const Message&, const Message&) = default;
};

// Bundles are followed to this depth (0 at the top); deeper ones are ignored whole.
inline constexpr std::size_t MAX_BUNDLE_DEPTH = 7;

// Decodes one packet or bundle element, appending its messages to `out` in packet order.
// `time` is the time inherited from the enclosing bundle. What cannot be decoded is left out.
void element(std::span<const uint8_t> bytes, std::optional<uint64_t> time,
             std::vector<Message>& out, std::size_t depth = 0);

// The bytes of one message. `Other` arguments are left out.
std::vector<uint8_t> encode(std::string_view address, std::span<const Arg> args);

}  // namespace fretverra::osc
