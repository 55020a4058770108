// The main window's page: onboarding first when it is still to do, then the sections with their
// sidebar, or one of the two always-on-top bars.
import { Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Toaster } from "sonner";
import { commands } from "../bindings";
import { brand } from "../brand/brand";
import { BrandMark } from "../brand/BrandMark";
import { useAiChatSupported, useCloudPostProcessSupported } from "../chat/capabilities";
import { languageDirection } from "../languages";
import { applyLanguageToDocument } from "../i18n";
import { DRAG_REGION_ATTRIBUTE, LogicalSize, listen, onWindowResized, platform } from "../shell";
import { hideWindow } from "../shell/commands/hideWindow";
import { isWindowMaximized } from "../shell/commands/isWindowMaximized";
import { minimizeWindow } from "../shell/commands/minimizeWindow";
import { setWindowSize } from "../shell/commands/setWindowSize";
import { toggleWindowMaximize } from "../shell/commands/toggleWindowMaximize";
import { PhraseImportHost } from "./pages/phrases/PhraseImportDialog";
import { WhatsNewHost } from "./whatsNew/WhatsNewHost";
import { useSpeechStatus } from "./status/speechStatus";
import { MinimizeIcon, MinusIcon, ShieldIcon, SquareIcon, SquaresIcon, CloseIcon } from "./icons";
import { scrollIntoViewWhenPresent, ShellNavigationContext, type ShellNavigation } from "./navigation";
import { isSectionId, listedGroups, SCROLLING_SECTIONS, sectionFor, type Capabilities } from "./sections";
import { SpeechStatusLine } from "./status/SpeechStatusLine";
import { UpdateNotice } from "./status/UpdateNotice";
import { modelStore } from "./stores/modelStore";
import { settingsStore, useSettings } from "./stores/settingsStore";
import { checkPreinstalledModel, type Phase } from "./startup";
import { notify } from "./toasts";
import { applyWindowMode, QUICK_CHAT_SIZE, WINDOW_MODES, type WindowMode } from "./windowModes";
import { ElementText } from "../ElementText";
import { isolate, OutsideText, tooltipText } from "../outsideText";
import { lazyNamed } from "../lazyNamed";
import { useScrollRegion } from "./controls/scrollRegion";

// Only the shell and Home are in the page's first script; the rest comes when first needed.
const CompactBar = lazyNamed(() => import("./bars/CompactBars"), "CompactBar");
const MiniBar = lazyNamed(() => import("./bars/CompactBars"), "MiniBar");
const QuickChat = lazyNamed(() => import("./pages/chat/ChatPage"), "QuickChat");
const DefaultModelSetup = lazyNamed(() => import("./onboarding/DefaultModelSetup"), "DefaultModelSetup");
const PermissionScreen = lazyNamed(() => import("./onboarding/PermissionScreen"), "PermissionScreen");

const QUICK_CHAT_ID_KEY = "corvane.chat.quickConvId";
const OPEN_CHAT_ID_KEY = "corvane.chat.openId";

type ModelStatePayload = { event_type?: string; model_name?: string | null; error?: string | null };
type RecordingErrorPayload = { error_type?: string; detail?: string | null };

