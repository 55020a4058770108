// A request from another page for the phrase library to open a new or an existing phrase.
export type PhraseOpenRequest = { kind: "new" } | { kind: "edit"; id: number };

let pending: PhraseOpenRequest | null = null;

export const phraseOpenRequest = {
  request(r: PhraseOpenRequest) {
    pending = r;
  },
  take(): PhraseOpenRequest | null {
    const r = pending;
    pending = null;
    return r;
  },
};
