// The Node.js image library as a user would drive it over a folder: every
// photo upright, Lanczos-resized to fit a box, encoded at one quality, as many
// files at a time as the machine has CPUs (the library's own thread pool
// works inside each).
//
//   node bench/sharp-batch.js FORMAT QUALITY MAX OUTDIR FILE...
//
// FORMAT jpeg, webp or png (PNG ignores QUALITY). The module is found
// through NODE_PATH.
'use strict';

const os = require('os');
const path = require('path');
const sharp = require('sharp');

async function main() {
  const [format, quality, max, outdir, ...files] = process.argv.slice(2);
  const side = Number(max);
  const q = Number(quality);
  const encode = {
    jpeg: (image) => image.jpeg({ quality: q }),
    webp: (image) => image.webp({ quality: q }),
    png: (image) => image.png(),
  }[format];
  if (!encode || !files.length) {
    throw new Error('usage: sharp-batch.js jpeg|webp|png QUALITY MAX OUTDIR FILE...');
  }
  let next = 0;
  const worker = async () => {
    while (next < files.length) {
      const file = files[next++];
      const stem = path.basename(file, path.extname(file));
      const image = sharp(file)
        .rotate()
        .resize(side, side, { fit: 'inside', withoutEnlargement: true, kernel: 'lanczos3' });
      await encode(image).toFile(path.join(outdir, `${stem}.${format}`));
    }
  };
  const lanes = typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;
  await Promise.all(Array.from({ length: Math.min(lanes, files.length) }, worker));
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