function useEvent<T>(event: string, handler: (payload: T) => void) {
  const current = useRef(handler);
  current.current = handler;
  useEffect(() => {
    let stop: (() => void) | undefined;
    let gone = false;
    void listen<T>(event, (e) => current.current(e.payload)).then((u) => {
      if (gone) u();
      else stop = u;
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, [event]);
}

// `startup`: the start-up check, begun when the page's script starts (before the first render).
export function Shell({ startup }: { startup: Promise<{ onboardingCompleted: boolean; phase: Phase }> }) {
  const { t, i18n } = useTranslation();
  const { updateSetting, settings } = useSettings();
  const speech = useSpeechStatus();
  const aiChat = useAiChatSupported() === true;
  const cloudPostProcess = useCloudPostProcessSupported() === true;
  const capabilities: Capabilities = useMemo(() => ({ aiChat, cloudPostProcess }), [aiChat, cloudPostProcess]);
  const [phase, setPhase] = useState<Phase>("loading");
  const onboardingCompleted = useRef(false);
  const [section, setSection] = useState("home");
  const [mode, setModeState] = useState<WindowMode>("full");
  const modeRef = useRef(mode);
  modeRef.current = mode;
  const [dictating, setDictating] = useState(false);
  const [quickChatOpen, setQuickChatOpen] = useState(false);
  const quickChatUsed = useRef(false);
  const initialised = useRef(false);
  const leftAccessibility = useRef(false);

  useEffect(() => {
    let gone = false;
    void startup.then(({ onboardingCompleted: done, phase: next }) => {
      if (gone) return;
      onboardingCompleted.current = done;
      setPhase(next);
    });
    return () => {
      gone = true;
    };
  }, [startup]);

  // Shortcuts are registered once onboarding is over, never before.
  useEffect(() => {
    if (phase !== "done" || initialised.current) return;
    initialised.current = true;
    // Typing, the shortcuts and the microphone are what dictation runs on: a failure of any is shown.
    const started = [commands.initializeKeysim(), commands.initializeShortcuts(), commands.checkAlwaysOnMicrophone()];
    Promise.all(started)
      .then((answers) => {
        for (const r of answers) if (r.status === "error") notify.error({ title: t("errors.startFailed"), description: isolate(r.error) });
      })
      .catch((error) => console.error("Failed to initialize:", error));
    void settingsStore.refreshAudioDevices();
    void settingsStore.refreshOutputDevices();
  }, [phase]);

  const leaveAccessibility = useCallback(async () => {
    if (leftAccessibility.current) return;
    leftAccessibility.current = true;
    setPhase("finishing");
    const ready = onboardingCompleted.current ? false : await checkPreinstalledModel();
    setPhase(onboardingCompleted.current || ready ? "done" : "setup");
  }, []);

  const setupReady = useCallback(async () => {
    const ready = await checkPreinstalledModel();
    if (ready) {
      void modelStore.loadModels();
      void modelStore.loadCurrentModel();
      setPhase("done");
    }
    return ready;
  }, []);

  const setMode = useCallback((next: WindowMode) => {
    setModeState(next);
    modeRef.current = next;
    setQuickChatOpen(false);
    quickChatUsed.current = false;
    applyWindowMode(next).catch((error) => console.error("Failed to resize window for view mode:", error));
  }, []);

  // A scroll to a place of a section that waits for the section to arrive; given up when the
  // user goes elsewhere first.
  const pendingScroll = useRef<(() => void) | null>(null);
  const showSection = useCallback((id: string) => {
    pendingScroll.current?.();
    pendingScroll.current = null;
    setSection(id);
  }, []);
  useEffect(() => () => pendingScroll.current?.(), []);

  const navigation: ShellNavigation = useMemo(
    () => ({
      navigate: showSection,
      enterCompact: () => setMode("bar"),
      openSpeechSettings: () => {
        showSection("advanced");
        pendingScroll.current = scrollIntoViewWhenPresent("speech-model", { behavior: "smooth", block: "start" });
      },
    }),
    [setMode, showSection],
  );

  const expandFromBar = useCallback(() => {
    if (quickChatOpen || quickChatUsed.current) {
      try {
        const id = localStorage.getItem(QUICK_CHAT_ID_KEY);
        if (id) localStorage.setItem(OPEN_CHAT_ID_KEY, id);
      } catch {
        // Storage may be unavailable; the chat page then opens its latest conversation.
      }
      showSection("chat");
    }
    setMode("full");
  }, [quickChatOpen, setMode, showSection]);

  const toggleQuickChat = useCallback(() => {
    setQuickChatOpen((open) => {
      const next = !open;
      if (next) quickChatUsed.current = true;
      const [w, h] = next ? QUICK_CHAT_SIZE : WINDOW_MODES.bar.size;
      setWindowSize(new LogicalSize(w, h)).catch((error) => console.error("Failed to resize window for quick chat:", error));
      return next;
    });
  }, []);

  // Sections this build does not offer send the user home.
  useEffect(() => {
    if ((section === "chat" && !aiChat) || (section === "postprocessing" && !cloudPostProcess)) setSection("home");
  }, [section, aiChat, cloudPostProcess]);

  useEvent("main-window-opened", () => showSection("home"));
  useEvent<boolean>("dictation-state", (payload) => setDictating(payload === true));
  useEvent<RecordingErrorPayload>("recording-error", (p) => {
    if (p?.error_type === "microphone_permission_denied") {
      const key = `errors.micPermissionDenied.${platform()}`;
      notify.error({ title: t("errors.micPermissionDeniedTitle"), description: i18n.exists(key) ? t(key) : t("errors.micPermissionDenied.generic") });
    } else if (p?.error_type === "no_input_device") {
      notify.error({ title: t("errors.noInputDeviceTitle"), description: t("errors.noInputDevice") });
    } else {
      notify.error({ title: <ElementText i18nKey="errors.recordingFailed" values={{ error: <OutsideText text={p?.detail || "Unknown error"} /> }} /> });
    }
  });
  useEvent("paste-error", () => notify.error({ title: t("errors.pasteFailedTitle"), description: t("errors.pasteFailed") }));
  useEvent<string>("transcription-error", (message) => notify.error({ title: t("errors.transcriptionFailedTitle"), description: isolate(String(message ?? "")) }));
  useEvent<ModelStatePayload>("model-state-changed", (p) => {
    if (p?.event_type !== "loading_failed") return;
    notify.error({ title: <ElementText i18nKey="errors.modelLoadFailed" values={{ model: p.model_name ? <OutsideText text={p.model_name} /> : t("errors.modelLoadFailedUnknown") }} />, description: p.error ? isolate(p.error) : undefined });
  });
  useEvent("phrase-import-pending", () => {
    if (modeRef.current !== "full") setMode("full");
  });
  useEvent<unknown>("open-section", (id) => {
    if (!isSectionId(id)) return;
    if (modeRef.current !== "full") setMode("full");
    showSection(id);
  });

  // Ctrl+Shift+D (Cmd+Shift+D) turns the debug page on and off, in every phase and layout.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!e.shiftKey || !(e.ctrlKey || e.metaKey) || (e.key !== "d" && e.key !== "D")) return;
      e.preventDefault();
      e.stopPropagation();
      void updateSetting("debug_mode", !(settingsStore.getSnapshot().settings?.debug_mode ?? false));
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [updateSetting]);

  // The page scrolls from the keyboard also before any of its controls has the focus.
  const pageScroll = useScrollRegion<HTMLElement>();

  const language = i18n.resolvedLanguage ?? i18n.language ?? "en";
  const dir = languageDirection(language);
  useEffect(() => applyLanguageToDocument(language), [language]);

  const blank = <div className="h-screen bg-background" />;
  // While the start-up check runs the window is drawn as for a user who finished onboarding, its
  // page already reading its data: that is every start but the first, and the check only swaps in
  // the onboarding screens when they are needed.
  if (phase === "finishing") return blank;
  if (phase === "accessibility")
    return (
      <Suspense fallback={blank}>
        <PermissionScreen onComplete={() => void leaveAccessibility()} />
      </Suspense>
    );
  if (phase === "setup")
    return (
      <Suspense fallback={blank}>
        <DefaultModelSetup onReady={setupReady} />
      </Suspense>
    );

  const toaster = <Toaster position="bottom-right" visibleToasts={3} duration={4000} theme="system" toastOptions={{ className: "main-toast" }} />;
  if (mode === "mini")
    return (
      <div dir={dir}>
        <Suspense fallback={null}>
          <MiniBar speech={speech} dictating={dictating} onBar={() => setMode("bar")} onFull={() => setMode("full")} />
        </Suspense>
        {toaster}
      </div>
    );
  if (mode === "bar")
    return (
      <div dir={dir} className="flex h-screen flex-col">
        <Suspense fallback={null}>
          <CompactBar
            speech={speech}
            dictating={dictating}
            binding={settings?.bindings?.transcribe?.current_binding}
            quickChatOffered={aiChat}
            quickChatOpen={quickChatOpen}
            onQuickChat={toggleQuickChat}
            onShrink={() => setMode("mini")}
            onExpand={expandFromBar}
          />
          {quickChatOpen && aiChat ? (
            <div className="min-h-0 flex-1">
              <QuickChat />
            </div>
          ) : null}
        </Suspense>
        {toaster}
      </div>
    );

  const active = sectionFor(section);
  const Page = active.page;
  const ChatPage = sectionFor("chat").page;
  return (
    <ShellNavigationContext.Provider value={navigation}>
      <div dir={dir} className="flex h-screen overflow-hidden bg-background text-text" data-section={active.id}>
        {toaster}
        <WhatsNewHost />
        <PhraseImportHost />
        <Sidebar section={active.id} capabilities={capabilities} dictating={dictating} navigation={navigation} />
        <div className="flex min-w-0 flex-1 flex-col">
          <TitleBar label={t(active.labelKey)} onCompact={() => setMode("bar")} />
          <Suspense fallback={null}>
            {aiChat ? (
              <div className={section === "chat" ? "min-h-0 flex-1" : "hidden"}>
                <ChatPage active={section === "chat"} />
              </div>
            ) : null}
          </Suspense>
          {section === "chat" ? null : SCROLLING_SECTIONS.has(section) ? (
            <main key={section} ref={pageScroll} className="min-h-0 flex-1 overflow-x-hidden overflow-y-auto outline-none focus-visible:ring-2 focus-visible:ring-accent focus-visible:ring-inset">
              <Suspense fallback={null}>
                <Page />
              </Suspense>
            </main>
          ) : (
            <main key={section} ref={pageScroll} className="min-h-0 flex-1 overflow-y-auto outline-none focus-visible:ring-2 focus-visible:ring-accent focus-visible:ring-inset">
              <div className="mx-auto flex max-w-3xl flex-col gap-4 px-6 pt-6 pb-10">
                <Suspense fallback={null}>
                  <Page />
                </Suspense>
              </div>
            </main>
          )}
        </div>
      </div>
    </ShellNavigationContext.Provider>
  );
}

function Sidebar({ section, capabilities, dictating, navigation }: { section: string; capabilities: Capabilities; dictating: boolean; navigation: ShellNavigation }) {
  const { t } = useTranslation();
  const { settings } = useSettings();
  return (
    <aside className="flex w-[134px] shrink-0 flex-col gap-3 border-e border-hairline bg-sidebar px-2 py-3 min-[750px]:w-[158px] min-[1000px]:w-[190px]">
      <div {...{ [DRAG_REGION_ATTRIBUTE]: "" }} className="flex items-center gap-1.5 px-1.5 font-semibold">
        <BrandMark width={18} className="text-accent-text" />
        <span className="truncate">{brand.name}</span>
      </div>
      <div className="px-1.5">
        <SpeechStatusLine onManage={navigation.openSpeechSettings} dictating={dictating} />
      </div>
      <nav aria-label={t("sidebar.navLabel")} className="flex flex-1 flex-col gap-3 overflow-y-auto">
        {listedGroups(settings, capabilities).map((g) => (
          <div key={g.id} className="flex flex-col gap-0.5">
            {g.headingKey ? <h2 className="px-1.5 text-[11px] font-medium tracking-wide text-faint uppercase">{t(g.headingKey)}</h2> : null}
            {g.sections.map((s) => (
              <button
                key={s.id}
                type="button"
                aria-current={s.id === section ? "page" : undefined}
                onClick={() => navigation.navigate(s.id)}
                className={`flex items-center gap-2 rounded-md px-1.5 py-1 text-start text-[13px] ${s.id === section ? "bg-nav-active font-medium" : "hover:bg-inset"}`}
              >
                <s.icon size={15} className="shrink-0" />
                <span className="truncate">{t(s.labelKey)}</span>
              </button>
            ))}
          </div>
        ))}
      </nav>
      <UpdateNotice quiet className="px-1.5" />
      <div className="flex items-center gap-1.5 px-1.5 text-[11px] text-muted">
        <ShieldIcon size={12} />
        {t("shell.onDeviceSpeech")}
      </div>
    </aside>
  );
}

function TitleBar({ label, onCompact }: { label: string; onCompact: () => void }) {
  const { t } = useTranslation();
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    const read = () =>
      isWindowMaximized()
        .then(setMaximized)
        .catch(() => {});
    read();
    let stop: (() => void) | undefined;
    let gone = false;
    void onWindowResized(read).then((u) => {
      if (gone) u();
      else stop = u;
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
  const call = (action: () => Promise<void>) => () => void action().catch((error) => console.error("Window action failed:", error));
  const button = "rounded p-1.5 text-muted hover:bg-inset hover:text-text";
  return (
    <div {...{ [DRAG_REGION_ATTRIBUTE]: "" }} className="flex h-[34px] shrink-0 items-center justify-between border-b border-hairline px-3 min-[1000px]:h-10">
      <nav aria-label={t("shell.breadcrumb")} className="flex min-w-0 items-center gap-1.5 text-[12px]">
        <span className="text-muted">{brand.name}</span>
        <span className="text-faint">/</span>
        <span className="truncate font-medium">{label}</span>
      </nav>
      <div className="flex items-center gap-0.5">
        <button type="button" className={button} aria-label={t("shell.window.compact")} title={tooltipText(t("shell.window.compact"))} onClick={onCompact}>
          <MinimizeIcon size={14} />
        </button>
        <button type="button" className={button} aria-label={t("shell.window.minimize")} title={tooltipText(t("shell.window.minimize"))} onClick={call(minimizeWindow)}>
          <MinusIcon size={14} />
        </button>
        <button type="button" className={button} aria-label={t(maximized ? "shell.window.restore" : "shell.window.maximize")} title={tooltipText(t(maximized ? "shell.window.restore" : "shell.window.maximize"))} onClick={call(toggleWindowMaximize)}>
          {maximized ? <SquaresIcon size={14} /> : <SquareIcon size={14} />}
        </button>
        <button type="button" className={button} aria-label={t("shell.window.closeToTray")} title={tooltipText(t("shell.window.closeToTray"))} onClick={call(hideWindow)}>
          <CloseIcon size={14} />
        </button>
      </div>
    </div>
  );
}
