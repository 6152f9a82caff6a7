// Encodes one image at several qualities with the Node.js image library's
// mozjpeg mode (trellis quantisation, its own quantisation tables, optimised
// progressive scans): the JPEG encoder that bench/rate-distortion holds ours
// against.
//
//   node bench/sharp-encode.js INPUT OUTDIR QUALITY...
//
// Writes OUTDIR/QUALITY.jpg for each quality. No metadata is copied and no
// colour conversion is made for an input without a profile. The module is
// found through NODE_PATH.
'use strict';

const path = require('path');
const sharp = require('sharp');

async function main() {
  const [input, outdir, ...qualities] = process.argv.slice(2);
  if (!input || !outdir || !qualities.length) {
    throw new Error('usage: sharp-encode.js INPUT OUTDIR QUALITY...');
  }
  // One decode, then one encode per quality.
  const { data, info } = await sharp(input).raw().toBuffer({ resolveWithObject: true });
  const raw = { raw: { width: info.width, height: info.height, channels: info.channels } };
  for (const quality of qualities) {
    await sharp(data, raw)
      .jpeg({ quality: Number(quality), mozjpeg: true })
      .toFile(path.join(outdir, `${quality}.jpg`));
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
