/*
 * Builds the render report and the load report as nlohmann ordered_json values, then prints them
 * with its own writer instead of dump. Keys therefore keep their insertion order, and floats take
 * report_number's form. write recurses through arrays and objects. When indent is above zero, each
 * element goes on a new line indented by its depth; when indent is zero, nothing goes between
 * tokens. Strings go through dump with replacement, so bytes that are not UTF-8 cannot throw.
 */
#include "app/render/report_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace fretverra {
namespace {

using Json = nlohmann::ordered_json;

// A JSON string; bytes that are not UTF-8 become U+FFFD instead of failing.
std::string string_text(const std::string& s) {
  // An indent of -1 gives a single escaped string literal. ensure_ascii set to false keeps
  // non-ASCII characters as UTF-8.
  return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Writes `v` with `indent` spaces per level (pretty), or compactly when `indent` is 0.
void write(const Json& v, int indent, int depth, std::string& out) {
  const auto newline = [&](int level) {
    out += '\n';
    // Writes indent times level spaces: an indent of 2 at level 3 gives six spaces.
    out.append(static_cast<std::size_t>(indent * level), ' ');
  };
  switch (v.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    // Floats skip the library's own formatting, so 48 prints as 48.0 and infinities print as null.
    case Json::value_t::number_float: out += report_number(v.get<double>()); return;
    case Json::value_t::string: out += string_text(v.get_ref<const std::string&>()); return;
    case Json::value_t::array:
    case Json::value_t::object: {
      const bool object = v.is_object();
      out += object ? '{' : '[';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (indent > 0) newline(depth + 1);
        if (object) {
          out += string_text(it.key());
          out += indent > 0 ? ": " : ":";
        }
        write(*it, indent, depth + 1, out);
      }
      // An empty container prints as {} or [] with no line break inside. A non-empty one closes on
      // its own line at the parent's depth.
      if (indent > 0 && !v.empty()) newline(depth);
      out += object ? '}' : ']';
      return;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded: break;
  }
  VERRA_ASSERT(false);
}

std::string text_of(const Json& v, int indent) {
  std::string out;
  write(v, indent, 0, out);
  return out;
}

}  // namespace

std::string report_number(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[40];
  // Scientific to_chars with no precision gives the shortest digits that read back to the same
  // value: 1234.5 becomes "1.2345e+03".
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  const std::size_t e = s.find('e');
  std::string digits(s.substr(0, e));
  // Removing the point leaves only the significant digits: "12345" with exp 3.
  if (digits.size() > 1) digits.erase(1, 1);  // the point after the first digit
  const int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  const double a = std::fabs(v);
  // Zero and minus zero both come out as digits "0". They return here with their sign, so -0.0
  // prints as "-0.0".
  if (a == 0.0) return out + "0.0";
  if (a >= 1e-5 && a < 1e16) {
    // For values below one, 0.00125 is "1.25e-03" with exp -3. That gives "0.", then two zeros,
    // then "125", which reads 0.00125.
    if (exp < 0) return out + "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    const std::size_t whole = static_cast<std::size_t>(exp) + 1;
    // Whole values are padded with zeros: 48 has digits "48", exp 1 and whole 2, giving "48.0".
    if (digits.size() <= whole)
      return out + digits + std::string(whole - digits.size(), '0') + ".0";
    // For 1234.5, the digits are "12345" and whole is 4, giving "1234.5".
    return out + digits.substr(0, whole) + "." + digits.substr(whole);
  }
  // Outside the range, 2.5e-7 prints as "2.5e-7" and 1e16 as "1e+16". atoi drops the leading zeros
  // of to_chars's exponent.
  out += digits.front();
  if (digits.size() > 1) out += "." + digits.substr(1);
  out += exp < 0 ? "e-" : "e+";
  return out + std::to_string(std::abs(exp));
}

std::string report_json(const Report& r) {
  Json params = Json::array();
  // params becomes a list of [name, value] pairs rather than an object, in the parameter set's
  // iteration order.
  for (const auto& [name, value] : r.params.iter())
    params.push_back(Json::array({std::string(name), value}));
  Json stats = {{"notes", r.notes},
                {"oscillators", r.oscillators},
                {"duration_seconds", r.duration_seconds},
                {"peak_dbfs", r.peak_dbfs}};
  // An absent gain is written as null, not left out, so every key is always present.
  Json doc = {
      {"input", r.input},
      {"output", r.output},
      {"preset", r.preset},
      {"quality", r.quality},
      {"sample_rate", r.sample_rate},
      {"params", std::move(params)},
      {"stats", std::move(stats)},
      {"render_seconds", r.render_seconds},
      {"realtime_factor", r.realtime_factor},
      {"normalized_gain_db", r.normalized_gain_db ? Json(*r.normalized_gain_db) : Json(nullptr)},
      {"warnings", r.warnings}};
  return text_of(doc, 2);
}

std::string load_report_json(double rate,
                             std::span<const fretverra_core::stream::BlockCost> costs) {
  Json blocks = Json::array();
  for (const auto& c : costs) {
    blocks.push_back(
        {{"load", static_cast<double>(c.load)}, {"note_ons", c.note_ons}, {"voices", c.voices}});
  }
  // block_seconds is BLOCK divided by the rate; at 48000 Hz with a BLOCK of 1024, that is about
  // 0.0213.
  Json doc = {{"block_seconds", static_cast<double>(fretverra_core::stream::BLOCK) / rate},
              {"blocks", std::move(blocks)}};
  // An indent of 0 selects write's compact form.
  return text_of(doc, 0);
}

}  // namespace fretverra
