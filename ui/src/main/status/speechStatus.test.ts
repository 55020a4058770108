import { describe, expect, it } from "vitest";
import type { ModelInfo } from "../../bindings";
import type { ModelState } from "../stores/modelStore";
import { deriveSpeechStatus } from "./speechStatus";

const base = {
  models: [{ id: "m", is_downloaded: true } as ModelInfo, { id: "n", is_downloaded: false } as ModelInfo],
  currentModel: "m",
  engineState: "unknown",
  engineError: null,
  downloadingModels: new Set<string>(),
  downloadProgress: {},
  verifyingModels: new Set<string>(),
  extractingModels: new Set<string>(),
  loading: false,
} satisfies Partial<ModelState>;

type Case = [string, Partial<ModelState>, { downloaded: number; total: number } | null, { kind: string; tone: string; percent?: number | null; hintKey?: string | null; error?: string | null }];

const cases: Case[] = [
  ["engine loading wins", { engineState: "loading", currentModel: "" }, null, { kind: "loading", tone: "busy" }],
  ["engine loaded is ready", { engineState: "loaded", currentModel: "" }, null, { kind: "ready", tone: "ready", hintKey: null }],
  ["list not loaded yet", { loading: true }, null, { kind: "loading", tone: "busy" }],
  ["installed and unloaded loads on demand", { engineState: "unloaded" }, null, { kind: "ready", tone: "ready", hintKey: "speechStatus.hint.loadsOnDemand" }],
  ["installed but failed to load", { engineState: "error", engineError: "bad file" }, null, { kind: "error", tone: "error", error: "bad file" }],
  ["first-run download running", { currentModel: "" }, { downloaded: 250, total: 1000 }, { kind: "downloading", tone: "busy", percent: 25 }],
  ["first-run download at its total", { currentModel: "" }, { downloaded: 1000, total: 1000 }, { kind: "preparing", tone: "busy" }],
  ["current model's download chosen", { currentModel: "n", downloadingModels: new Set(["x", "n"]), downloadProgress: { x: { model_id: "x", downloaded: 0, total: 0, percentage: 10 }, n: { model_id: "n", downloaded: 0, total: 0, percentage: 66.6 } } }, null, { kind: "downloading", tone: "busy", percent: 67 }],
  ["a percentage that is not a number reads 0", { currentModel: "", downloadingModels: new Set(["x"]), downloadProgress: { x: { model_id: "x", downloaded: 0, total: 0, percentage: Number.NaN } } }, null, { kind: "downloading", tone: "busy", percent: 0 }],
  ["unpacking is preparing", { currentModel: "", extractingModels: new Set(["n"]) }, null, { kind: "preparing", tone: "busy" }],
  ["nothing installed", { currentModel: "" }, null, { kind: "missing", tone: "error" }],
];

describe("SpeechStatus", () => {
  it.each(cases)("%s", (_name, over, progress, expected) => {
    const status = deriveSpeechStatus({ ...base, ...over } as ModelState, progress);
    expect(status).toMatchObject(expected);
    expect([status.labelKey, status.needsFix]).toEqual([`speechStatus.${expected.kind}`, expected.tone === "error"]);
  });
});
