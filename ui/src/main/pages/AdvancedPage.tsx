// The advanced section: the page with the model store's speech-model section.
import { SpeechModelSection } from "../models/SpeechModelSection";
import { AdvancedPage as Advanced } from "./advanced/AdvancedPage";

export function AdvancedPage(_props: { active?: boolean }) {
  return <Advanced modelSection={<SpeechModelSection />} />;
}
