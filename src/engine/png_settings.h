#pragma once

namespace tessaline::CompressionEngine {

// libdeflate's level for PNG data. On the filtered rows of twenty 1600-pixel
// photographs, level 6 takes 2.05 s, level 7 3.19 s for 0.6 % fewer bytes,
// level 8 6.4 s for 1.2 %; level 5 saves another 0.45 s for 0.6 % more
// bytes. Compression is half of a PNG's trip from a JPEG, so level 6: its
// files are still smaller than ImageMagick's in every folder of the corpus
// (by 0.4 % on the photos). The adaptive row filter beat Paeth, Up and Sub
// alone by 1 to 9 %; choosing each row's filter by the entropy of its bytes
// rather than their absolute sum gave 0.16 % fewer bytes for 3 % more time.
inline constexpr int pngLevel = 6;

}  // namespace tessaline::CompressionEngine
