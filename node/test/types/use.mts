// Compiled (not run) by the node_types test: the declarations as an ES
// module user sees them, named and default imports.
import ovimar, { similarity, promises, OvimarError, type Stats } from 'ovimar';

const s: number = similarity('a.png', 'b.png');
const t: Stats = await promises.stats('a.png', 'b.png');
const same: number = ovimar.perceptual('a.png', 'b.png');
const isError: boolean = new Error('x') instanceof OvimarError;
const sameClass: boolean = ovimar.OvimarError === OvimarError;

// @ts-expect-error stats has no field of another name
t.differentPixels;
// @ts-expect-error promises is read-only
promises.similarity = similarity;

void s, same, isError, sameClass;
