// Bundle sizes of the built pages (scripts and styles each page loads, per Vite's manifest, without
// fonts), raw and gzip, beside a bare React page built the same way, against the budgets.
// Usage: node bench/ui_bundle.mjs [build/ui-dist]   (reports; never fails on a budget)
import { readFile } from "node:fs/promises";
import { mkdtemp, rm } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

const source = resolve(fileURLToPath(new URL("..", import.meta.url)));
const dist = resolve(process.argv[2] ?? join(source, "build", "ui-dist"));
const PAGES = [
  ["main", "index.html", 1.5e6],
  ["overlay", "src/overlay/index.html", 450e3],
  ["review", "src/overlay/review/index.html", 500e3],
];

async function pageFiles(distDir, entry) {
  const manifest = JSON.parse(await readFile(join(distDir, ".vite", "manifest.json"), "utf8"));
  const files = new Set();
  const visit = (key) => {
    const chunk = manifest[key];
    if (!chunk || files.has(chunk.file)) return;
    files.add(chunk.file);
    (chunk.css ?? []).forEach((c) => files.add(c));
    (chunk.imports ?? []).forEach(visit);
  };
  visit(entry);
  let raw = 0;
  let gzip = 0;
  for (const f of files) {
    if (!/\.(js|css)$/.test(f)) continue;
    const bytes = await readFile(join(distDir, f));
    raw += bytes.length;
    gzip += gzipSync(bytes, { level: 9 }).length;
  }
  return { raw, gzip };
}

async function barePage() {
  const { build } = createRequire(join(source, "ui", "package.json"))("vite");
  const out = await mkdtemp(join(tmpdir(), "vemtra-bare-"));
  try {
    const react = (await import(join(source, "ui", "node_modules", "@vitejs", "plugin-react", "dist", "index.js"))).default;
    await build({
      root: join(source, "ui", "bench", "bare"),
      configFile: false,
      logLevel: "warn",
      plugins: [react()],
      build: { outDir: out, emptyOutDir: true, manifest: true, modulePreload: { polyfill: false } },
    });
    return await pageFiles(out, "index.html");
  } finally {
    await rm(out, { recursive: true, force: true });
  }
}

const kb = (n) => `${(n / 1000).toFixed(1)} KB`;
const bare = await barePage();
console.log(`${"page".padEnd(8)} ${"raw".padStart(10)} ${"gzip".padStart(10)} ${"budget".padStart(10)}`);
console.log(`${"bare".padEnd(8)} ${kb(bare.raw).padStart(10)} ${kb(bare.gzip).padStart(10)}`);
for (const [name, entry, budget] of PAGES) {
  const s = await pageFiles(dist, entry);
  const verdict = s.raw <= budget ? "within" : "OVER";
  console.log(`${name.padEnd(8)} ${kb(s.raw).padStart(10)} ${kb(s.gzip).padStart(10)} ${kb(budget).padStart(10)} ${verdict}`);
}
