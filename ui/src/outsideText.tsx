// Texts that come from outside the program (dictations, phrase titles and keys, model and device
// names, reviewed text) are isolated from the text around them: their own direction comes from
// their first strong character, and nothing in them (an RTL override, an unclosed embedding)
// reorders what surrounds them. An element of its own gets dir="auto" and unicode-bidi: isolate; a
// value placed inside a translated sentence is wrapped in FIRST STRONG ISOLATE … POP DIRECTIONAL
// ISOLATE, the same isolation in plain text.
import type { ElementType } from "react";

const FIRST_STRONG_ISOLATE = "\u2068";
const POP_DIRECTIONAL_ISOLATE = "\u2069";

// For a value interpolated into a translated text.
export function isolate(text: string): string {
  return FIRST_STRONG_ISOLATE + text + POP_DIRECTIONAL_ISOLATE;
}

// Every isolate mark (LEFT-TO-RIGHT, RIGHT-TO-LEFT and FIRST STRONG ISOLATE, POP DIRECTIONAL
// ISOLATE), so that a text can be read without the isolation, e.g. a label matched against typing.
const ISOLATE_MARKS = /[\u2066-\u2069]/g;

// The text without its isolate marks.
export function unisolate(text: string): string {
  return text.replace(ISOLATE_MARKS, "");
}

// The attributes that isolate an element holding outside text (for elements that are not
// OutsideText, such as inputs and the review card's marked text).
export const OUTSIDE_TEXT_PROPS = { dir: "auto", "data-outside-text": "" } as const;
export const OUTSIDE_TEXT_CLASS = "[unicode-bidi:isolate]";

export function OutsideText({ text, as: Tag = "span", className }: { text: string; as?: ElementType; className?: string }) {
  return (
    <Tag {...OUTSIDE_TEXT_PROPS} className={className ? `${OUTSIDE_TEXT_CLASS} ${className}` : OUTSIDE_TEXT_CLASS}>
      {text}
    </Tag>
  );
}
