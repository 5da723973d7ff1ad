// lowverra-cli from its words to the exit status and the two streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <nlohmann/json.hpp>

#include "app/cli/tests/cli_run.h"
#include "app/presets.h"
#include "app/product.h"
#include "engine/params.h"
#include "testing/in_child.h"

namespace fretverra::cli {
namespace {

using clitest::run;

// Each case goes through clitest::run, and the checks pin which stream carries the text as well as
// the status. A bare run prints usage to stderr with status 2, while --help prints the same text
// to stdout with status 0.
TEST(CliEntry, StreamsAndStatuses) {
  auto none = run({});
  EXPECT_EQ(none.status, 2);
  EXPECT_TRUE(none.out.empty());
  // rfind with position 0 only tests whether the text starts with the prefix; a result of 0 means
  // it does.
  EXPECT_EQ(none.err.rfind("FretVerra and LowVerra: MIDI in", 0), 0u);

  auto help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  // The help on stdout must equal, byte for byte, what the bare run wrote to stderr, so both must
  // come from one text.
  EXPECT_EQ(help.out, none.err);
  EXPECT_TRUE(help.err.empty());

  // render with an input but no output is refused by the parser: status 2 and nothing on stdout.
  auto usage = run({"render", "a.mid"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_TRUE(usage.out.empty());

  // compare passes the parser and fails only while loading. The expected status is still 2, and
  // the progress line comes before the error on stderr.
  auto later = run({"compare", "a.flac"});
  EXPECT_EQ(later.status, 2);
  EXPECT_TRUE(later.out.empty());
  EXPECT_EQ(later.err, "loading ...\nerror: a.flac: not found\n");
}

// within_memory turns a std::bad_alloc thrown by the wrapped work into a filled Outcome with
// status 1 and a sentence. Work that returns an empty Outcome gives back an empty, false one.
TEST(CliEntry, MemoryRunningOutIsASentenceAndStatusOne) {
  const Outcome out = within_memory([]() -> Outcome { throw std::bad_alloc(); });
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 1);
  EXPECT_EQ(out->message, "not enough memory to finish (the system refused more)");
  EXPECT_FALSE(within_memory([] { return Outcome{}; }));
}

// -71 sits just under the bottom of the range and 1e308 far over it; NaN is refused as well. Each
// fails with status 1, not the parser's 2, and the range message appears on stderr whatever else
// is written there.
TEST(CliEntry, LoudnessTargetsAFileCanHold) {
  for (const char* to : {"nan", "-1e308", "-71", "1e308"}) {
    auto r = run({"loudness", "--to", to, "missing.wav"});
    EXPECT_EQ(r.status, 1) << to;
    EXPECT_TRUE(r.out.empty()) << to;
    EXPECT_NE(r.err.find("is not a level in LUFS (from -70.0 to 770.6)"), std::string::npos)
        << r.err;
  }
  // With no file at all, stderr holds exactly this one line, with the NaN value written as "NaN".
  EXPECT_EQ(run({"loudness", "--to", "nan"}).err,
            "error: --to NaN is not a level in LUFS (from -70.0 to 770.6)\n");
}

// Counts newline characters, so a listing whose every line ends in '\n' yields its number of
// lines.
std::size_t lines(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

// The fixed counts of 145 and 31 pin the listings: adding or removing a parameter or a selection
// changes the count and must be matched here.
TEST(CliEntry, Listings) {
  auto params = run({"params"});
  EXPECT_EQ(params.status, 0);
  EXPECT_TRUE(params.err.empty());
  EXPECT_EQ(lines(params.out), 145u);

  auto selections = run({"selections"});
  EXPECT_EQ(selections.status, 0);
  EXPECT_EQ(lines(selections.out), 31u);
  EXPECT_EQ(selections.out.rfind("Space (--space): sets Reverb & output\n", 0), 0u);
  // The leading "\n" makes this match only at the start of a line, not inside another one.
  EXPECT_NE(selections.out.find("\nAmplifier (--amplifier): sets Amp, Cabinet\n"),
            std::string::npos);

  auto presets = run({"presets"});
  EXPECT_EQ(presets.status, 0);
  // The default preset's name is padded with spaces to a fixed column before its description.
  EXPECT_EQ(presets.out.rfind("default        ", 0), 0u);

  // Each listing with --json must be valid JSON, printed as an array whose entries are indented by
  // two spaces.
  for (const char* sub : {"params", "presets", "selections"}) {
    auto r = run({sub, "--json"});
    EXPECT_EQ(r.status, 0) << sub;
    EXPECT_TRUE(r.err.empty()) << sub;
    EXPECT_TRUE(nlohmann::json::accept(r.out)) << sub;
    EXPECT_EQ(r.out.substr(0, 4), "[\n  ") << sub;
  }
}

// The product cell is process-wide: these run as LowVerra in a child process.
TEST(CliEntry, PresetsListLowVerrasBuiltInsInStoredOrder) {
  IN_CHILD({
    product::CURRENT.set(product::BASS);
    auto r = run({"presets"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty());
    EXPECT_EQ(
        r.out,
        "default        An electric bass that sits in any mix: round and solid, played with the "
        "fingers, the tone a little down (the player shows it as Session Electric Bass)\n"
        "\n"
        "The set the player lists (--preset \"Upright Bass\"):\n"
        "Upright Bass     A double bass played pizzicato: woody and warm, a soft attack and a deep "
        "bloom, for jazz, folk and swing\n"
        "Timberline       An acoustic bass guitar: a big hollow body, warm and woody, for "
        "unplugged sets and folk\n"
        "Bandstand        An upright on a club stage, through its pickup and a clean bass amp: "
        "round and present, a walking line heard clearly\n"
        "Midnight Walk    A jazz electric bass with flatwound strings: dark, round and short, for "
        "walking lines late at night\n"
        "Freight Train    A rock bass played with a pick: punchy and growling, through a tube amp "
        "into a big cabinet\n"
        "Bulldozer        A five-string metal bass down to low B: picked hard and distorted, its "
        "clean lows kept underneath\n"
        "Open Tone        The session bass with its tone wide open: bright, with the pickup's own "
        "edge\n"
        "Picked           The session bass played with a pick: a clear, punchy attack\n"
        "Five-String      The session bass with a low B string under the E, for the deepest "
        "notes\n"
        "Octave Double    The session bass with the same line an octave up, quieter, for a fuller "
        "line\n");

    // The document holds only "default", at the table's defaults (not the product's overrides).
    auto j = run({"presets", "--json"});
    EXPECT_EQ(j.status, 0);
    auto doc = nlohmann::json::parse(j.out);
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_EQ(doc[0]["name"], "default");
    EXPECT_EQ(doc[0]["description"], "The plucked strings with every knob at its default");
    const auto& params = doc[0]["params"];
    ASSERT_EQ(params.size(), fretverra_core::params::PARAMS.size());
    for (const auto& row : fretverra_core::params::PARAMS)
      EXPECT_EQ(params.at(std::string(row.name)).get<double>(), row.default_) << row.name;
    EXPECT_EQ(j.out.find("Upright Bass"), std::string::npos);
  });
}

// Under the bass product, params --json gives each row a "tavrin" value taken from the player's
// "default" preset, not from the table default. This differs from presets --json, which keeps the
// table defaults.
TEST(CliEntry, ParamsDocumentShowsThePlayersStartingSound) {
  IN_CHILD({
    product::CURRENT.set(product::BASS);
    auto r = run({"params", "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty());
    auto doc = nlohmann::json::parse(r.out);
    const auto player = player_preset("default").value();
    ASSERT_EQ(doc.size(), fretverra_core::params::PARAMS.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < doc.size(); ++i) {
      // The document's rows must follow PARAMS order, so index i pairs each row with the preset's
      // values[i].
      const auto& row = fretverra_core::params::PARAMS[i];
      EXPECT_EQ(doc[i]["name"], std::string(row.name));
      EXPECT_EQ(doc[i]["tavrin"].get<double>(), player.values[i]) << row.name;
      // The comparison is a bool, so each row adds 1 when the player's value differs from the
      // table default and 0 otherwise.
      differ += player.values[i] != row.default_;
    }
    EXPECT_GT(differ, 0u);  // the bass's overrides and the studio room show
  });
}

}  // namespace
}  // namespace fretverra::cli
