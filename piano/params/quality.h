// The piano engine's render quality.
#pragma once

namespace ivorykit::render {

// In this order; the position is what the sound options' quality passes on.
enum class QualityLevel { Draft, Regular, Final };

// "Draft", "Regular" or "Final" (part of cache keys: never change these words).
constexpr const char* debug_name(QualityLevel q) {
  switch (q) {
    case QualityLevel::Draft: return "Draft";
    case QualityLevel::Regular: return "Regular";
    case QualityLevel::Final: return "Final";
  }
  return "Final";
}

}  // namespace ivorykit::render
