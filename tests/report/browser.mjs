// The browser the page tests drive: Debian's chromium, headless, through
// puppeteer-core. OVIMAR_CHROMIUM names the browser when it is not
// `chromium` on PATH.
import { existsSync } from "node:fs";
import { delimiter, join } from "node:path";

// The exit status by which a test says it was skipped.
export const SKIP = 77;

function findChromium() {
  if (process.env.OVIMAR_CHROMIUM) return process.env.OVIMAR_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(delimiter))
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = join(dir, name);
      if (dir && existsSync(candidate)) return candidate;
    }
  return null;
}

// { chromium, puppeteer }; when either is missing, the reason goes to
// standard error and the process exits with SKIP.
export async function browserTools() {
  const chromium = findChromium();
  if (!chromium) {
    console.error("SKIPPED: no chromium on PATH (scripts/setup.sh --tests installs it, or set OVIMAR_CHROMIUM)");
    process.exit(SKIP);
  }
  try {
    return { chromium, puppeteer: (await import("puppeteer-core")).default };
  } catch (error) {
    console.error("SKIPPED: puppeteer-core is not installed in tests/report (scripts/setup.sh --tests installs it)");
    process.exit(SKIP);
  }
}

// Chromium's command line: headless, none of its own network traffic, the
// given fresh profile folder, then the extra flags. The sandbox is left out
// only as root, where chromium refuses to run with it.
export function chromiumArgs(profile, extra = []) {
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile, ...extra];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  args.push("about:blank");
  return args;
}
