// Every test of this program runs as LowVerra.
#include "app/product.h"

namespace {
const bool bass = fretverra::product::CURRENT.set(fretverra::product::BASS);
}  // namespace
