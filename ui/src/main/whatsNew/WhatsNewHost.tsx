// After an update: the release note of the version the user has not seen yet opens once; closing it
// stores that version as seen. Nothing is shown while the setting is off.
import { Suspense, useEffect, useRef, useState } from "react";
import { appVersion } from "../../shell/commands/appVersion";
import { useSettings } from "../stores/settingsStore";
import { pickReleaseNote, type ReleaseNote } from "./releaseNotes";
import { lazyNamed } from "../../lazyNamed";

// The dialog and its Markdown renderer load only when a note is to be shown.
const WhatsNewDialog = lazyNamed(() => import("./WhatsNewDialog"), "WhatsNewDialog");

export function WhatsNewHost() {
  const { settings, updateSetting } = useSettings();
  const [note, setNote] = useState<ReleaseNote | null>(null);
  // Closed in this page's life: not opened again, whatever became of storing it.
  const dismissed = useRef<string | null>(null);
  const wanted = settings !== null && settings.show_whats_new_on_update !== false;
  const lastSeen = settings?.whats_new_last_seen_version ?? "";

  useEffect(() => {
    if (!wanted) {
      setNote(null);
      return;
    }
    let gone = false;
    appVersion().then(
      (version) => {
        if (gone) return;
        const found = pickReleaseNote(version, lastSeen);
        setNote(found && found.version !== dismissed.current ? found : null);
      },
      (error) => console.error("Failed to load release notes:", error),
    );
    return () => {
      gone = true;
    };
  }, [wanted, lastSeen]);

  const dismiss = () => {
    if (!note) return;
    dismissed.current = note.version;
    setNote(null);
    void updateSetting("whats_new_last_seen_version", note.version);
  };
  if (note === null) return null;
  return (
    <Suspense fallback={null}>
      <WhatsNewDialog note={note} open onDismiss={dismiss} />
    </Suspense>
  );
}
