// The rules behind the Advanced page's controls that are more than one setting each.
import type { AppSettings, AvailableAccelerators, GpuDeviceOption } from "../../../bindings";

export const MAX_CUSTOM_WORD = 50;

export function cleanCustomWord(text: string): string {
  return text.trim().replace(/[<>"']/g, "");
}

// Whether the add button may be pressed for the field's text.
export function canAddCustomWord(text: string): boolean {
  const trimmed = text.trim();
  return trimmed !== "" && !text.includes(" ") && trimmed.length <= MAX_CUSTOM_WORD;
}

// The word to add, or null when the cleaned text is not one word of at most 50 characters.
export function customWordToAdd(text: string): string | null {
  const word = cleanCustomWord(text);
  return word !== "" && !/\s/.test(word) && [...word].length <= MAX_CUSTOM_WORD ? word : null;
}

// One value for the pair transcribe_accelerator and transcribe_gpu_device: "auto", "cpu" or "gpu:<id>".
export function accelChoice(settings: Pick<AppSettings, "transcribe_accelerator" | "transcribe_gpu_device"> | null): string {
  const accel = settings?.transcribe_accelerator;
  const device = settings?.transcribe_gpu_device ?? -1;
  if (accel === "cpu") return "cpu";
  if (accel === "gpu" && device >= 0) return `gpu:${device}`;
  return "auto";
}

export function accelSettings(choice: string): { accelerator: "auto" | "cpu" | "gpu"; device: number } {
  if (choice === "cpu") return { accelerator: "cpu", device: -1 };
  if (choice.startsWith("gpu:")) {
    const device = Number(choice.slice(4));
    if (Number.isInteger(device) && device >= 0) return { accelerator: "gpu", device };
  }
  return { accelerator: "auto", device: -1 };
}

export function memoryLabel(totalMb: number): string {
  return totalMb >= 1024 ? `${(totalMb / 1024).toFixed(1)} GB` : `${totalMb} MB`;
}

export function gpuOptionLabel(gpu: GpuDeviceOption): string {
  return `${gpu.name} (${memoryLabel(gpu.total_vram_mb)})`;
}

const ORT_LABELS: Record<string, string> = { auto: "Auto", cpu: "CPU", cuda: "CUDA", directml: "DirectML", rocm: "ROCm" };

// The ONNX accelerator choices, "auto" first; the row shows only when there are more than two.
export function ortOptions(accelerators: AvailableAccelerators | null): { value: string; label: string }[] {
  const names = accelerators?.ort ?? [];
  const list = names.includes("auto") ? names : ["auto", ...names];
  return list.map((value) => ({ value, label: ORT_LABELS[value] ?? value }));
}

// The value the history-limit field stores: whole numbers from 0 to 1000 only.
export function parseHistoryLimit(text: string): number | null {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const n = Number(trimmed);
  return n <= 1000 ? n : null;
}
