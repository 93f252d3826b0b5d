// The same from an ES module.
import ovimar, { promises, OvimarError } from 'ovimar';

const identical: boolean = ovimar.stats('a.png', 'b.png').identical;
const later: Promise<number> = promises.similarity('a.png', 'b.png');
const isError = (e: unknown): boolean => e instanceof OvimarError;
export { identical, later, isError };
