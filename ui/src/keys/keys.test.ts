import { describe, expect, it } from "vitest";
import { formatKeyPart, formatShortcut, keyNameFromEvent, splitBindingKeys, stripSide, type Platform } from "./keys";

describe("splitBindingKeys", () => {
  it.each([
    ["ctrl+shift+space", ["Ctrl", "Shift", "Space"]],
    ["super+shift+e", ["Win", "Shift", "E"]],
    ["command+k", ["Cmd", "K"]],
    ["ctrl++", ["Ctrl", "+"]],
    ["ctrl+++", ["Ctrl", "+"]],
    ["Control+Escape", ["Ctrl", "Esc"]],
    ["shift_left+page up", ["Left Shift", "Page Up"]],
    ["", []],
    [null, []],
  ])("%s", (binding, keys) => expect(splitBindingKeys(binding)).toEqual(keys));
});

describe("formatShortcut and formatKeyPart", () => {
  it.each([
    ["shift_right+f12", "Right Shift + F12"],
    ["ctrl+shift_left+a", "Ctrl + Left Shift + A"],
    ["fn+page down", "fn + Page Down"],
    ["alt+/", "Alt + /"],
    ["", ""],
  ])("%s", (binding, text) => expect(formatShortcut(binding)).toBe(text));

  it.each([
    ["  ctrl ", "Ctrl"],
    ["f5", "F5"],
    ["caps lock", "Caps Lock"],
    ["alt_right", "Right Alt"],
    ["   ", ""],
  ])("part %j", (part, text) => expect(formatKeyPart(part)).toBe(text));
});

describe("stripSide", () => {
  it.each([
    ["left shift", "shift"],
    ["right ctrl", "ctrl"],
    ["page up", "page up"],
    ["left", "left"],
    ["left shift key", "left shift key"],
  ])("%s", (name, out) => expect(stripSide(name)).toBe(out));
});

describe("keyNameFromEvent", () => {
  const cases: [string, { code?: string; key?: string; keyCode?: number }, Platform, string][] = [
    ["right Alt on macos", { code: "AltRight", key: "Alt" }, "macos", "option"],
    ["right Alt on linux", { code: "AltRight", key: "Alt" }, "linux", "alt"],
    ["Windows key by code", { code: "MetaLeft", key: "Meta" }, "windows", "super"],
    ["Windows key by value on windows", { key: "Meta" }, "windows", "win"],
    ["Meta by value on macos", { key: "Meta" }, "macos", "command"],
    ["Meta by value on linux", { key: "OS" }, "linux", "super"],
    ["function key", { code: "F11" }, "linux", "f11"],
    ["letter", { code: "KeyQ", key: "q" }, "linux", "q"],
    ["digit", { code: "Digit7" }, "linux", "7"],
    ["numpad digit", { code: "Numpad4" }, "linux", "numpad 4"],
    ["numpad operator", { code: "NumpadAdd" }, "linux", "numpad +"],
    ["punctuation", { code: "Backslash" }, "linux", "\\"],
    ["page down", { code: "PageDown" }, "linux", "page down"],
    ["unnamed code", { code: "IntlRo" }, "linux", "intlro"],
    ["space by value", { key: " " }, "linux", "space"],
    ["arrow by value", { key: "ArrowLeft" }, "linux", "left"],
    ["other value", { key: "Ä" }, "linux", "ä"],
    ["nothing but a number", { keyCode: 229 }, "linux", "unknown-229"],
    ["nothing at all", {}, "linux", "unknown-0"],
  ];
  it.each(cases)("%s", (_, event, platform, name) => expect(keyNameFromEvent(event, platform)).toBe(name));
});
