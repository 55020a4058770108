// The main window's sections: one row per page, in sidebar order. A new page is one module under
// pages/ and one row here.
import type { ComponentType } from "react";
import type { AppSettings } from "../bindings";
import type { IconProps } from "../icons";
import { BookIcon, CogIcon, FlaskIcon, HistoryIcon, HouseIcon, InfoIcon, MicIcon, PenLineIcon, RobotIcon, SparklesIcon, SpeechIcon } from "./icons";
import { AboutPage } from "./pages/AboutPage";
import { AdvancedPage } from "./pages/AdvancedPage";
import { ChatPage } from "./pages/chat/ChatPage";
import { CleanupPage } from "./pages/cleanup/CleanupPage";
import { DebugPage } from "./pages/DebugPage";
import { DictationPage } from "./pages/DictationPage";
import { DictionariesPage } from "./pages/cleanup/DictionariesPage";
import { HistoryPage } from "./pages/history/HistoryPage";
import { HomePage } from "./pages/HomePage";
import { PhrasesPage } from "./pages/phrases/PhrasesPage";
import { PostProcessingPage } from "./pages/PostProcessingPage";

export type SectionGroup = "home" | "dictate" | "review" | "system";
export type Capabilities = { aiChat: boolean; cloudPostProcess: boolean };

export type Section = {
  id: string;
  labelKey: string;
  icon: ComponentType<IconProps>;
  page: ComponentType<{ active?: boolean }>;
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
