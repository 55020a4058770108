import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";
import { UpdateNoticeModel } from "./updateNoticeModel";
import { installProgress, isManifestForThisApp, NO_UPDATE_CHANNEL, noticeLine, type NoticeState } from "./updates";

const MANIFEST = "https://dl.vemtra.app/updates/vemtra/latest.json";
const manifest = (url: unknown, over: Record<string, unknown> = {}) => ({ brand: "vemtra", platforms: { "windows-x86_64": { url } }, ...over });

describe("manifest validation", () => {
  it.each([
    ["the brand's installer on the manifest's origin", manifest("https://dl.vemtra.app/v/Vemtra-1.2.0-setup.exe"), true],
    ["a percent-encoded file name", manifest("https://dl.vemtra.app/v/Vemtra-1.2.0%20beta-setup.exe"), true],
    ["Offline in any letter case", manifest("https://dl.vemtra.app/v/Vemtra-1.2.0-OffLine-setup.exe"), false],
    ["a foreign origin", manifest("https://evil.example/v/Vemtra-1.2.0-setup.exe"), false],
    ["another port of the same host", manifest("https://dl.vemtra.app:8443/v/Vemtra-1.2.0-setup.exe"), false],
    ["another brand's installer", manifest("https://dl.vemtra.app/v/Other-1.2.0-setup.exe"), false],
    ["the wrong brand id", manifest("https://dl.vemtra.app/v/Vemtra-1.2.0-setup.exe", { brand: "other" }), false],
    ["no platforms", { brand: "vemtra", platforms: {} }, false],
    ["a url that is not one", manifest("not a url"), false],
    ["no url", manifest(undefined), false],
    ["not an object", "vemtra", false],
  ])("%s", (_name, raw, ok) => expect(isManifestForThisApp(raw, MANIFEST, "vemtra", "Vemtra")).toBe(ok));
});

const state = (over: Partial<NoticeState> = {}): NoticeState => ({ checksOn: true, checking: false, update: null, upToDate: false, manualPending: false, installing: false, percent: null, errorKey: null, errorReason: null, ...over });

describe("notice line", () => {
  it.each([
    [{ checksOn: false, update: { version: "2.0.0", notes: "" } }, "footer.updateCheckingDisabled", undefined],
    [{ installing: true, percent: 25 }, "footer.downloading", { progress: " 25" }],
    [{ installing: true, percent: 100 }, "footer.installing", undefined],
    [{ installing: true, percent: 0 }, "footer.preparing", undefined],
    [{ checking: true }, "footer.checkingUpdates", undefined],
    [{ upToDate: true }, "footer.upToDate", undefined],
    [{ update: { version: "2.0.0", notes: "" } }, "footer.updateAvailableVersion", { version: "2.0.0" }],
    [{}, "footer.checkForUpdates", undefined],
  ])("%j → %s", (over, key, values) => expect(noticeLine(state(over))).toEqual(values ? { key, values } : { key }));

  it("a download of 1000 bytes in chunks of 250 reads 25, 50, 75, then 100", () => {
    const next = installProgress();
    expect(next({ event: "Started", data: { contentLength: 1000 } })).toBe(0);
    const seen = [1, 2, 3, 4].map(() => next({ event: "Progress", data: { chunkLength: 250 } }));
    expect(seen).toEqual([25, 50, 75, 100]);
    expect(seen.slice(0, 3).map((p) => noticeLine(state({ installing: true, percent: p })).values?.progress)).toEqual([" 25", " 50", " 75"]);
  });
});

