import { render } from "@testing-library/react";
import i18next from "i18next";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it } from "vitest";
import { ElementText } from "./ElementText";
import { createTranslator } from "./i18n";

const t = createTranslator(
  {
    en: {
      translation: {
        keys: "Press <keys/> to finish",
        code: "Use <code>{{name}}</code> here",
        numbered: "<0>first</0> and <1/>",
        stray: "a < b and <unknown/> and <code>open",
        label: "{{label}} inserted",
      },
    },
  },
  i18next.createInstance(),
);

function html(i18nKey: string, components: Parameters<typeof ElementText>[0]["components"], values?: Record<string, unknown>) {
  return render(
    <I18nextProvider i18n={t}>
      <ElementText i18nKey={i18nKey} components={components} values={values} />
    </I18nextProvider>,
  ).container.innerHTML;
}

describe("ElementText", () => {
  it.each([
    ["keys", { keys: <kbd>Ctrl</kbd> }, undefined, "Press <kbd>Ctrl</kbd> to finish"],
    ["code", { code: <code /> }, { name: "x" }, "Use <code>x</code> here"],
    ["numbered", [<b />, <i>two</i>], undefined, "<b>first</b> and <i>two</i>"],
    ["stray", { code: <code /> }, undefined, "a &lt; b and &lt;unknown/&gt; and &lt;code&gt;open"],
    ["label", {}, { label: "<img src=x onerror=alert(1)>" }, "&lt;img src=x onerror=alert(1)&gt; inserted"],
    ["code", { code: <code /> }, { name: "<keys/>" }, "Use <code>&lt;keys/&gt;</code> here"],
    ["label", undefined, { label: <bdi>Sig</bdi> }, "<bdi>Sig</bdi> inserted"],
    ["code", { code: <code /> }, { name: <span dir="auto">x</span> }, 'Use <code><span dir="auto">x</span></code> here'],
  ])("%s", (key, components, values, out) => expect(html(key, components, values)).toBe(out));
});
