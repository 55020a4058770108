import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { BrandMark } from "./BrandMark";
import { markCutsFrom, parseMarkSvg } from "./mark";

const viewBoxOf = (props: Parameters<typeof BrandMark>[0]) =>
  render(<BrandMark {...props} />).container.querySelector("svg")!.getAttribute("viewBox");

describe("BrandMark", () => {
  it.each([
    [{ width: 16 }, "0 0 16 16"],
    [{ width: 17 }, "0 0 256 256"],
    [{ width: Number.NaN }, "0 0 256 256"],
    [{}, "0 0 256 256"],
  ])("%j draws the cut %s", (props, viewBox) => expect(viewBoxOf(props)).toBe(viewBox));

  it("fills the structure and the voice from the theme, or both with the text colour", () => {
    const fills = (tone: "brand" | "mono") =>
      [...render(<BrandMark tone={tone} />).container.querySelectorAll("path")].map((p) => p.getAttribute("fill"));
    expect(fills("brand")).toEqual(["var(--color-mark-structure)", "var(--color-accent)"]);
    expect(fills("mono")).toEqual(["currentColor", "currentColor"]);
  });
});

describe("mark sources", () => {
  const svg = (paths: number) => `<svg viewBox="0 0 8 8">${'<path d="M0 0H1V1Z"/>'.repeat(paths)}</svg>`;
  it("needs exactly two shapes; a broken small cut falls back to the large one", () => {
    expect(parseMarkSvg(svg(3))).toBeNull();
    const cuts = markCutsFrom(svg(2), svg(1));
    expect(cuts.small).toBe(cuts.large);
    expect(() => markCutsFrom(svg(1), svg(2))).toThrow("Vemtra mark SVG needs exactly two <path> elements");
  });
});
