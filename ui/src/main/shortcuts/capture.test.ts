import { describe, expect, it } from "vitest";
import { bindingText, KeyCapture } from "./capture";

type Step = ["down" | "up", string];

function run(steps: Step[]) {
  const c = new KeyCapture();
  const finished: string[] = [];
  for (const [kind, key] of steps) {
    if (kind === "down") c.down(key);
    else {
      const done = c.up(key);
      if (done) finished.push(done);
    }
  }
  return finished;
}

describe("shortcut capture", () => {
  it.each<[string, Step[], string[]]>([
    ["shift then space, released in order", [["down", "shift"], ["down", "space"], ["up", "shift"], ["up", "space"]], ["shift+space"]],
    ["shift then space, released reversed", [["down", "shift"], ["down", "space"], ["up", "space"], ["up", "shift"]], ["shift+space"]],
    ["space then ctrl", [["down", "space"], ["down", "ctrl"], ["up", "space"], ["up", "ctrl"]], ["ctrl+space"]],
    ["a repeating key counts once", [["down", "ctrl"], ["down", "k"], ["down", "k"], ["down", "k"], ["up", "k"], ["up", "ctrl"]], ["ctrl+k"]],
    ["nothing finishes while a key is held", [["down", "alt"], ["down", "x"], ["up", "x"]], []],
  ])("%s", (_name, steps, expected) => {
    expect(run(steps)).toEqual(expected);
  });

  it("puts every modifier name first, keeping the order within each group", () => {
    expect(bindingText(["f5", "Super", "a", "shift"])).toBe("Super+shift+f5+a");
  });
});
