// The main window's sections: one row per page, in sidebar order. A new page is one module under
// pages/ and one row here. Home's code comes with the shell; every other page is its own chunk,
// loaded when it is first opened, so that only Home's code runs before the window's first paint.
import type { ComponentType } from "react";
import type { AppSettings } from "../bindings";
import type { IconProps } from "../icons";
import { BookIcon, CogIcon, FlaskIcon, HistoryIcon, HouseIcon, InfoIcon, MicIcon, PenLineIcon, RobotIcon, SparklesIcon, SpeechIcon } from "./icons";
import { HomePage } from "./pages/HomePage";
import { lazyNamed } from "../lazyNamed";

type PageProps = { active?: boolean };
const AboutPage = lazyNamed(() => import("./pages/AboutPage"), "AboutPage");
const AdvancedPage = lazyNamed(() => import("./pages/AdvancedPage"), "AdvancedPage");
const ChatPage = lazyNamed(() => import("./pages/chat/ChatPage"), "ChatPage");
const CleanupPage = lazyNamed(() => import("./pages/cleanup/CleanupPage"), "CleanupPage");
const DebugPage = lazyNamed(() => import("./pages/DebugPage"), "DebugPage");
const DictationPage = lazyNamed(() => import("./pages/DictationPage"), "DictationPage");
const DictionariesPage = lazyNamed(() => import("./pages/cleanup/DictionariesPage"), "DictionariesPage");
const HistoryPage = lazyNamed(() => import("./pages/history/HistoryPage"), "HistoryPage");
const PhrasesPage = lazyNamed(() => import("./pages/phrases/PhrasesPage"), "PhrasesPage");
const PostProcessingPage = lazyNamed(() => import("./pages/PostProcessingPage"), "PostProcessingPage");

export type SectionGroup = "home" | "dictate" | "review" | "system";
export type Capabilities = { aiChat: boolean; cloudPostProcess: boolean };

export type Section = {
  id: string;
  labelKey: string;
  icon: ComponentType<IconProps>;
  page: ComponentType<PageProps>;
  listed: (settings: AppSettings | null, capabilities: Capabilities) => boolean;
  group: SectionGroup;
};

const always = () => true;

export const SECTIONS: readonly Section[] = [
  { id: "home", labelKey: "sidebar.home", icon: HouseIcon, page: HomePage, listed: always, group: "home" },
  { id: "phrases", labelKey: "sidebar.phrases", icon: SpeechIcon, page: PhrasesPage, listed: always, group: "dictate" },
  { id: "general", labelKey: "sidebar.dictation", icon: MicIcon, page: DictationPage, listed: always, group: "dictate" },
  { id: "cleanup", labelKey: "sidebar.cleanup", icon: PenLineIcon, page: CleanupPage, listed: always, group: "dictate" },
  { id: "dictionaries", labelKey: "sidebar.dictionaries", icon: BookIcon, page: DictionariesPage, listed: always, group: "dictate" },
  { id: "chat", labelKey: "sidebar.chat", icon: RobotIcon, page: ChatPage, listed: (_s, c) => c.aiChat, group: "review" },
  { id: "history", labelKey: "sidebar.history", icon: HistoryIcon, page: HistoryPage, listed: always, group: "review" },
  { id: "postprocessing", labelKey: "sidebar.postProcessing", icon: SparklesIcon, page: PostProcessingPage, listed: (s, c) => c.cloudPostProcess && s?.post_process_enabled === true, group: "review" },
  { id: "advanced", labelKey: "sidebar.advanced", icon: CogIcon, page: AdvancedPage, listed: always, group: "system" },
  { id: "debug", labelKey: "sidebar.debug", icon: FlaskIcon, page: DebugPage, listed: (s) => s?.debug_mode === true, group: "system" },
  { id: "about", labelKey: "sidebar.about", icon: InfoIcon, page: AboutPage, listed: always, group: "system" },
];

export const GROUPS: readonly { id: SectionGroup; headingKey: string | null }[] = [
  { id: "home", headingKey: null },
  { id: "dictate", headingKey: "sidebar.groups.dictate" },
  { id: "review", headingKey: "sidebar.groups.review" },
  { id: "system", headingKey: "sidebar.groups.system" },
];

// Shown full width in a scrolling area; the others sit in a centred column (chat has its own frame).
export const SCROLLING_SECTIONS = new Set(["home", "phrases", "general", "cleanup", "dictionaries", "history", "advanced", "about", "debug"]);

// An unknown id shows the home page under the home label.
export function sectionFor(id: string): Section {
  return SECTIONS.find((s) => s.id === id) ?? SECTIONS[0];
}

export const isSectionId = (id: unknown): id is string => typeof id === "string" && SECTIONS.some((s) => s.id === id);

export function listedGroups(settings: AppSettings | null, capabilities: Capabilities) {
  return GROUPS.map((g) => ({ ...g, sections: SECTIONS.filter((s) => s.group === g.id && s.listed(settings, capabilities)) })).filter((g) => g.sections.length > 0);
}
