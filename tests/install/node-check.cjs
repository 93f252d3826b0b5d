// Run by install_test.sh in a new project that installed the packed
// tarball: the package finds its bundled library with nothing set.
const assert = require('node:assert/strict');
const path = require('node:path');
const ovimar = require('ovimar');

const [before, after] = process.argv.slice(2);
assert.equal(ovimar.libraryPath, path.join(__dirname, 'node_modules', 'ovimar', 'native', 'libovimar.so.1'));
assert.equal(ovimar.similarity(before, after), Math.fround(99.3113022));
assert.throws(() => ovimar.stats(before, '/nonexistent.png'),
  { name: 'OvimarError', message: "Failed to load '/nonexistent.png': Unable to open file" });
ovimar.promises.perceptual(before, after).then((value) => assert.equal(value, 87.5));
