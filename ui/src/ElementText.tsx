// A translated text with elements in it: "<keys/> to finish" puts the element named keys where the
// placeholder is; "<code>x</code>" wraps x in the element named code; "<0>…</0>" uses an element by
// position. Only the translation text is read for placeholders: interpolated values (and anything
// that starts no known placeholder) are shown as plain text, except values that are elements
// themselves (an outside text isolated in its own element), which stand where their {{name}} is.
import { cloneElement, Fragment, isValidElement, type ReactElement, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

type Components = Record<string, ReactElement> | readonly ReactElement[];
type Node = { text: string } | { name: string; children: Node[] };

const TAG = /<(\/?)([A-Za-z0-9_]+)\s*(\/?)>/g;

function lookup(components: Components, name: string): ReactElement | undefined {
  const c = Array.isArray(components) ? components[Number(name)] : (components as Record<string, ReactElement>)[name];
  return isValidElement(c) ? c : undefined;
}

// Parses the placeholders of known elements; everything else stays text.
export function parseElementText(template: string, known: (name: string) => boolean): Node[] {
  const root: Node[] = [];
  const stack: { name: string; children: Node[]; raw: string }[] = [];
  const out = () => (stack.length ? stack[stack.length - 1].children : root);
  const pushText = (text: string) => {
    if (!text) return;
    const list = out();
    const last = list[list.length - 1];
    if (last && "text" in last) last.text += text;
    else list.push({ text });
  };
  let pos = 0;
  for (const m of template.matchAll(TAG)) {
    const [raw, closing, name, selfClosing] = m;
    pushText(template.slice(pos, m.index));
    pos = m.index + raw.length;
    if (!known(name) || (closing && selfClosing)) {
      pushText(raw);
    } else if (selfClosing) {
      out().push({ name, children: [] });
    } else if (closing) {
      const open = stack[stack.length - 1];
      if (open && open.name === name) {
        stack.pop();
        out().push({ name, children: open.children });
      } else {
        pushText(raw);
      }
    } else {
      stack.push({ name, children: [], raw });
    }
  }
  pushText(template.slice(pos));
  // Openings never closed are text again.
  while (stack.length) {
    const open = stack.pop()!;
    const list = out();
    pushText(open.raw);
    list.push(...open.children);
  }
  return root;
}

const VALUE = /\{\{\s*([A-Za-z0-9_.]+)\s*\}\}/g;

function interpolate(text: string, values: Record<string, unknown>): ReactNode[] {
  const out: ReactNode[] = [];
  let pos = 0;
  for (const m of text.matchAll(VALUE)) {
    const [all, name] = m;
    const value = name in values ? values[name] : all;
    out.push(text.slice(pos, m.index), isValidElement(value) ? cloneElement(value, { key: m.index }) : String(value));
    pos = m.index + all.length;
  }
  out.push(text.slice(pos));
  return out;
}

function render(nodes: Node[], components: Components, values: Record<string, unknown>): ReactNode[] {
  return nodes.map((n, i) => {
    if ("text" in n) return <Fragment key={i}>{interpolate(n.text, values)}</Fragment>;
    const element = lookup(components, n.name)!;
    if (n.children.length === 0) return cloneElement(element, { key: i });
    return cloneElement(element, { key: i }, ...render(n.children, components, values));
  });
}

export type ElementTextProps = {
  i18nKey: string;
  components?: Components;
  values?: Record<string, unknown>;
  defaultValue?: string;
};

export function ElementText({ i18nKey, components = {}, values = {}, defaultValue }: ElementTextProps) {
  const { t, i18n } = useTranslation();
  const template = t(i18nKey, { ...values, defaultValue, skipInterpolation: true }) as string;
  const all = { ...(i18n.options.interpolation?.defaultVariables ?? {}), ...values };
  const nodes = parseElementText(template, (name) => lookup(components, name) !== undefined);
  return <>{render(nodes, components, all)}</>;
}
