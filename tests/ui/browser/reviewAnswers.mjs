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
