// The cleanup section: the selection hotkeys, the writing mode and turned-off suggestions, the
// review card's manners, and a box to try the cleanup and the review on sample text. The cleanup
// runs on this computer only.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, type CleanupPrefsView, type Result, type WritingMode } from "../../../bindings";
import { useAiChatSupported } from "../../../chat/capabilities";
import { ReviewPanel } from "../../../review-panel/ReviewPanel";
import { listen } from "../../../shell";
import { notify } from "../../toasts";
import { BUTTON, PageFrame, Section, ToggleRow } from "../PageFrame";
import { usePageEnv } from "../pageEnv";
import { isolate, OUTSIDE_TEXT_PROPS } from "../../../outsideText";

export const TRY_IT_SAMPLE = "this is an  test ,it has recieve  erors";
export const GRAMMAR_CHECKER_NAME = "Hunspell + built-in rules";

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

function Segmented<T extends string>({ label, options, value, onChange, disabled }: { label: string; options: { value: T; label: string }[]; value: T; onChange: (v: T) => void; disabled?: boolean }) {
  return (
    <div role="radiogroup" aria-label={label} className="inline-flex rounded-md border border-divider p-0.5">
      {options.map((o) => (
        <button key={o.value} type="button" role="radio" aria-checked={o.value === value} disabled={disabled} onClick={() => onChange(o.value)} className={`rounded px-2 py-1 text-[12px] ${o.value === value ? "bg-accent/15 font-medium" : ""}`}>
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function CleanupPage(_props: { active?: boolean }) {
  const { t } = useTranslation();
  const env = usePageEnv();
  const aiChat = useAiChatSupported() === true;
  const [prefs, setPrefs] = useState<CleanupPrefsView | null>(null);
  const [aiConfigured, setAiConfigured] = useState(false);
  const [text, setText] = useState(TRY_IT_SAMPLE);
  const [output, setOutput] = useState<string | null>(null);
  const [fixing, setFixing] = useState(false);
  const [reviewing, setReviewing] = useState<string | null>(null);
  const [result, setResult] = useState("");
  const [copied, setCopied] = useState(false);
  const reviewOn = env.settings?.selection_review_enabled !== false;
  const instant = env.settings?.review_instant_apply !== false;

  useEffect(() => {
    commands.getCleanupPrefs().then(setPrefs, () => {});
    commands.postProcessIsConfigured().then((v) => setAiConfigured(v === true), () => setAiConfigured(false));
    const gone = listen<CleanupPrefsView>("cleanup-prefs-changed", (e) => setPrefs(e.payload));
    return () => void gone.then((off) => off());
  }, []);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(timer);
  }, [copied]);

  async function autoFix() {
    setReviewing(null);
    setFixing(true);
    try {
      const r = await commands.previewCleanup(text);
      setOutput(r.status === "ok" ? r.data : "Error: " + r.error);
    } catch (e) {
      setOutput("Error: " + errorText(e));
    }
    setFixing(false);
  }
  const review = () => {
    setOutput(null);
    setResult(text);
    setReviewing(text);
  };
  // A change that could not be saved leaves the preferences as shown and says why.
  const showStored = (r: Result<CleanupPrefsView, string>) => {
    if (r.status === "ok") setPrefs(r.data);
    else notify.error({ title: t("errors.settingNotSaved"), description: isolate(r.error) });
  };
  const setMode = (mode: WritingMode) => commands.setCleanupWritingMode(mode).then(showStored, () => {});
  const unmute = (rule: string) => commands.unmuteCleanupRule(rule).then(showStored, () => {});
  const blank = text.trim() === "";

  return (
    <PageFrame title={t("settings.pages.cleanup.title")} subtitle={t("settings.pages.cleanup.subtitle")}>
      <Section title={t("settings.cleanup.groups.hotkey", "Hotkey")} description={t("settings.edition.cleanupDescription")}>
        {env.hotkey("cleanup_selection")}
        <div className="flex items-center justify-between gap-2 py-2">
          <h3 className="text-[13px] font-medium" title={t("settings.edition.cleanupEngineDescription", { checker: GRAMMAR_CHECKER_NAME })}>
            {t("settings.cleanup.engine.title", "Cleanup engine")}
          </h3>
          <span data-testid="cleanup-engine" className={`rounded-full px-2 py-0.5 text-[12px] font-medium ${aiConfigured ? "bg-accent/15" : "bg-background"}`}>
            {aiConfigured ? t("settings.cleanup.engine.ai") : t("settings.cleanup.engine.offline", { checker: GRAMMAR_CHECKER_NAME })}
          </span>
        </div>
      </Section>
      {prefs ? (
        <Section title={t("settings.cleanup.groups.suggestions", "Suggestions")}>
          <div className="flex flex-col gap-1 py-2">
            <h3 className="text-[13px] font-medium">{t("settings.cleanup.mode.title")}</h3>
            <p className="text-[12px] text-muted">{t(prefs.mode === "clinical_note" ? "settings.cleanup.mode.noteDescription" : "settings.cleanup.mode.letterDescription")}</p>
            <Segmented
              label={t("settings.cleanup.mode.title")}
              value={prefs.mode}
              onChange={(m) => void setMode(m)}
              options={[
                { value: "clinical_note", label: t("settings.cleanup.mode.note") },
                { value: "letter", label: t("settings.cleanup.mode.letter") },
              ]}
            />
          </div>
          <div className="flex flex-col gap-1 py-2">
            <h3 className="text-[13px] font-medium">{t("settings.cleanup.muted.title")}</h3>
            {prefs.muted.length === 0 ? (
              <p className="text-[12px] text-muted">{t("settings.cleanup.muted.empty")}</p>
            ) : (
              prefs.muted.map((rule) => (
                <div key={rule.id} className="flex items-center justify-between text-[13px]">
                  <span title={rule.id}>{rule.label}</span>
                  <button type="button" className={BUTTON.secondary} onClick={() => void unmute(rule.id)}>
                    {t("settings.cleanup.muted.undo")}
                  </button>
                </div>
              ))
            )}
          </div>
        </Section>
      ) : null}
      <Section title={t("settings.review.group", "Selection review")}>
        <ToggleRow label={t("settings.review.enable", "Selection review overlay")} description={t("settings.edition.reviewDescription")} checked={reviewOn} busy={env.isBusy("selection_review_enabled")} onChange={(v) => env.setSetting("selection_review_enabled", v)} />
        {reviewOn ? (
          <>
            {env.hotkey("review_selection")}
            <div className="flex items-center justify-between gap-2 py-2">
              <h3 className="text-[13px] font-medium" title={t("settings.review.instant.description")}>
                {t("settings.review.instant.title")}
              </h3>
              <Segmented
                label={t("settings.review.instant.title")}
                value={instant ? "apply" : "card"}
                disabled={env.isBusy("review_instant_apply")}
                onChange={(v) => env.setSetting("review_instant_apply", v === "apply")}
                options={[
                  { value: "apply", label: t("settings.review.instant.apply") },
                  { value: "card", label: t("settings.review.instant.card") },
                ]}
              />
            </div>
          </>
        ) : null}
      </Section>
      {aiChat ? env.localAiGroups() : null}
      <Section title={t("settings.cleanup.groups.tryIt", "Try it")}>
        <textarea {...OUTSIDE_TEXT_PROPS} aria-label={t("settings.cleanup.groups.tryIt", "Try it")} rows={3} spellCheck={false} value={text} onChange={(e) => setText(e.target.value)} className="resize-y rounded-md border border-divider bg-background p-2 text-[13px]" />
        <div className="flex items-center gap-2">
          <button type="button" className={BUTTON.primary} disabled={blank} onClick={review}>
            {t("settings.cleanup.review")}
          </button>
          <button type="button" className={BUTTON.secondary} disabled={fixing || blank} onClick={() => void autoFix()}>
            {fixing ? t("settings.cleanup.cleaning") : t("settings.cleanup.clean")}
          </button>
          <span className="text-[12px] text-muted">{t("settings.cleanup.tryHint")}</span>
        </div>
        {reviewing !== null ? (
          <div className="flex flex-col gap-2">
            <ReviewPanel text={reviewing} onResult={setResult} />
            <div className="flex items-center gap-2">
              <button type="button" className={BUTTON.secondary} onClick={() => void navigator.clipboard.writeText(result).then(() => setCopied(true), () => {})}>
                {copied ? t("settings.cleanup.copied") : t("settings.cleanup.copyResult")}
              </button>
              <span className="text-[12px] text-muted">{t("settings.cleanup.reviewHint")}</span>
            </div>
          </div>
        ) : null}
        {output !== null ? (
          <div data-testid="cleanup-output" className="whitespace-pre-wrap rounded-md border border-divider p-2 text-[13px]">
            {output === "" ? t("settings.cleanup.noOutput") : output}
          </div>
        ) : null}
      </Section>
    </PageFrame>
  );
}
