// The touch curve: how the velocity a MIDI keyboard sends becomes the velocity the instrument
// plays, and the one-line text a touch is kept in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace fretverra::touch {

enum class Shape { Linear, Light, Heavy, Fixed, Custom };

// Every shape with the name it shows and writes (in lower case in the text form), in order.
inline constexpr std::array<std::pair<Shape, std::string_view>, 5> SHAPES{{
    {Shape::Linear, "Linear"},
    {Shape::Light, "Light"},
    {Shape::Heavy, "Heavy"},
    {Shape::Fixed, "Fixed"},
    {Shape::Custom, "Custom"},
}};

std::string_view shape_name(Shape shape);

struct Touch {
  // The drawn curve's heights at the inputs 1/8, 2/8 ... 8/8, each 0..1.
  std::array<double, 8> points{0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0};
  double amount = 0.5;         // how far Light and Heavy bend, 0..1
  std::uint8_t softest = 1;    // the softest velocity the keyboard sends, 1..127
  std::uint8_t loudest = 127;  // the loudest, and what the top of the curve gives, 1..127
  Shape shape = Shape::Linear;
  bool all = false;  // shapes every note, not only the keyboard's own

  // The curve at v (clamped to 0..1); the result lies in 0..1.
  double curve(double v) const;

  // The curve at 1/8, 2/8 ... 8/8: the points a Custom curve needs to look like this one.
  std::array<double, 8> as_drawn() const;

  // A played note-on velocity (1..127) to the velocity handed on (1..127); 0 stays 0.
  std::uint8_t map_velocity(std::uint8_t velocity) const;

  // "linear 0.500 1 127 0.1250 ... 1.0000" and " all" at the end when `all` is set.
  std::string text() const;

  // The touch a text holds, or nothing when it is not a valid touch.
  static std::optional<Touch> from_text(std::string_view text);

  bool operator==(const Touch&) const = default;
};

}  // namespace fretverra::touch
