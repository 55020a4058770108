// External post-processing of dictated text: its hotkey, the OpenAI-compatible provider with its
// address, key and model, and the prompt library. Shown only in builds with cloud post-processing.
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { commands, type AppSettings, type LLMPrompt, type PostProcessProvider } from "../../../bindings";
import { AlertBox, Button, Dropdown, SettingRow, SettingsPage, SettingsSection, TextArea, TextField } from "../../controls/controls";
import { RefreshIcon } from "../../icons";
import { ElementText } from "../../../ElementText";
import { ShortcutRecorder } from "../../shortcuts/ShortcutRecorder";
import { useSettings, type SettingsAccess } from "../../stores/settingsStore";

const APPLE = "apple_intelligence";
const CUSTOM = "custom";

export function selectedProviderId(s: AppSettings | null): string {
  return s?.post_process_provider_id || s?.post_process_providers?.[0]?.id || "openai";
}

export function modelChoices(options: readonly string[], current: string): string[] {
  const out: string[] = [];
  for (const o of options) {
    const name = o.trim();
    if (name !== "" && !out.includes(name)) out.push(name);
  }
  if (current && !out.includes(current)) out.push(current);
  return out;
}

// The post-processing operations over the settings, each with a busy flag per provider.
function usePostProcess(access: SettingsAccess) {
  const [busy, setBusy] = useState<Record<string, boolean>>({});
  const [options, setOptions] = useState<Record<string, string[]>>({});
  const mark = (key: string, on: boolean) => setBusy((b) => ({ ...b, [key]: on }));
  const clear = (id: string) => setOptions((o) => ({ ...o, [id]: [] }));
  const step = async (key: string, call: () => Promise<{ status: "ok" | "error"; error?: string }>, what: string) => {
    mark(key, true);
    try {
      const r = await call();
      if (r.status === "error") throw r.error;
      return true;
    } catch (error) {
      console.error(`Failed to ${what}:`, error);
      return false;
    } finally {
      mark(key, false);
    }
  };
  const ops = {
    busy: (op: string, id: string) => busy[`${op}:${id}`] === true,
    options: (id: string) => options[id] ?? [],
    async setProvider(id: string) {
      clear(id);
      if (await step(`post_process_provider:${id}`, () => commands.setPostProcessProvider(id), "set provider")) await access.refreshSettings();
    },
    async setBaseUrl(id: string, url: string) {
      if (await step(`post_process_base_url:${id}`, () => commands.changePostProcessBaseUrlSetting(id, url), "set base URL")) {
        await step(`post_process_model:${id}`, () => commands.changePostProcessModelSetting(id, ""), "reset model");
        clear(id);
        await access.refreshSettings();
      }
    },
    async setApiKey(id: string, key: string) {
      if (await step(`post_process_api_key:${id}`, () => commands.changePostProcessApiKeySetting(id, key), "set API key")) {
        clear(id);
        await access.refreshSettings();
      }
    },
    async setModel(id: string, model: string) {
      if (await step(`post_process_model:${id}`, () => commands.changePostProcessModelSetting(id, model), "set model")) await access.refreshSettings();
    },
    async fetchModels(id: string) {
      mark(`post_process_models_fetch:${id}`, true);
      try {
        const r = await commands.fetchPostProcessModels(id);
        setOptions((o) => ({ ...o, [id]: r.status === "ok" ? r.data : [] }));
      } catch {
        setOptions((o) => ({ ...o, [id]: [] }));
      } finally {
        mark(`post_process_models_fetch:${id}`, false);
      }
    },
  };
  return ops;
}

// A field that keeps its own text while typing and commits when it loses focus.
function CommitField({ value, onCommit, ...rest }: { value: string; onCommit: (v: string) => void } & Omit<Parameters<typeof TextField>[0], "value" | "onChange" | "onBlur">) {
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  return <TextField {...rest} value={text} onChange={(e) => setText(e.target.value)} onBlur={() => onCommit(text)} />;
}

