// The brand's constants, taken from the program's brand file when the pages are built.
import brandFile from "../../../config/brand/vemtra.json";

export type WritingModeName = "clinical_note" | "letter";

export const brand = {
  id: brandFile.id,
  name: brandFile.name,
  packExtension: brandFile.packExtension,
  urls: {
    site: brandFile.urls.site,
    download: brandFile.urls.download,
    offlineDownload: brandFile.urls.offlineDownload,
    phraseSite: brandFile.urls.phraseSite,
    updaterManifest: brandFile.urls.updaterManifest,
  },
  supportEmail: brandFile.supportEmail,
  defaults: { writingMode: brandFile.defaults.writingMode as WritingModeName },
} as const;
