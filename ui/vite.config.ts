/// <reference types="vitest/config" />
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

// Code shared by the pages goes into four modules, each loaded once by the pages that use it. The
// shell's own commands (shell/commands) stay out of them, and so does the card's drawn area
// (shell/drawnArea.ts), which calls one: each goes with the pages that call it, so that a window's
// bundle names only the commands granted to that window. Of the translations only
// English goes into them: every other language is a chunk of its own, fetched when it is chosen.
const SHARED_MODULES: { name: string; test: RegExp }[] = [
  { name: "BrandLockup", test: /[\\/]src[\\/]brand[\\/]BrandLockup\.tsx$/ },
  {
    name: "viewParts",
    test: /[\\/]src[\\/](keys[\\/]|ElementText\.tsx$|elapsedTime\.ts$)/,
  },
  { name: "useChatDictation", test: /[\\/]src[\\/](chat|review-panel)[\\/]|[\\/]src[\\/]icons\.tsx$/ },
  {
    name: "window",
    test: /[\\/]node_modules[\\/](react|react-dom|scheduler|i18next|react-i18next|html-parse-stringify|void-elements|use-sync-external-store)[\\/]|[\\/]src[\\/](shell[\\/](?!commands[\\/]|drawnArea\.ts$)|bindings\.ts$|brand[\\/]|i18n\.ts$|languages\.ts$|resources\.ts$|page\.ts$|outsideText\.tsx$|locales[\\/]en[\\/]|brands[\\/])|[\\/]config[\\/]brand/,
  },
];

export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: process.env.VEMTRA_UI_OUT ?? "dist",
    emptyOutDir: true,
    manifest: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rolldownOptions: {
      input: {
        main: "index.html",
        overlay: "src/overlay/index.html",
        reviewOverlay: "src/overlay/review/index.html",
      },
      output: {
        codeSplitting: {
          groups: SHARED_MODULES.map((m, i) => ({ name: m.name, test: m.test, priority: SHARED_MODULES.length - i })),
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // The suites run beside the program's X and WebKit tests with every core busy: a wall-clock
    // deadline of a few seconds fails a test that is only slow, so only a test that hangs fails.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
