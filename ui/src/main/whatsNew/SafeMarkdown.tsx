// Markdown from the program's own notes and from chat answers, drawn with a fixed set of elements:
// raw HTML is skipped, links open in the browser only for http, https and mailto, images only from
// the notes' folder.
import type { ComponentProps, MouseEvent, ReactNode } from "react";
import Markdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { invoke } from "../../shell";
import { LEFT_TO_RIGHT_TEXT_PROPS, OUTSIDE_TEXT_PROPS } from "../../outsideText";
import { useScrollRegion } from "../controls/scrollRegion";

const ALLOWED_ELEMENTS = [
  "a", "blockquote", "br", "code", "del", "em", "h1", "h2", "h3", "hr", "img", "input", "li", "ol", "p",
  "pre", "strong", "table", "tbody", "td", "th", "thead", "tr", "ul",
];
const LINK_SCHEMES = new Set(["http:", "https:", "mailto:"]);

export function safeLinkTarget(href: string | undefined): string | null {
  if (!href) return null;
  try {
    return LINK_SCHEMES.has(new URL(href).protocol) ? href : null;
  } catch {
    return null;
  }
}

// Markdown addresses arrive percent-encoded: the rules hold for the decoded path too.
export function safeImageSource(src: unknown): string | null {
  if (typeof src !== "string") return null;
  let decoded: string;
  try {
    decoded = decodeURIComponent(src);
  } catch {
    return null;
  }
  const ok = (path: string) => path.startsWith("/release-notes/") && !path.includes("\\") && !path.includes("..");
  return ok(src) && ok(decoded) ? src : null;
}

export function openExternal(url: string) {
  invoke("plugin:opener|open_url", { url }).catch((error) => console.error("Failed to open link:", error));
}

function Link({ href, children }: ComponentProps<"a">) {
  const target = safeLinkTarget(href);
  if (!target) return <span>{children}</span>;
  const open = (e: MouseEvent) => {
    e.preventDefault();
    openExternal(target);
  };
  return (
    <a href={target} onClick={open} className="text-[var(--color-accent,#2563eb)] underline underline-offset-2">
      {children}
    </a>
  );
}

const isTaskList = (className: unknown) => typeof className === "string" && className.includes("contains-task-list");

// The text is the notes' own, not the interface language's: each block takes the direction of its
// first letters, code reads left to right.
const components: Components = {
  h1: ({ children }) => <h3 {...OUTSIDE_TEXT_PROPS} className="mt-3 mb-1 text-base font-semibold">{children}</h3>,
  h2: ({ children }) => <h3 {...OUTSIDE_TEXT_PROPS} className="mt-3 mb-1 text-[15px] font-semibold">{children}</h3>,
  h3: ({ children }) => <h3 {...OUTSIDE_TEXT_PROPS} className="mt-2 mb-1 text-sm font-semibold">{children}</h3>,
  p: ({ children }) => <p {...OUTSIDE_TEXT_PROPS} className="my-2 text-sm leading-relaxed opacity-80">{children}</p>,
  ol: ({ children }) => <ol className="my-2 list-decimal ps-5 text-sm">{children}</ol>,
  ul: ({ children, className }) =>
    isTaskList(className) ? <ul className="my-2 list-none ps-0 text-sm">{children}</ul> : <ul className="my-2 list-disc ps-5 text-sm">{children}</ul>,
  li: ({ children, className }) => <li {...OUTSIDE_TEXT_PROPS} className={isTaskList(className) || className?.includes("task-list-item") ? "list-none" : ""}>{children}</li>,
  input: ({ type, checked }) => (type === "checkbox" ? <input type="checkbox" checked={checked === true} disabled readOnly className="me-1.5 align-middle" /> : null),
  del: ({ children }) => <del className="opacity-60">{children}</del>,
  hr: () => <hr className="my-3 opacity-20" />,
  blockquote: ({ children }) => <blockquote {...OUTSIDE_TEXT_PROPS} className="my-2 border-s-2 border-[var(--color-accent,#2563eb)] ps-3">{children}</blockquote>,
  code: ({ children, className }) =>
    typeof className === "string" && className.startsWith("language-") ? (
      <code className="block whitespace-pre font-mono text-xs">{children}</code>
    ) : (
      <code className="rounded bg-black/5 px-1 font-mono text-xs">{children}</code>
    ),
  pre: function Pre({ children }) {
    const scroll = useScrollRegion<HTMLPreElement>();
    return (
      <pre ref={scroll} {...LEFT_TO_RIGHT_TEXT_PROPS} className="my-2 overflow-x-auto rounded bg-black/5 p-2 text-xs">
        {children}
      </pre>
    );
  },
  table: function Table({ children }) {
    const scroll = useScrollRegion<HTMLDivElement>();
    return (
      <div ref={scroll} className="my-2 overflow-x-auto">
        <table className="text-sm">{children}</table>
      </div>
    );
  },
  thead: ({ children }) => <thead className="border-b border-black/20">{children}</thead>,
  tr: ({ children }) => <tr className="border-b border-black/10">{children}</tr>,
  th: ({ children, style }) => <th {...OUTSIDE_TEXT_PROPS} style={style}>{children}</th>,
  td: ({ children, style }) => <td {...OUTSIDE_TEXT_PROPS} style={style}>{children}</td>,
  a: Link,
  img: ({ src, alt }) => {
    const source = safeImageSource(src);
    return source ? <img src={source} alt={alt ?? ""} loading="lazy" className="mx-auto max-h-[18rem]" /> : null;
  },
};

export function SafeMarkdown({ markdown }: { markdown: string }): ReactNode {
  return (
    <div {...OUTSIDE_TEXT_PROPS} className="safe-markdown">
      <Markdown remarkPlugins={[remarkGfm]} skipHtml allowedElements={ALLOWED_ELEMENTS} unwrapDisallowed components={components}>
        {markdown}
      </Markdown>
    </div>
  );
}
