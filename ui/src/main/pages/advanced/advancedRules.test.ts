import { describe, expect, it } from "vitest";
import { accelChoice, accelSettings, canAddCustomWord, customWordToAdd, gpuOptionLabel, ortOptions, parseHistoryLimit } from "./advancedRules";

describe("custom words", () => {
  it.each([
    ["<Foo>", true, "Foo"],
    [`"it's"`, true, "its"],
    [" Foo ", false, "Foo"],
    ["two words", false, null],
    ["x".repeat(50), true, "x".repeat(50)],
    ["x".repeat(51), false, null],
    ["   ", false, null],
    ["<>", true, null],
  ])("%j", (text, enabled, word) => {
    expect(canAddCustomWord(text)).toBe(enabled);
    expect(customWordToAdd(text)).toBe(word);
  });
});

describe("acceleration choice", () => {
  it.each([
    [{ transcribe_accelerator: "cpu", transcribe_gpu_device: 2 }, "cpu"],
    [{ transcribe_accelerator: "gpu", transcribe_gpu_device: 1 }, "gpu:1"],
    [{ transcribe_accelerator: "gpu", transcribe_gpu_device: -1 }, "auto"],
    [{ transcribe_accelerator: "auto", transcribe_gpu_device: 0 }, "auto"],
    [null, "auto"],
  ] as const)("%j → %s", (settings, choice) => {
    expect(accelChoice(settings as never)).toBe(choice);
  });

  it("stores the pair of each choice", () => {
    expect(accelSettings("gpu:3")).toEqual({ accelerator: "gpu", device: 3 });
    expect(accelSettings("cpu")).toEqual({ accelerator: "cpu", device: -1 });
    expect(accelSettings("auto")).toEqual({ accelerator: "auto", device: -1 });
  });

  it("labels devices and ONNX back ends", () => {
    expect(gpuOptionLabel({ id: 0, name: "RTX", total_vram_mb: 8192 })).toBe("RTX (8.0 GB)");
    expect(gpuOptionLabel({ id: 1, name: "iGPU", total_vram_mb: 512 })).toBe("iGPU (512 MB)");
    expect(ortOptions({ transcribe: [], ort: ["cpu", "cuda", "xnn"], gpu_devices: [] }).map((o) => o.label)).toEqual(["Auto", "CPU", "CUDA", "xnn"]);
    expect(ortOptions({ transcribe: [], ort: ["auto", "cpu"], gpu_devices: [] })).toHaveLength(2);
  });
});

describe("history limit", () => {
  it.each([
    ["100", 100],
    ["0", 0],
    ["1000", 1000],
    ["1001", null],
    ["-1", null],
    ["1.5", null],
    ["", null],
    ["ten", null],
  ])("%j → %s", (text, value) => {
    expect(parseHistoryLimit(text)).toBe(value);
  });
});