function Row({ title, tip, children }: { title: string; tip: string; children: ReactNode }) {
  return (
    <SettingRow title={<span title={tip}>{title}</span>} description={tip}>
      {children}
    </SettingRow>
  );
}

function ModelSelect({ choices, value, loading, disabled, placeholder, onChoose }: { choices: string[]; value: string; loading: boolean; disabled: boolean; placeholder: string; onChoose: (v: string) => void }) {
  const { t } = useTranslation();
  const [typed, setTyped] = useState("");
  const name = typed.trim();
  return (
    <div className="flex min-w-[380px] flex-col gap-1" aria-busy={loading}>
      <Dropdown label={t("settings.postProcessing.api.model.title", "Model")} options={choices.map((c) => ({ value: c, label: c }))} selectedValue={value || null} placeholder={placeholder} disabled={disabled} onSelect={onChoose} />
      <div className="flex gap-1">
        <TextField variant="compact" className="flex-1" value={typed} disabled={disabled} placeholder={placeholder} onChange={(e) => setTyped(e.target.value)} />
        {name !== "" ? (
          <Button
            size="sm"
            variant="secondary"
            onClick={() => {
              onChoose(name);
              setTyped("");
            }}
          >
            {`Use "${name}"`}
          </Button>
        ) : null}
      </div>
    </div>
  );
}

function ApiGroup({ access }: { access: SettingsAccess }) {
  const { t } = useTranslation();
  const ops = usePostProcess(access);
  const s = access.settings;
  const providers: PostProcessProvider[] = s?.post_process_providers ?? [];
  const id = selectedProviderId(s);
  const provider = providers.find((p) => p.id === id) ?? providers[0];
  const [appleUnavailable, setAppleUnavailable] = useState(false);
  const key = s?.post_process_api_keys?.[id] ?? "";
  const model = s?.post_process_models?.[id] ?? "";
  const choose = async (next: string) => {
    setAppleUnavailable(false);
    if (next === id) return;
    if (next === APPLE && !(await commands.checkAppleIntelligenceAvailable().catch(() => false))) setAppleUnavailable(true);
    await ops.setProvider(next);
    if (next === APPLE) return;
    const fresh = access.store.getSnapshot().settings;
    const p = fresh?.post_process_providers?.find((x) => x.id === next);
    const ready = next === CUSTOM ? (p?.base_url ?? "").trim() !== "" : (fresh?.post_process_api_keys?.[next] ?? "").trim() !== "";
    if (ready) await ops.fetchModels(next);
  };
  const choices = modelChoices(ops.options(id), model);
  const fetching = ops.busy("post_process_models_fetch", id);
  return (
    <SettingsSection title={t("settings.postProcessing.api.title", "API (OpenAI Compatible)")}>
      <Row title={t("settings.postProcessing.api.provider.title", "Provider")} tip="Select an OpenAI-compatible provider.">
        <Dropdown label={t("settings.postProcessing.api.provider.title", "Provider")} options={providers.map((p) => ({ value: p.id, label: p.label }))} selectedValue={provider?.id ?? null} onSelect={(v) => void choose(v)} />
      </Row>
      {id === APPLE ? (
        appleUnavailable ? (
          <AlertBox>{t("settings.postProcessing.api.appleIntelligence.unavailable", "Apple Intelligence is not available on this device. Requires an Apple Silicon Mac running macOS Tahoe (26.0) or later with Apple Intelligence enabled in System Settings.")}</AlertBox>
        ) : null
      ) : (
        <>
          {id === CUSTOM ? (
            <Row title={t("settings.postProcessing.api.baseUrl.title", "Base URL")} tip="API base URL for the selected provider. Only the custom provider can be edited.">
              <CommitField
                className="min-w-[380px]"
                aria-label={t("settings.postProcessing.api.baseUrl.title", "Base URL")}
                placeholder="https://api.example.com/v1"
                value={provider?.base_url ?? ""}
                disabled={ops.busy("post_process_base_url", id)}
                title={ops.busy("post_process_base_url", id) ? "Base URL is managed by the selected provider." : undefined}
                onCommit={(v) => {
                  const url = v.trim();
                  if (url !== "" && url !== (provider?.base_url ?? "")) void ops.setBaseUrl(id, url);
                }}
              />
            </Row>
          ) : null}
          <Row title={t("settings.postProcessing.api.apiKey.title", "API key")} tip="API key for the selected provider.">
            <CommitField
              type="password"
              className="min-w-[320px]"
              aria-label={t("settings.postProcessing.api.apiKey.title", "API key")}
              placeholder="sk-..."
              value={key}
              disabled={ops.busy("post_process_api_key", id)}
              onCommit={(v) => {
                const next = v.trim();
                if (next !== key) void ops.setApiKey(id, next);
              }}
            />
          </Row>
          <Row
            title={t("settings.postProcessing.api.model.title", "Model")}
            tip={id === CUSTOM ? t("settings.postProcessing.api.model.descriptionCustom", "Provide the model identifier expected by your custom endpoint.") : t("settings.postProcessing.api.model.descriptionDefault", "Choose a model exposed by the selected provider.")}
          >
            <div className="flex items-start gap-1">
              <ModelSelect
                choices={choices}
                value={model}
                loading={fetching}
                disabled={ops.busy("post_process_model", id)}
                placeholder={choices.length > 0 ? t("settings.postProcessing.api.model.placeholderWithOptions", "Search or select a model") : t("settings.postProcessing.api.model.placeholderNoOptions", "Type a model name")}
                onChoose={(v) => void ops.setModel(id, v)}
              />
              <button
                type="button"
                aria-label={t("settings.postProcessing.api.model.refreshModels", "Refresh models")}
                title={t("settings.postProcessing.api.model.refreshModels", "Refresh models")}
                disabled={fetching}
                onClick={() => void ops.fetchModels(id)}
                className="rounded-md border border-divider p-2 disabled:opacity-50"
              >
                <RefreshIcon size={14} className={fetching ? "animate-spin" : ""} />
              </button>
            </div>
          </Row>
        </>
      )}
    </SettingsSection>
  );
}

