// Shared by the browser tests: serves the built pages (build/ui-dist) on 127.0.0.1 with the
// program's content-security policy, opens them in Debian's Chromium through playwright-core, and
// stands in for the desktop shell's bridge (window.__CORVANE__) with a scripted one that answers
// commands, records every call and delivers events. Console errors, page errors and policy
// violations are collected so that a test can require there were none.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const sourceDir = resolve(here, "../../..");
const uiDir = process.env.VEMTRA_UI_DIR ?? join(sourceDir, "ui");
const distDir = resolve(process.env.VEMTRA_UI_DIST ?? join(sourceDir, "build", "ui-dist"));
const { chromium } = createRequire(join(uiDir, "package.json"))("playwright-core");

// The policy the program sends with every page, read from its one definition.
export async function contentSecurityPolicy() {
  const header = await readFile(join(sourceDir, "src/shell/page_policy.h"), "utf8");
  const m = /kContentSecurityPolicy\s*=\s*((?:\s*"[^"]*")+)\s*;/.exec(header);
  if (!m) throw new Error("no kContentSecurityPolicy in page_policy.h");
  return [...m[1].matchAll(/"([^"]*)"/g)].map((s) => s[1]).join("");
}

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
  ".json": "application/json",
};

async function serve() {
  const csp = await contentSecurityPolicy();
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    // Chromium asks for an icon that the program's web views never ask for.
    if (path === "/favicon.ico") return res.writeHead(204).end();
    const file = join(distDir, path.endsWith("/") ? path + "index.html" : path);
    if (!file.startsWith(distDir + "/")) return res.writeHead(403).end();
    try {
      const body = await readFile(file);
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream", "content-security-policy": csp });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return server;
}

// Runs in the page before its scripts: the scripted bridge.
function installBridge(config) {
  const listeners = new Map();
  let nextId = 1;
  const calls = [];
  const answers = config.answers;
  window.__violations = [];
  window.__bridgeGates = {};
  for (const c of config.held ?? []) {
    let resolve;
    const promise = new Promise((r) => (resolve = r));
    window.__bridgeGates[c] = { promise, resolve };
  }
  document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  // The program's windows have no frame around their page: the window is as large as its viewport.
  Object.defineProperty(window, "outerWidth", { get: () => window.innerWidth });
  Object.defineProperty(window, "outerHeight", { get: () => window.innerHeight });
  const deliver = (event, payload) => {
    const m = listeners.get(event);
    if (!m) return 0;
    for (const [id, handler] of [...m.entries()]) handler({ event, id, payload: payload === undefined ? null : payload });
    return m.size;
  };
  const invoke = async (command, args) => {
    calls.push({ command, args: args ?? {} });
    const gate = window.__bridgeGates?.[command];
    if (gate) await gate.promise;
    // A later answer replaces the first one, null included.
    const scripted = window.__bridgeAnswers && command in window.__bridgeAnswers ? window.__bridgeAnswers[command] : answers[command];
    if (command === "plugin:event|emit" || command === "plugin:event|emit_to") {
      return { status: "ok", data: null };
    }
    if (scripted === undefined) {
      if (command.startsWith("plugin:window|")) return { status: "ok", data: command.endsWith("is_maximized") ? false : null };
      return { status: "error", error: `no scripted answer for ${command}` };
    }
    if (scripted && typeof scripted === "object" && "error" in scripted && Object.keys(scripted).length === 1)
      return { status: "error", error: scripted.error };
    return { status: "ok", data: scripted };
  };
  const send = async (command, args) => {
    const r = await invoke(command, args);
    if (r.status !== "ok") throw r.error;
  };
  window.__CORVANE__ = Object.freeze({
    invoke,
    listen(event, handler) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return () => listeners.get(event)?.delete(id);
    },
    emit: (event, payload) => send("plugin:event|emit", { event, payload }),
    emitTo: (label, event, payload) => send("plugin:event|emit_to", { label, event, payload }),
    os: Object.freeze(config.os),
  });
  window.__bridge = {
    calls,
    deliver,
    listening: (event) => listeners.get(event)?.size ?? 0,
  };
}

export async function startHarness() {
  const server = await serve();
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium" });
  const harness = {
    base,
    browser,
    // openPage on this harness.
    open: (path, options) => openPage(harness, path, options),
    async close() {
      await browser.close();
      await new Promise((r) => server.close(r));
    },
  };
  return harness;
}

// Opens a page of the build with scripted answers ({command: data} or {command: {error}}).
// Commands named in `held` get no answer until release().
export async function openPage(harness, path, { answers = {}, held = [], os, viewport, colorScheme = "light", reducedMotion = "no-preference", permissions = [] } = {}) {
  const context = await harness.browser.newContext({ viewport, colorScheme, reducedMotion });
  if (permissions.length) await context.grantPermissions(permissions, { origin: harness.base });
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  await page.addInitScript(installBridge, {
    answers,
    held,
    os: os ?? { platform: "linux", type: "linux", locale: "en-US" },
  });
  await page.goto(harness.base + path);
  return {
    page,
    context,
    // Delivers an event to the page's listeners as the shell would.
    deliver: (event, payload) => page.evaluate(([e, p]) => window.__bridge.deliver(e, p), [event, payload]),
    calls: () => page.evaluate(() => window.__bridge.calls),
    // The page's calls that set its window's size, resizing and stacking (plugin:window|set_…), from
    // call number `from` on, as [operation, arguments].
    windowCalls: async (from = 0) =>
      (await page.evaluate(() => window.__bridge.calls))
        .slice(from)
        .filter((c) => c.command.startsWith("plugin:window|set_"))
        .map((c) => [c.command.slice("plugin:window|".length), c.args]),
    answer: (command, data) => page.evaluate(([c, d]) => ((window.__bridgeAnswers ??= {})[c] = d), [command, data]),
    // Holds the answers of a command until release (the answer is read when released).
    hold: (command) =>
      page.evaluate((c) => {
        let resolve;
        const promise = new Promise((r) => (resolve = r));
        (window.__bridgeGates ??= {})[c] = { promise, resolve };
      }, command),
    release: (command) =>
      page.evaluate((c) => {
        const gate = window.__bridgeGates?.[c];
        delete window.__bridgeGates[c];
        gate?.resolve();
      }, command),
    waitListening: (event) => page.waitForFunction((e) => window.__bridge.listening(e) > 0, event),
    async problems() {
      const violations = await page.evaluate(() => window.__violations);
      return [...problems, ...violations.map((v) => `policy: ${v}`)];
    },
    close: () => context.close(),
  };
}
