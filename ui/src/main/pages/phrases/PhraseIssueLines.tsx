// The findings of the trigger checks, one list item each (the editor's, and the import preview's).
// A module of its own so that the import dialog, which the shell loads with its first script, does
// not bring the whole editor with it.
import { useTranslation } from "react-i18next";
import type { PhraseIssue } from "../../../bindings";
import { WarningIcon } from "../../icons";

export function PhraseIssueLines({ issues }: { issues: readonly PhraseIssue[] }) {
  const { t } = useTranslation();
  return (
    <>
      {issues.map((issue, i) => (
        <li key={i} className={`flex items-center gap-1 ${issue.severity === "error" ? "text-red-600" : "text-muted"}`}>
          <WarningIcon size={12} className="shrink-0" />
          <span className="name-wrap">{t(`phrases.editor.issues.${issue.kind}`, { trigger: issue.trigger, detail: issue.detail ?? "" })}</span>
        </li>
      ))}
    </>
  );
}
