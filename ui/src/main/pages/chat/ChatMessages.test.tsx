import { cleanup, fireEvent, render } from "@testing-library/react";
import i18next from "i18next";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it } from "vitest";
import { createTranslator, resources } from "../../../i18n";
import { installFakeBridge } from "../../testBridge";
import { ChatMessages } from "./ChatMessages";
import type { ChatEntry } from "./chatModel";

const bridge = installFakeBridge({ "plugin:opener|open_url": null });
Element.prototype.scrollIntoView = () => {};

afterEach(() => {
  cleanup();
  bridge.calls.length = 0;
});

const HOSTILE = 'Hi <b onclick="x()">bold</b><script>alert(1)</script> <img src=x onerror="x()"> [run](javascript:alert(1)) and [site](https://example.com/a)';

const t = createTranslator(resources, i18next.createInstance());

function draw(message: ChatEntry) {
  return render(
    <I18nextProvider i18n={t}>
      <ChatMessages messages={[message]} streaming={false} />
    </I18nextProvider>,
  ).container;
}

describe("chat messages", () => {
  it("draws an answer as Markdown: raw HTML skipped, a javascript: link left as text, a web link opened outside", () => {
    const box = draw({ role: "assistant", content: "**Sure.** " + HOSTILE });
    expect(box.querySelector("b, script, img, [onclick], [onerror]")).toBeNull();
    expect(box.querySelector("strong")?.textContent).toBe("Sure.");
    const links = [...box.querySelectorAll("a")];
    expect(links.map((a) => [a.textContent, a.getAttribute("href")])).toEqual([["site", "https://example.com/a"]]);
    expect(box.textContent).toContain("run and site");
    expect(fireEvent.click(links[0]!)).toBe(false);
    expect(bridge.calls).toEqual([{ command: "plugin:opener|open_url", args: { url: "https://example.com/a" } }]);
  });

  it.each([
    ["the user's message", { role: "user", content: HOSTILE }],
    ["an error reply", { role: "assistant", content: HOSTILE, error: true }],
  ] as [string, ChatEntry][])("shows %s as the text it is", (_name, message) => {
    const box = draw(message);
    expect(box.querySelector("a, b, script, img")).toBeNull();
    expect(box.textContent).toContain(HOSTILE);
  });
});
