// @vitest-environment node
// The modules of one window import only their own and the shared ones: a piece that two windows
// use lives outside every window's folder, so that no window's pages carry another's. A window's
// folder is the folder of the script its page starts (the build's inputs); a window whose folder
// lies inside another's owns its own folder.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { parseSync } from "vite";
import { describe, expect, it } from "vitest";
import config from "../vite.config";

const UI = resolve(__dirname, "..");
const SRC = join(UI, "src");

type Window = { name: string; folder: string };

// Each input page of the build and the folder of the module script it starts.
function windows(): Window[] {
  const input = config.build?.rolldownOptions?.input;
  if (typeof input !== "object" || input === null || Array.isArray(input)) throw new Error("the build names no pages");
  return Object.entries(input).map(([name, page]) => {
    const html = join(UI, page);
    const script = /<script\s+type="module"\s+src="([^"]+)"/.exec(readFileSync(html, "utf8"))?.[1];
    if (!script) throw new Error(`${page} starts no module script`);
    const entry = script.startsWith("/") ? join(UI, script) : resolve(dirname(html), script);
    return { name, folder: dirname(entry) };
  });
}

// The window whose folder holds the path (the innermost), or null for a shared module.
function ownerOf(path: string, all: readonly Window[]): Window | null {
  const holding = all.filter((w) => path === w.folder || path.startsWith(w.folder + sep));
  return holding.sort((a, b) => b.folder.length - a.folder.length)[0] ?? null;
}

const stringLiterals = (text: string) => [...text.matchAll(/"([^"]*)"|'([^']*)'/g)].map((m) => m[1] ?? m[2]);

// What a module names as its imports: static imports and re-exports, dynamic imports of a string,
// the folders of import.meta.glob patterns, and a style sheet's @import and url().
function importsOf(file: string, text: string): string[] {
  if (file.endsWith(".css")) return [...text.matchAll(/@import\s+(?:url\(\s*)?["']([^"']+)["']|url\(\s*["']?([^"')]+)["']?\s*\)/g)].map((m) => m[1] ?? m[2]);
  const parsed = parseSync(file, text);
  if (parsed.errors.length > 0) throw new Error(`${file} does not parse: ${parsed.errors[0].message}`);
  const m = parsed.module;
  const named = [
    ...m.staticImports.map((i) => i.moduleRequest.value),
    ...m.staticExports.flatMap((e) => e.entries.flatMap((x) => (x.moduleRequest ? [x.moduleRequest.value] : []))),
    ...m.dynamicImports.flatMap((d) => stringLiterals(text.slice(d.moduleRequest.start, d.moduleRequest.end)).slice(0, 1)),
  ];
  const globs = [...text.matchAll(/import\.meta\.glob\s*(?:<[^>]*>)?\s*\(\s*(\[[^\]]*\]|"[^"]*"|'[^']*')/g)]
    .flatMap((g) => stringLiterals(g[1]))
    .filter((p) => !p.startsWith("!"))
    .map((p) => p.replace(/[^/]*[*{[].*$/, ""));
  return [...named, ...globs];
}

// A specifier of the project's own files as a path (a package's is null).
function target(file: string, specifier: string): string | null {
  const path = specifier.replace(/[?#].*$/, "");
  if (path.startsWith("/")) return join(UI, path);
  if (path.startsWith(".")) return resolve(dirname(file), path);
  return null;
}

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((e) => {
    const path = join(folder, e.name);
    if (e.isDirectory()) return sourceFiles(path);
    return /\.(tsx?|css)$/.test(e.name) ? [path] : [];
  });
}

describe("importsOf", () => {
  it.each([
    ["a.ts", 'import type { A } from "./types";\nimport { b } from \'../b\';', ["./types", "../b"]],
    ["a.ts", 'export * from "./all";\nexport { c as d } from "../c";\nexport const e = 1;', ["./all", "../c"]],
    ["a.tsx", 'const P = lazy(() => import("./Page"));\nconst f = <div title="./not" />;', ["./Page"]],
    ["a.ts", 'import "./side.css";\nimport raw from "./notes.md?raw";\nimport React from "react";', ["./side.css", "./notes.md?raw", "react"]],
    ["a.ts", 'const f = import.meta.glob<string>(["./notes/*.md", "!./notes/x.md"], { eager: true });', ["./notes/"]],
    ["a.css", '@import "tailwindcss";\n@import url("../base.css");\nsrc: url(../fonts/f.woff2) format("woff2");', ["tailwindcss", "../base.css", "../fonts/f.woff2"]],
  ])("%s: %s", (file, text, out) => expect(importsOf(file, text)).toEqual(out));
});

describe("windowImports", () => {
  it("finds each window's folder from the build's pages", () => {
    const found = windows().map((w) => [w.name, relative(UI, w.folder)]);
    expect(found).toEqual(expect.arrayContaining([["main", "src/main"], ["overlay", "src/overlay"]]));
  });

  it("no module imports a window's module but that window's own", () => {
    const all = windows();
    const crossings: string[] = [];
    const own = new Map<string, number>();
    for (const file of sourceFiles(SRC)) {
      const from = ownerOf(file, all);
      for (const specifier of importsOf(file, readFileSync(file, "utf8"))) {
        const path = target(file, specifier);
        const to = path === null ? null : ownerOf(path, all);
        if (to === null) continue;
        if (to === from) own.set(to.name, (own.get(to.name) ?? 0) + 1);
        else crossings.push(`${relative(UI, file)} (${from?.name ?? "shared"}) imports ${specifier} (${to.name})`);
      }
    }
    expect(crossings).toEqual([]);
    // The check reads imports at all: every window's modules import each other.
    for (const w of all) expect(own.get(w.name) ?? 0, w.name).toBeGreaterThan(0);
  });
});
