import { describe, expect, it } from "vitest";
import { formatElapsed } from "./elapsedTime";

describe("formatElapsed", () => {
  it.each([
    [0, "0:00"],
    [7, "0:07"],
    [65, "1:05"],
    [600, "10:00"],
  ])("formatElapsed(%i)", (s, out) => expect(formatElapsed(s)).toBe(out));
});
