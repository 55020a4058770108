import { describe, expect, it } from "vitest";
import { compareVersions, latestReleaseNote, notesFromFiles, parseVersion, pickReleaseNote, RELEASE_NOTES } from "./releaseNotes";

const notes = ["0.8.4", "0.9.0", "1.0.0"].map((version) => ({ version, markdown: `# ${version}` }));

describe("pickReleaseNote", () => {
  it.each([
    ["0.9.3", "0.8.4", "0.9.0"],
    ["0.9.3", "0.9.0", null],
    ["0.9.3", "", "0.9.0"],
    ["0.9.3", "someday", "0.9.0"],
    ["0.9.3", null, "0.9.0"],
    ["0.8.0", "", null],
    ["1.2.0", "0.9.0", "1.0.0"],
    ["not a version", "", null],
  ])("current %s, last seen %s → %s", (current, seen, expected) => {
    expect(pickReleaseNote(current, seen, notes)?.version ?? null).toBe(expected);
  });
});

describe("release note table", () => {
  it("enters version-named files only, ordering by the three numbers", () => {
    const table = notesFromFiles({ "./notes/README.md": "x", "./notes/v1.10.0-beta.md": "b", "./notes/1.9.9.md": "a" });
    expect(table.map((n) => n.version).sort()).toEqual(["1.9.9", "v1.10.0-beta"]);
    expect(latestReleaseNote(table)?.version).toBe("v1.10.0-beta");
  });

  it("reads versions and compares them", () => {
    expect(parseVersion(" V2.3.4rc1 ")).toEqual([2, 3, 4]);
    expect(parseVersion("2.3")).toBeNull();
    expect(compareVersions("1.2.10", "1.2.9")).toBeGreaterThan(0);
    expect(compareVersions("x", "1.0.0")).toBe(0);
  });

  it("carries the 0.9.0 note, which greets with the brand name", () => {
    expect(RELEASE_NOTES.map((n) => n.version)).toEqual(["0.9.0"]);
    expect(RELEASE_NOTES[0].markdown).toMatch(/^# Welcome to Vemtra/);
  });
});
