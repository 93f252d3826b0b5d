// pixelmatch 5.3 with pngjs decoding, as jest-image-snapshot runs them:
// both PNGs decoded, then counted at a threshold with anti-aliasing
// ignored. Prints the count. With --repeat N it does the work N times in
// this one process and prints the median milliseconds of one run (decode
// and count), which leaves Node's start-up out.
//
//   node bench/pixelmatch_run.js A.png B.png THRESHOLD [--repeat N]
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const modules = path.join(__dirname, '..', 'tests', 'pixelmatch', 'node_modules');
const { PNG } = require(path.join(modules, 'pngjs'));
const pixelmatch = require(path.join(modules, 'pixelmatch'));

const [a, b, threshold, flag, times] = process.argv.slice(2);
function once() {
  const x = PNG.sync.read(fs.readFileSync(a));
  const y = PNG.sync.read(fs.readFileSync(b));
  return pixelmatch(x.data, y.data, null, x.width, x.height, { threshold: Number(threshold), includeAA: false });
}
if (flag === '--repeat') {
  const ms = [];
  let count = 0;
  for (let i = 0; i < Number(times); i++) {
    const start = process.hrtime.bigint();
    count = once();
    ms.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  ms.sort((p, q) => p - q);
  console.log(`${count} pixels, median ${ms[ms.length >> 1].toFixed(1)} ms in one process`);
} else {
  console.log(once());
}