describe("update notice", () => {
  const GOOD = { version: "2.0.0", body: "Faster.", rawJson: manifest("https://dl.vemtra.app/v/Vemtra-2.0.0-setup.exe") };

  function model(found: unknown, over: Record<string, unknown> = {}) {
    const timers: { fn: () => void; ms: number }[] = [];
    const updater = { check: vi.fn(async () => found as never), downloadAndInstall: vi.fn(async () => {}), restart: vi.fn(async () => {}) };
    const m = new UpdateNoticeModel({ updater, isRecording: async () => false, isPortable: async () => false, setTimeout: (fn, ms) => timers.push({ fn, ms }), clearTimeout: () => {}, setInterval: (fn, ms) => timers.push({ fn, ms }), clearInterval: () => {}, ...over });
    return { m, timers, updater };
  }

  it("a user check that finds nothing shows Up to date for 3 s", async () => {
    const { m, timers } = model(null);
    m.setChecksOn(true, false);
    await m.userCheck();
    expect(noticeLine(m.getSnapshot()).key).toBe("footer.upToDate");
    expect(timers.map((t) => t.ms)).toEqual([3000]);
    timers[0].fn();
    expect(noticeLine(m.getSnapshot()).key).toBe("footer.checkForUpdates");
  });

  // The build's missing update channel has a text in every language; another answer is the
  // updater's own words.
  it.each([
    ["This build has no update channel; updates come with its package.", "footer.updateNoChannel", null],
    ["the server could not be reached", "footer.updateCheckFailed", "the server could not be reached"],
    [new Error("timed out"), "footer.updateCheckFailed", "timed out"],
    ["", "footer.updateCheckFailed", null],
  ])("a user check refused with %j shows %s (%j); a refused automatic one shows nothing", async (answer, key, reason) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { m, updater } = model(null);
    updater.check.mockRejectedValue(answer);
    m.setChecksOn(true, true);
    await vi.waitFor(() => expect(m.getSnapshot().checking).toBe(false));
    expect([m.getSnapshot().errorKey, m.getSnapshot().errorReason]).toEqual([null, null]);
    await m.userCheck();
    expect([m.getSnapshot().errorKey, m.getSnapshot().errorReason]).toEqual([key, reason]);
  });

  it("knows the updater's answer of a build without an update channel by the program's own text", () => {
    const header = readFileSync(join(__dirname, "../../../../src/shell/plugins/updater.h"), "utf8");
    expect(/kNoUpdateChannel\s*=\s*"([^"]*)"/.exec(header)?.[1]).toBe(NO_UPDATE_CHANNEL);
  });

  it("an automatic notice checks at once and daily; a foreign manifest offers nothing", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { m, timers, updater } = model({ ...GOOD, rawJson: manifest("https://evil.example/Vemtra-2.0.0-setup.exe") });
    m.setChecksOn(true, true);
    await vi.waitFor(() => expect(updater.check).toHaveBeenCalledWith(30000));
    expect(timers.map((t) => t.ms)).toEqual([86400000]);
    await vi.waitFor(() => expect(m.getSnapshot().checking).toBe(false));
    expect(m.getSnapshot().update).toBeNull();
    expect(console.warn).toHaveBeenCalledWith("Ignoring an update manifest that is not for this app");
  });

  it("turning checks off forgets the offered update", async () => {
    const { m } = model(GOOD);
    m.setChecksOn(true, false);
    await m.userCheck();
    expect(m.getSnapshot().update).toEqual({ version: "2.0.0", notes: "Faster." });
    m.setChecksOn(false, false);
    expect([m.getSnapshot().update, noticeLine(m.getSnapshot()).key]).toEqual([null, "footer.updateCheckingDisabled"]);
  });

  it("installing during a dictation is refused; otherwise it installs and restarts", async () => {
    let recording = true;
    const { m, updater } = model(GOOD, { isRecording: async () => recording });
    m.setChecksOn(true, false);
    await m.userCheck();
    await m.install();
    expect([m.getSnapshot().errorKey, updater.downloadAndInstall.mock.calls.length]).toEqual(["footer.updateBusyDictating", 0]);
    recording = false;
    await m.install();
    expect([updater.downloadAndInstall.mock.calls.length, updater.restart.mock.calls.length]).toEqual([1, 1]);
  });

  it("a portable copy opens the download dialog instead of installing", async () => {
    const { m } = model(GOOD, { isPortable: async () => true });
    m.setChecksOn(true, false);
    await m.userCheck();
    await m.click();
    expect([m.getSnapshot().portableOpen, m.getSnapshot().confirmOpen]).toEqual([true, false]);
  });
});
