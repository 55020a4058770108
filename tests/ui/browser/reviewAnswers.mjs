// A suggestion of the offline proofreading as analyze_text answers it: a spelling fix of the
// characters start..end (code points) unless `over` says otherwise.
export const suggestion = (start, end, original, replacements, over = {}) => ({
  start,
  end,
  kind: "spelling",
  message: "Possible spelling mistake",
  original,
  replacements,
  rule: "SPELL",
  rule_label: "Spelling",
  category: "correctness",
  reason: "Spelling",
  auto_apply: false,
  confident: false,
  ...over,
});

// What the review card asks for as it opens: settings, no pending review, no AI, the letter mode;
// analyze_text is the test's own.
export const REVIEW_ANSWERS = {
  get_app_settings: { bindings: {}, push_to_talk: false, audio_feedback: false, app_language: "" },
  get_pending_review: null,
  get_transform_reasoning: false,
  ai_chat_supported: false,
  cloud_post_process_supported: false,
  get_cleanup_prefs: { mode: "letter", muted: [] },
  apply_review_result: null,
  copy_review_result: null,
  cancel_review: null,
};
