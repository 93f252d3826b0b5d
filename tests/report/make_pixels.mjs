// Adds pixels/grid.png to both trees of the page test: a 16 x 16 RGB image
// whose pixel (x, y) is (16x, 16y, 8(x xor y)), and in the actual tree the
// same image with a 2 x 2 block at (5, 6) painted (255, 255, 0). The page
// test reads these pixels back from a screenshot of the viewer at 800 %.
// And pixels/tall.png, a long page (200 x 4000, stripes), changed near its
// foot, for scrolling a fitted long image.
//   node make_pixels.mjs TREES_DIR
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { deflateSync } from "node:zlib";

export const SIZE = 16;
export function pixel(x, y) { return [x * 16, y * 16, (x ^ y) * 8]; }
export const CHANGED = { x: 5, y: 6, width: 2, height: 2, rgb: [255, 255, 0] };

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, "latin1");
  data.copy(out, 8);
  out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
function encode(width, height, colour) {
  const raw = Buffer.alloc(height * (1 + width * 3));
  for (let y = 0; y < height; y++) {
    raw[y * (1 + width * 3)] = 0;
    for (let x = 0; x < width; x++) raw.set(colour(x, y), y * (1 + width * 3) + 1 + x * 3);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; header[9] = 2;  // 8 bits, RGB
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}
export function png(changed) {
  return encode(SIZE, SIZE, (x, y) => {
    const inside = changed && x >= CHANGED.x && x < CHANGED.x + CHANGED.width && y >= CHANGED.y && y < CHANGED.y + CHANGED.height;
    return inside ? CHANGED.rgb : pixel(x, y);
  });
}
export const TALL = { width: 200, height: 4000, changed: { x: 20, y: 3900, width: 60, height: 40 } };
export function tallPng(changed) {
  const c = TALL.changed;
  return encode(TALL.width, TALL.height, (x, y) => changed && x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height
    ? [200, 30, 30] : (y >> 6) % 2 ? [230, 236, 242] : [70, 90, 120]);
}

if (process.argv[1] && process.argv[1].endsWith("make_pixels.mjs")) {
  const trees = process.argv[2];
  for (const [side, changed] of [["expected", false], ["actual", true]]) {
    mkdirSync(join(trees, side, "pixels"), { recursive: true });
    writeFileSync(join(trees, side, "pixels", "grid.png"), png(changed));
    writeFileSync(join(trees, side, "pixels", "tall.png"), tallPng(changed));
    writeFileSync(join(trees, side, "pixels", "faint.png"), encode(SIZE, SIZE, (x, y) => {
      const [r, g, b] = pixel(x, y);
      return changed && x >= 8 && x < 12 && y >= 8 && y < 12 ? [r + 2, g, b] : [r, g, b];
    }));
  }
}
