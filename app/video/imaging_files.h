// The real imaging layer: JPEG through libjpeg-turbo and PNG through libpng, with the EXIF
// orientation read by our own reader (the JPEG's APP1 segment, the PNG's eXIf chunk).
#pragma once

#include "app/imaging.h"

namespace fretverra::video {

// The decoders of this system; one object serves every thread (each open is independent).
const imaging::Imaging& system_imaging();

}  // namespace fretverra::video
