// The grand piano's voicing and tone-match texts, written from the measured roots
// (grand_measured.json: each root's string law, partial levels and two-stage decays at layers 61
// and 124) and the quoted cells; every value's origin in the text's "source".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace piano_tables {

// The voicing text `which` ("base", "top" or "every") from the grand's measurement: layers 61
// and 124 from the roots, 35 copied from 61, 91 between; partial frequencies along the string
// laws; the quoted cells pinned.
std::string piano_voicing_text(std::string_view which, const nlohmann::json& measured);

// The tone-match ratios (partial frequency over the fundamental's).
inline constexpr double TONE_RATIOS[] = {1,    2,    3,  4,    5.5, 8,  11.5,
                                         16.5, 23.5, 33, 46.5, 66,  94, 135};

using Balance = std::vector<std::optional<double>>;

// A root's balance at the tone-match ratios from its partials (each {"freq", "amp_db"}): each
// partial's level against the power sum of the partials heard (at or above `heard` dB, −60 for
// a recording), linear in the logarithm of the frequency ratio between them; nothing beyond the
// partials heard, and nothing at all when the first partial is not heard.
Balance root_balance(const nlohmann::json& partials, double heard = -60.0);

// The balance of a rule partial series ((frequency in Hz, amplitude) per partial) found as a
// root's is, every partial heard (the series has no noise floor to keep out).
Balance series_balance(const std::vector<std::pair<double, double>>& series);

// A tone-match row from a key's measured balance and the note model's rule balance at the same
// layer: at each ratio measured minus rule, clamped to ±15 dB (to 0.01 dB); 0 where either has
// nothing.
std::vector<double> correction_row(const Balance& measured, const Balance& rule);

// The note model's rule balance of key `key` at curved velocity `velocity`: its rule partial
// series at the default parameter set, 48 kHz and the finest render quality, as a strike starts
// from it before the measured voicings and tone tables shape it (the ring table, when present,
// already enters the rule decays).
Balance rule_balance(int key, int velocity);

// Each key's balance moved onto its register's line: at each ratio the mean balance of the keys
// within `reach` of it that have one, minus the key's own (to 0.01 dB); 0 where the key has
// none. `balances` holds consecutive keys.
std::vector<std::vector<double>> evened(const std::vector<Balance>& balances, int reach);

// The tone-match texts: `ToneMatch::c5`'s (tone_match.json: each row the correction from the
// rule balance to the measured one, both balances kept in "source") and `ToneMatch::even`'s
// (tone_even.json), from the grand's measurement.
std::string tone_match_text(const nlohmann::json& measured);
std::string tone_even_text(const nlohmann::json& measured);

}  // namespace piano_tables
