// The render and load reports' JSON: number forms, layout and member order.
#include "app/render/report_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace fretverra {
namespace {

// Checks the text that the render report and the load report write. report_number prints each
// double in the shortest form that reads back to the same value. report_json lays out a Report as
// JSON indented by two spaces, in a fixed member order, with params as [name, value] pairs.
// load_report_json writes block costs compactly. small_report gives a base report that later tests
// change one field at a time.
TEST(ReportNumber, ShortestRoundTripInBothForms) {
  const double inf = std::numeric_limits<double>::infinity();
  // Whole numbers keep ".0", and plain decimals are used from 1e-5 up to just below 1e16. So
  // 9.99e-6 and 1e16 switch to exponent form, with an explicit sign and no padding.
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {48.0, "48.0"},
      {48000.0, "48000.0"},
      {-3.5, "-3.5"},
      {0.1, "0.1"},
      {1024.0 / 48000.0, "0.021333333333333333"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {1e-5, "0.00001"},
      {1.25e-5, "0.0000125"},
      {9.99e-6, "9.99e-6"},
      {2.5e-7, "2.5e-7"},
      {-1e-300, "-1e-300"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e17, "1.5e+17"},
      {123456.789, "123456.789"},
      {-inf, "null"},
      {inf, "null"},
      {std::nan(""), "null"},
  };
  // Each finite case must also parse back to the same double; infinities and NaN print null, since
  // JSON has no such numbers.
  for (const auto& c : cases) {
    EXPECT_EQ(report_number(c.v), c.text) << c.text;
    if (std::isfinite(c.v)) {
      EXPECT_EQ(std::strtod(c.text, nullptr), c.v) << c.text;
    }
  }
}

Report small_report() {
  Report r;
  r.input = "in.mid";
  r.output = "out.wav";
  r.preset = "default";
  r.quality = "final";
  r.sample_rate = 48000;
  r.notes = 3;
  r.duration_seconds = 2.0;
  // An infinite peak is used so the layout test shows that it prints as null.
  r.peak_dbfs = -std::numeric_limits<double>::infinity();
  r.render_seconds = 0.5;
  r.realtime_factor = 4.0;
  return r;
}

TEST(RenderReport, PrettyLayoutInMemberOrder) {
  const std::string text = report_json(small_report());
  // The head stops at the opening quote of the first parameter name, so the params body is checked
  // separately, by parsing.
  const std::string head =
      "{\n"
      "  \"input\": \"in.mid\",\n"
      "  \"output\": \"out.wav\",\n"
      "  \"preset\": \"default\",\n"
      "  \"quality\": \"final\",\n"
      "  \"sample_rate\": 48000,\n"
      "  \"params\": [\n"
      "    [\n"
      "      \"";
  EXPECT_EQ(text.substr(0, head.size()), head);
  const std::string tail =
      "  ],\n"
      "  \"stats\": {\n"
      "    \"notes\": 3,\n"
      "    \"oscillators\": 0,\n"
      "    \"duration_seconds\": 2.0,\n"
      "    \"peak_dbfs\": null\n"
      "  },\n"
      "  \"render_seconds\": 0.5,\n"
      "  \"realtime_factor\": 4.0,\n"
      "  \"normalized_gain_db\": null,\n"
      "  \"warnings\": []\n"
      "}";
  // Keeps substr from running on a text shorter than the tail. oscillators shows 0 because
  // small_report never sets it, and an unset normalized_gain_db prints null.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

  // Every parameter, in table order, as a [name, value] pair.
  const auto doc = nlohmann::json::parse(text);
  const auto& params = doc.at("params");
  ASSERT_EQ(params.size(), fretverra_core::params::PARAM_COUNT);
  const fretverra_core::params::Params defaults;
  const auto pairs = defaults.iter();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(params[i][0], std::string(pairs[i].first));
    EXPECT_EQ(params[i][1].get<double>(), pairs[i].second);
  }
}

TEST(RenderReport, GainWarningsAndPathsThatAreNotUtf8) {
  Report r = small_report();
  r.input = "bad\xff\"name\".mid";
  r.peak_dbfs = -1.0;
  r.normalized_gain_db = 6.25;
  r.warnings = {"no notes in input", "output clips (peak +0.5 dBFS); consider --normalize -1"};
  const std::string text = report_json(r);
  // The 0xff byte becomes the three-byte UTF-8 replacement character and the quotes are escaped,
  // so the report stays valid JSON.
  EXPECT_NE(text.find("  \"input\": \"bad\xEF\xBF\xBD\\\"name\\\".mid\",\n"), std::string::npos);
  EXPECT_NE(text.find("    \"peak_dbfs\": -1.0\n"), std::string::npos);
  EXPECT_NE(text.find("  \"normalized_gain_db\": 6.25,\n"), std::string::npos);
  EXPECT_NE(text.find("  \"warnings\": [\n    \"no notes in input\",\n    \"output clips"),
            std::string::npos);
  EXPECT_EQ(text.back(), '}');
}

TEST(LoadReport, CompactWithWidenedLoads) {
  // The BlockCost fields print as load, note_ons and voices. The float load 0.1f is widened to
  // double, so it prints as 0.10000000149011612, and 65535 voices print in full.
  const fretverra_core::stream::BlockCost costs[] = {{0.1f, 2, 3}, {0.0f, 0, 65535}};
  EXPECT_EQ(load_report_json(48000.0, costs),
            "{\"block_seconds\":0.021333333333333333,\"blocks\":["
            "{\"load\":0.10000000149011612,\"note_ons\":2,\"voices\":3},"
            "{\"load\":0.0,\"note_ons\":0,\"voices\":65535}]}");
  // block_seconds is 1024 samples over the rate: 1024/48000 gives 0.021333333333333333 and
  // 1024/96000 gives 0.010666666666666666. With no costs, blocks is an empty array.
  EXPECT_EQ(load_report_json(96000.0, {}),
            "{\"block_seconds\":0.010666666666666666,\"blocks\":[]}");
}

}  // namespace
}  // namespace fretverra
