// The blanks ("fields") of a phrase's text that the field-jump keys and commands move between:
// a bracketed text of at most 60 characters on one line (not empty, not a link's "[x](") and a run
// of exactly three asterisks.
export type Span = { start: number; end: number };
export type Segment = { text: string; field: boolean };

const MAX_BRACKET_TEXT = 60;

function bracketEnd(text: string, open: number): number | null {
  for (let i = open + 1; i <= open + 1 + MAX_BRACKET_TEXT && i < text.length; i++) {
    const c = text[i];
    if (c === "[" || c === "\n" || c === "\r") return null;
    if (c === "]") return i === open + 1 || text[i + 1] === "(" ? null : i;
  }
  return null;
}

export function fieldSpans(text: string): Span[] {
  const spans: Span[] = [];
  let i = 0;
  while (i < text.length) {
    if (text[i] === "[") {
      const end = bracketEnd(text, i);
      if (end === null) i += 1;
      else {
        spans.push({ start: i, end: end + 1 });
        i = end + 1;
      }
    } else if (text[i] === "*") {
      let j = i;
      while (text[j] === "*") j++;
      if (j - i === 3) spans.push({ start: i, end: j });
      i = j;
    } else i += 1;
  }
  return spans;
}

export function segments(text: string): Segment[] {
  const out: Segment[] = [];
  let at = 0;
  for (const s of fieldSpans(text)) {
    if (s.start > at) out.push({ text: text.slice(at, s.start), field: false });
    out.push({ text: text.slice(s.start, s.end), field: true });
    at = s.end;
  }
  if (at < text.length) out.push({ text: text.slice(at), field: false });
  return out;
}