function PromptsGroup({ access }: { access: SettingsAccess }) {
  const { t } = useTranslation();
  const prompts: LLMPrompt[] = access.settings?.post_process_prompts ?? [];
  const selectedId = access.settings?.post_process_selected_prompt_id ?? null;
  const selected = prompts.find((p) => p.id === selectedId) ?? null;
  const [creating, setCreating] = useState(false);
  const [name, setName] = useState("");
  const [text, setText] = useState("");
  useEffect(() => {
    if (creating) return;
    setName(selected?.name ?? "");
    setText(selected?.prompt ?? "");
  }, [creating, selected?.id, selected?.name, selected?.prompt]);
  const filled = name.trim() !== "" && text.trim() !== "";
  const canUpdate = selected !== null && filled && (name.trim() !== selected.name || text.trim() !== selected.prompt.trim());
  const select = (id: string) => {
    setCreating(false);
    void access.updateSetting("post_process_selected_prompt_id", id);
  };
  const create = async () => {
    try {
      const r = await commands.addPostProcessPrompt(name.trim(), text.trim());
      if (r.status === "error") throw r.error;
      await access.refreshSettings();
      await access.updateSetting("post_process_selected_prompt_id", r.data.id);
      setCreating(false);
    } catch (error) {
      console.error("Failed to create prompt:", error);
    }
  };
  const update = async () => {
    if (!selected) return;
    try {
      const r = await commands.updatePostProcessPrompt(selected.id, name.trim(), text.trim());
      if (r.status === "error") throw r.error;
      await access.refreshSettings();
    } catch (error) {
      console.error("Failed to update prompt:", error);
    }
  };
  const remove = async () => {
    if (!selected) return;
    try {
      const r = await commands.deletePostProcessPrompt(selected.id);
      if (r.status === "error") throw r.error;
      await access.refreshSettings();
      setCreating(false);
    } catch (error) {
      console.error("Failed to delete prompt:", error);
    }
  };
  const fields = (
    <div className="flex flex-col gap-2">
      <label className="text-[12px] font-medium">{t("settings.postProcessing.prompts.promptLabel", "Prompt Label")}</label>
      <TextField value={name} placeholder="Enter prompt name" onChange={(e) => setName(e.target.value)} />
      <label className="text-[12px] font-medium">{t("settings.postProcessing.prompts.promptInstructions", "Prompt Instructions")}</label>
      <TextArea value={text} placeholder="Write the instructions to run after transcription. Example: Improve grammar and clarity for the following text: ${output}" onChange={(e) => setText(e.target.value)} />
      <p className="text-[12px] text-muted">
        <ElementText i18nKey="settings.postProcessing.prompts.promptTip" components={{ code: <code className="rounded bg-inset px-1" /> }} />
      </p>
    </div>
  );
  return (
    <SettingsSection title={t("settings.postProcessing.prompts.title", "Prompt")}>
      <SettingRow
        layout="stacked"
        title={t("settings.postProcessing.prompts.selectedPrompt.title", "Selected prompt")}
        description="Select a template for refining transcriptions or create a new one. Use ${output} inside the prompt text to reference the captured transcript."
      >
        <div className="flex flex-col gap-3">
          <div className="flex items-center gap-2">
            <Dropdown
              label={t("settings.postProcessing.prompts.selectedPrompt.title", "Selected prompt")}
              options={prompts.map((p) => ({ value: p.id, label: p.name }))}
              selectedValue={selected?.id ?? null}
              placeholder={prompts.length === 0 ? t("settings.postProcessing.prompts.noPrompts", "No prompts available") : t("settings.postProcessing.prompts.selectPrompt", "Select a prompt")}
              disabled={creating || access.isUpdating("post_process_selected_prompt_id")}
              onSelect={select}
            />
            <Button
              variant="secondary"
              disabled={creating}
              onClick={() => {
                setCreating(true);
                setName("");
                setText("");
              }}
            >
              {t("settings.postProcessing.prompts.createNew", "Create New Prompt")}
            </Button>
          </div>
          {creating ? (
            <>
              {fields}
              <div className="flex gap-2">
                <Button disabled={!filled} onClick={() => void create()}>
                  {t("settings.postProcessing.prompts.createPrompt", "Create Prompt")}
                </Button>
                <Button variant="secondary" onClick={() => setCreating(false)}>
                  {t("settings.postProcessing.prompts.cancel", "Cancel")}
                </Button>
              </div>
            </>
          ) : selected ? (
            <>
              {fields}
              <div className="flex gap-2">
                <Button disabled={!canUpdate} onClick={() => void update()}>
                  {t("settings.postProcessing.prompts.updatePrompt", "Update Prompt")}
                </Button>
                <Button variant="danger-ghost" disabled={prompts.length < 2} onClick={() => void remove()}>
                  {t("settings.postProcessing.prompts.deletePrompt", "Delete Prompt")}
                </Button>
              </div>
            </>
          ) : (
            <AlertBox variant="info">
              {prompts.length > 0
                ? t("settings.postProcessing.prompts.selectToEdit", "Select a prompt above to view and edit its details.")
                : t("settings.postProcessing.prompts.createFirst", "Click 'Create New Prompt' above to create your first post-processing prompt.")}
            </AlertBox>
          )}
        </div>
      </SettingRow>
    </SettingsSection>
  );
}

export function PostProcessingPage(_props: { active?: boolean }) {
  const { t } = useTranslation();
  const access = useSettings();
  return (
    <SettingsPage title={t("sidebar.postProcessing", "Post-processing")}>
      <div className="flex max-w-[768px] flex-col gap-6">
        <SettingsSection title={t("settings.postProcessing.hotkey.title", "Hotkey")}>
          <ShortcutRecorder shortcutId="transcribe_with_post_process" />
        </SettingsSection>
        <ApiGroup access={access} />
        <PromptsGroup access={access} />
      </div>
    </SettingsPage>
  );
}
