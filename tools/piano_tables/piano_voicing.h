// The grand piano's voicing and tone-match texts, written from the measured roots
// (grand_measured.json: each root's string law, partial levels and two-stage decays at layers 61
// and 124) and the quoted cells; every value's origin in the text's "source".
#pragma once

#include <optional>
#include <string>
#include <string_view>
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
// partial's level against the power sum of the partials heard (at or above −60 dB), linear in
// the logarithm of the frequency ratio between them; nothing beyond the partials heard, and
// nothing at all when the first partial is not heard.
Balance root_balance(const nlohmann::json& partials);

// Each key's balance moved onto its register's line: at each ratio the mean balance of the keys
// within `reach` of it that have one, minus the key's own (to 0.01 dB); 0 where the key has
// none. `balances` holds consecutive keys.
std::vector<std::vector<double>> evened(const std::vector<Balance>& balances, int reach);

// The tone-match texts: `ToneMatch::c5`'s (tone_match.json; its measured balances kept in
// "source") and `ToneMatch::even`'s (tone_even.json), from the grand's measurement.
std::string tone_match_text(const nlohmann::json& measured);
std::string tone_even_text(const nlohmann::json& measured);

}  // namespace piano_tables
