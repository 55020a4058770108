// Browser tests only: one page of the main window, chosen by ?page=, without the window's shell.
import { StrictMode, type ComponentType } from "react";
import { createRoot } from "react-dom/client";
import { Toaster } from "sonner";
import "../../src/styles/base.css";
import "../../src/styles/brands/vemtra.css";
import "../../src/main/main.css";
import { useAiChatSupported, useCloudPostProcessSupported } from "../../src/chat/capabilities";
import { AboutPage } from "../../src/main/pages/about/AboutPage";
import { AdvancedPage } from "../../src/main/pages/advanced/AdvancedPage";
import { DebugPage } from "../../src/main/pages/debug/DebugPage";
import { DictationPage } from "../../src/main/pages/dictation/DictationPage";
import { LocalAiGroups } from "../../src/main/pages/localAi/LocalAiGroups";
import { PostProcessingPage } from "../../src/main/pages/postProcessing/PostProcessingPage";
import { SafeMarkdown } from "../../src/main/whatsNew/SafeMarkdown";
import { startPage } from "../../src/page";
import { invoke } from "../../src/shell";

const params = new URLSearchParams(location.search);

function Dictation() {
  const model = params.get("model");
  return <DictationPage currentModel={model ? JSON.parse(model) : null} onPreviewBar={() => void invoke("preview:compact-bar").catch(() => {})} />;
}

function HiddenPostProcessing() {
  return useCloudPostProcessSupported() === true ? <PostProcessingPage /> : <p data-testid="hidden">hidden</p>;
}

function HiddenLocalAi() {
  return useAiChatSupported() === true ? <LocalAiGroups /> : <p data-testid="hidden">hidden</p>;
}

function Markdown() {
  return <SafeMarkdown markdown={params.get("md") ?? ""} />;
}

const PAGES: Record<string, ComponentType> = {
  markdown: Markdown,
  dictation: Dictation,
  advanced: AdvancedPage,
  debug: DebugPage,
  about: AboutPage,
  postprocessing: HiddenPostProcessing,
  localai: HiddenLocalAi,
};

const Page = PAGES[params.get("page") ?? ""] ?? (() => <p>unknown page</p>);
startPage();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Page />
    <Toaster />
  </StrictMode>,
);
