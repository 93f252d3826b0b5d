// Compiled by install_test.sh against the installed tarball's declarations.
import ovimar = require('ovimar');

const similarity: number = ovimar.similarity('a.png', 'b.png');
const pending: Promise<number> = ovimar.promises.perceptual('a.png', 'b.png');
const path: string = ovimar.libraryPath;
export { similarity, pending, path };
