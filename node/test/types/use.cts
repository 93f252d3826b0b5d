// Compiled (not run) by the node_types test: the declarations as a
// CommonJS user sees them, through the package's own name.
import ovimar = require('ovimar');

const s: number = ovimar.similarity('a.png', new Uint8Array([0x61]));
const t: ovimar.Stats = ovimar.stats('a.png', 'b.png');
const identical: boolean = t.identical;
const pixels: number = t.different_pixels + t.total_pixels;
ovimar.diff('a.png', 'b.png', 'out.png');
const done: Promise<void> = ovimar.promises.diff('a.png', 'b.png', 'out.png');
const p: Promise<number> = ovimar.promises.perceptual('a.png', 'b.png');
const url: ovimar.ImagePath = { href: 'file:///tmp/a.png', protocol: 'file:' };
const path: string = ovimar.libraryPath + ovimar.version;

const limited: number = ovimar.similarity('a.png', 'b.png', { maxPixels: 16384 * 16384 });
const big: Promise<void> = ovimar.promises.diff('a.png', 'b.png', 'out.png', { maxPixels: 10n });
const options: ovimar.CallOptions = {};
void limited, big, options;

try {
  ovimar.perceptual(url, 'b.png');
} catch (error) {
  if (error instanceof ovimar.OvimarError) {
    const message: string = error.message;
    const name: 'OvimarError' = error.name;
    const code: 'ERR_OVIMAR_OUTPUT_IS_INPUT' | 'ERR_OVIMAR_MAX_PIXELS' | undefined = error.code;
    void message, name, code;
  }
}

// @ts-expect-error maxPixels is a number
ovimar.stats('a.png', 'b.png', { maxPixels: '10' });
// @ts-expect-error a number is no path
ovimar.similarity(42, 'b.png');
// @ts-expect-error diff needs an output path
ovimar.diff('a.png', 'b.png');
// @ts-expect-error diff returns nothing
const nothing: number = ovimar.diff('a.png', 'b.png', 'c.png');
// @ts-expect-error the Promise versions give Promises
const notYet: number = ovimar.promises.similarity('a.png', 'b.png');

void s, identical, pixels, done, p, path, nothing, notYet;
