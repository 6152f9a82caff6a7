#include "engine/webp_settings.h"

#include <algorithm>

namespace tessaline::CompressionEngine {

// How --quality maps to libwebp, by measurement. bench/calibrate-webp encodes
// photos rendered at 1600 pixels (the bitmaps of bench/rate-distortion) and
// scores each file against its bitmap with butteraugli (3-norm) and
// ssimulacra; a setting's bytes are compared with the bytes that libwebp's
// default settings need for the same mean score, read off their curve over
// qualities 50 to 90. Four photos (bridge, elephants-rx100, picos, sunset) at
// libwebp quality 70, on a shared two-core machine:
//
//   setting                   bytes at the same      encoder CPU
//                             butteraugli  ssimulacra
//   filter sharpness 3          0.996      0.994       the same   <- taken
//   filter strength 20/40/80    1.00       1.00-1.01   the same
//   method 5                    0.974      0.998       +4 %
//   method 5, sharpness 3       0.970      0.993       +4 %
//   method 6                    0.944      0.976       +96 %
//   method 6, sharpness 3       0.942      0.972       +96 %
//   method 6, sharp YUV         0.952      0.975       +160 %
//   sns strength 80             1.109      1.023
//   sharp YUV (two photos)      1.009      0.998       +46 %
//   autofilter (bridge only)    0.977      0.962       +530 %
//
// - The loop filter's strength and sharpness changed the files by two bytes
//   at most: they shape what a decoder shows, not what is coded. Sharpness 3
//   filters less across strong edges, and both scores came out a little
//   better at the same bytes.
// - Methods 5 and 6 (trellis quantisation) save bytes for the same
//   butteraugli but lose ssimulacra on texture, more at high qualities
//   (method 5 at 80 and 90 on elephants-rx100: 7-8 % worse ssimulacra), so
//   at equal looks on both scores they save 0-3 %. Method 6 doubles the
//   encoder's time: a batch of the 20 photos at --max 1600 took 1.48 times
//   the CPU and 1.56 times the wall time of method 4, past the 1.4 times a
//   batch may take.
// - Sharp YUV and the automatic filter did not pay for their time.
// So the encoder keeps libwebp's method 4, and its quality factor is the
// --quality given: files as small as with libwebp's defaults, both scores as
// good or better.
platform::WebpSettings webpSettings(int quality) {
  platform::WebpSettings settings;
  settings.quality = static_cast<float>(std::clamp(quality, 1, 100));
  settings.method = 4;
  settings.snsStrength = 50;
  settings.filterStrength = 60;
  settings.filterSharpness = 3;
  settings.autofilter = false;
  settings.segments = 4;
  settings.sharpYuv = false;
  return settings;
}

}  // namespace tessaline::CompressionEngine
