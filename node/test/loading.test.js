'use strict';
// How the package finds the library, each case in a fresh node process.
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');

const { before, after, scratch, figures } = require('./helpers.js');

const library = process.env.OVIMAR_LIBRARY;
const packageDir = path.join(__dirname, '..');

function run(code, { env = {}, cwd = packageDir } = {}) {
  const base = { ...process.env };
  delete base.OVIMAR_LIBRARY;
  const result = spawnSync(process.execPath, ['-e', code], {
    cwd, env: { ...base, ...env }, encoding: 'utf8', timeout: 30000,
  });
  assert.equal(result.error, undefined);
  return result;
}

const report = "const o = require('ovimar'); console.log(o.libraryPath); " +
  `console.log(o.similarity(${JSON.stringify(before)}, ${JSON.stringify(after)}));`;

test('OVIMAR_LIBRARY names the library', { skip: !library && 'OVIMAR_LIBRARY is not set' }, () => {
  const result = run(report, { env: { OVIMAR_LIBRARY: library } });
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(result.stdout.trim().split('\n'), [library, String(figures.similarity)]);
});

test('a copy bundled in the package is found without any setting', { skip: !library && 'OVIMAR_LIBRARY is not set' }, (t) => {
  // The package's files with native/libovimar.so.1, as the packed tarball has them
  // (of those package.json lists, the ones in node/: pack.sh adds the licence files).
  const dir = scratch(t);
  const copy = path.join(dir, 'node_modules', 'ovimar');
  fs.mkdirSync(path.join(copy, 'native'), { recursive: true });
  const files = require('../package.json').files.filter((f) => !f.endsWith('/') && fs.existsSync(path.join(packageDir, f)));
  for (const file of files) {
    fs.copyFileSync(path.join(packageDir, file), path.join(copy, file));
  }
  fs.copyFileSync(path.join(packageDir, 'package.json'), path.join(copy, 'package.json'));
  fs.copyFileSync(library, path.join(copy, 'native', 'libovimar.so.1'));
  fs.symlinkSync(path.join(packageDir, 'node_modules', 'koffi'), path.join(dir, 'node_modules', 'koffi'));
  fs.symlinkSync(path.join(packageDir, 'node_modules', '@koromix'), path.join(dir, 'node_modules', '@koromix'));
  const result = run(report, { cwd: dir, env: { LD_LIBRARY_PATH: '' } });
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(result.stdout.trim().split('\n'),
    [path.join(copy, 'native', 'libovimar.so.1'), String(figures.similarity)]);
});

test('a wrong OVIMAR_LIBRARY is an error, not a fall-back to another library', () => {
  const result = run("require('ovimar')", { env: { OVIMAR_LIBRARY: '/nonexistent/libovimar.so.1' } });
  assert.notEqual(result.status, 0);
  assert.match(result.stderr, /libovimar not found; tried:\n {2}OVIMAR_LIBRARY=\/nonexistent\/libovimar\.so\.1: no such file\nSet OVIMAR_LIBRARY to the path of libovimar\.so\.1\./);
  assert.doesNotMatch(result.stderr, /system loader/);
  // A file that is no library: the loader's reason is given.
  const notLibrary = run("require('ovimar')", { env: { OVIMAR_LIBRARY: before } });
  assert.notEqual(notLibrary.status, 0);
  assert.match(notLibrary.stderr, new RegExp(`OVIMAR_LIBRARY=${before}: Failed to load shared library`));
});

test('without any copy the message lists what was tried and names OVIMAR_LIBRARY', (t) => {
  const code = "try { require('ovimar'); console.log('loaded ' + require('ovimar').libraryPath); } " +
    'catch (e) { console.log(JSON.stringify({ code: e.code, tried: e.tried, message: e.message })); }';
  const result = run(code, { env: { LD_LIBRARY_PATH: '' } });
  assert.equal(result.status, 0, result.stderr);
  if (result.stdout.startsWith('loaded ')) {
    t.skip(`a system copy is installed: ${result.stdout.trim()}`);
    return;
  }
  const error = JSON.parse(result.stdout);
  assert.equal(error.code, 'OVIMAR_LIBRARY_NOT_FOUND');
  assert.equal(error.tried.length, 3);
  assert.equal(error.tried[0], 'OVIMAR_LIBRARY: not set');
  assert.equal(error.tried[1], `the copy bundled in the package (${path.join(packageDir, 'native', 'libovimar.so.1')}): no such file`);
  assert.match(error.tried[2], /^the system loader \(libovimar\.so\.1\): .*cannot open shared object file/);
  assert.match(error.message, /^libovimar not found; tried:\n/);
  assert.match(error.message, /\nSet OVIMAR_LIBRARY to the path of libovimar\.so\.1\.$/);
});

test('a process with finished Promise calls exits by itself', { skip: !library && 'OVIMAR_LIBRARY is not set' }, () => {
  // The worker must neither keep an idle process alive nor let it exit
  // while a Promise call is pending.
  const code = "const o = require('ovimar'); " +
    `o.promises.perceptual(${JSON.stringify(before)}, ${JSON.stringify(after)}).then((v) => console.log('perceptual', v));` +
    `setTimeout(() => o.promises.stats(${JSON.stringify(before)}, ${JSON.stringify(before)}).then((s) => console.log('stats', s.identical)), 50);`;
  const result = run(code, { env: { OVIMAR_LIBRARY: library } });
  assert.equal(result.signal, null, 'the process did not exit by itself');
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stdout, `perceptual ${figures.perceptual}\nstats true\n`);
});
