// Texts that do not come from the current language's resources (dictations, phrase titles and
// keys, model and device names, reviewed text, rendered Markdown, notices and messages of the
// engines and the system) are isolated from the text around them: their own direction comes from
// their first strong character, and nothing in them (an RTL override, an unclosed embedding)
// reorders what surrounds them. Paths and sizes with their units read left to right whatever the
// page's direction ("500 MB", not "MB 500"). An element of its own gets dir="auto" (or "ltr") and
// unicode-bidi: isolate; a value placed inside a translated sentence is wrapped in FIRST STRONG
// ISOLATE (or LEFT-TO-RIGHT ISOLATE) … POP DIRECTIONAL ISOLATE, the same isolation in plain text.
import type { ElementType, Ref } from "react";

const LEFT_TO_RIGHT_ISOLATE = "\u2066";
const FIRST_STRONG_ISOLATE = "\u2068";
const POP_DIRECTIONAL_ISOLATE = "\u2069";

// Which way an outside text reads: its own way, or left to right (paths, sizes with units).
export type OutsideDirection = "auto" | "ltr";

// For a value interpolated into a translated text.
export function isolate(text: string, direction: OutsideDirection = "auto"): string {
  return (direction === "ltr" ? LEFT_TO_RIGHT_ISOLATE : FIRST_STRONG_ISOLATE) + text + POP_DIRECTIONAL_ISOLATE;
}

// Every isolate mark (LEFT-TO-RIGHT, RIGHT-TO-LEFT and FIRST STRONG ISOLATE, POP DIRECTIONAL
// ISOLATE), so that a text can be read without the isolation, e.g. a label matched against typing.
const ISOLATE_MARKS = /[\u2066-\u2069]/g;

// The text without its isolate marks.
export function unisolate(text: string): string {
  return text.replace(ISOLATE_MARKS, "");
}

// A text for a tooltip (a title attribute). The desktop draws tooltips itself, each one a paragraph
// of its own that needs no isolation, and shows isolate marks as characters: the text goes without
// them (those of its values, and the ones around an English text on a right-to-left page).
export function tooltipText(text: string): string;
export function tooltipText(text: string | undefined): string | undefined;
export function tooltipText(text: string | undefined): string | undefined {
  return text === undefined ? undefined : unisolate(text);
}

// The attributes that isolate an element holding outside text (for elements that are not
// OutsideText, such as inputs, the review card's marked text and rendered Markdown's blocks).
export const OUTSIDE_TEXT_PROPS = { dir: "auto", "data-outside-text": "" } as const;
export const LEFT_TO_RIGHT_TEXT_PROPS = { dir: "ltr", "data-outside-text": "" } as const;
export const OUTSIDE_TEXT_CLASS = "[unicode-bidi:isolate]";

export function outsideTextProps(direction: OutsideDirection = "auto") {
  return direction === "ltr" ? LEFT_TO_RIGHT_TEXT_PROPS : OUTSIDE_TEXT_PROPS;
}

export function OutsideText({ text, as: Tag = "span", className, direction = "auto", ref }: { text: string; as?: ElementType; className?: string; direction?: OutsideDirection; ref?: Ref<HTMLElement> }) {
  return (
    <Tag ref={ref} {...outsideTextProps(direction)} className={className ? `${OUTSIDE_TEXT_CLASS} ${className}` : OUTSIDE_TEXT_CLASS}>
      {text}
    </Tag>
  );
}
