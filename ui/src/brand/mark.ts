// The brand mark's two cuts, read from their SVG sources on first use: the view box and the path
// data of the two shapes (structure first, voice second).
import largeSource from "../../../config/brands/vemtra/mark.svg?raw";
import smallSource from "../../../config/brands/vemtra/mark-16.svg?raw";
import { brand } from "./brand";

export type MarkCut = { viewBox: string; structure: string; voice: string };

export function parseMarkSvg(source: string): MarkCut | null {
  const viewBox = /viewBox\s*=\s*"([^"]*)"/.exec(source)?.[1];
  const paths = [...source.matchAll(/<path\b[^>]*\bd\s*=\s*"([^"]*)"/g)].map((m) => m[1]);
  if (!viewBox || paths.length !== 2) return null;
  return { viewBox, structure: paths[0], voice: paths[1] };
}

export function markCutsFrom(large: string, small: string): { large: MarkCut; small: MarkCut } {
  const l = parseMarkSvg(large);
  if (!l) throw new Error(`${brand.name} mark SVG needs exactly two <path> elements`);
  return { large: l, small: parseMarkSvg(small) ?? l };
}

let cuts: { large: MarkCut; small: MarkCut } | null = null;

// The small cut for a finite width of at most 16, otherwise the large one.
export function markCutFor(width: number): MarkCut {
  cuts ??= markCutsFrom(largeSource, smallSource);
  return Number.isFinite(width) && width <= 16 ? cuts.small : cuts.large;
}
