// The dictation section: the page with the current model and the shell's compact bar.
import { useShellNavigation } from "../navigation";
import { useModels } from "../stores/modelStore";
import { DictationPage as Dictation } from "./dictation/DictationPage";

export function DictationPage(_props: { active?: boolean }) {
  const { models, currentModel } = useModels();
  const { enterCompact } = useShellNavigation();
  return <Dictation currentModel={models.find((m) => m.id === currentModel) ?? null} onPreviewBar={enterCompact} />;
}
