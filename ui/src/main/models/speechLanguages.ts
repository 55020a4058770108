// The speech languages the model rows and the dictation page name, shown untranslated.
const TABLE =
  "auto Auto Detect|en English|zh Chinese|zh-Hans Chinese (Simplified)|zh-Hant Chinese (Traditional)|yue Cantonese|de German|es Spanish|ru Russian|ko Korean|fr French|ja Japanese|pt Portuguese|tr Turkish|pl Polish|ca Catalan|nl Dutch|ar Arabic|sv Swedish|it Italian|id Indonesian|hi Hindi|fi Finnish|vi Vietnamese|he Hebrew|uk Ukrainian|el Greek|ms Malay|cs Czech|ro Romanian|da Danish|hu Hungarian|ta Tamil|no Norwegian|th Thai|ur Urdu|hr Croatian|bg Bulgarian|lt Lithuanian|la Latin|mi Maori|ml Malayalam|cy Welsh|sk Slovak|te Telugu|fa Persian|lv Latvian|bn Bengali|sr Serbian|az Azerbaijani|sl Slovenian|kn Kannada|et Estonian|mk Macedonian|br Breton|eu Basque|is Icelandic|hy Armenian|ne Nepali|mn Mongolian|bs Bosnian|kk Kazakh|sq Albanian|sw Swahili|gl Galician|mr Marathi|pa Punjabi|si Sinhala|km Khmer|sn Shona|yo Yoruba|so Somali|af Afrikaans|oc Occitan|ka Georgian|be Belarusian|tg Tajik|sd Sindhi|gu Gujarati|am Amharic|yi Yiddish|lo Lao|uz Uzbek|fo Faroese|ht Haitian Creole|ps Pashto|tk Turkmen|nn Nynorsk|mt Maltese|sa Sanskrit|lb Luxembourgish|my Myanmar|bo Tibetan|tl Tagalog|mg Malagasy|as Assamese|tt Tatar|haw Hawaiian|ln Lingala|ha Hausa|ba Bashkir|jw Javanese|su Sundanese";

export const SPEECH_LANGUAGES: readonly { code: string; label: string }[] = TABLE.split("|").map((row) => {
  const space = row.indexOf(" ");
  return { code: row.slice(0, space), label: row.slice(space + 1) };
});

export const languageBase = (code: string) => code.split("-")[0];
export const languagesMatch = (a: string, b: string) => languageBase(a) === languageBase(b);
export const distinctBases = (codes: readonly string[]) => [...new Set(codes.map(languageBase))];
export const languageLabel = (code: string) => SPEECH_LANGUAGES.find((l) => l.code === code)?.label;

// A language of the table named in the words of the page's language, for a sentence of that
// language ("Nur Englisch"); its English label where the page's language has no name for it, and
// the code where the table has no such language.
export function languageNameIn(code: string, pageLanguage: string): string {
  const label = languageLabel(code);
  if (label === undefined) return code;
  try {
    const name = new Intl.DisplayNames([pageLanguage], { type: "language", fallback: "none" }).of(code);
    if (name) return name;
  } catch {
    // A page language or code that Intl does not take: the table's label.
  }
  return label;
}
