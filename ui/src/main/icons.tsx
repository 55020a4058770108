// The main window's icons, drawn like the shared ones.
import { createIcon } from "../icons";

export { CheckIcon, MicIcon } from "../icons";

export const ChevronDownIcon = createIcon("ChevronDownIcon", <path d="m6 9 6 6 6-6" />);
export const AlertCircleIcon = createIcon("AlertCircleIcon", <><circle cx="12" cy="12" r="10" /><path d="M12 8v4" /><path d="M12 16h.01" /></>);
export const CheckCircleIcon = createIcon("CheckCircleIcon", <><circle cx="12" cy="12" r="10" /><path d="m9 12 2 2 4-4" /></>);
export const InfoIcon = createIcon("InfoIcon", <><circle cx="12" cy="12" r="10" /><path d="M12 16v-4" /><path d="M12 8h.01" /></>);
export const WarningIcon = createIcon("WarningIcon", <><path d="m21.7 18-8-14a2 2 0 0 0-3.4 0l-8 14A2 2 0 0 0 4 21h16a2 2 0 0 0 1.7-3" /><path d="M12 9v4" /><path d="M12 17h.01" /></>);
export const ResetIcon = createIcon("ResetIcon", <><path d="M3 12a9 9 0 1 0 9-9 9.8 9.8 0 0 0-6.7 2.7L3 8" /><path d="M3 3v5h5" /></>);
export const FolderIcon = createIcon("FolderIcon", <path d="M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1Z" />);
export const RefreshIcon = createIcon("RefreshIcon", <><path d="M21 12a9 9 0 1 1-9-9c2.5 0 4.9 1 6.7 2.7L21 8" /><path d="M21 3v5h-5" /></>);
export const CloseIcon = createIcon("CloseIcon", <><path d="M18 6 6 18" /><path d="m6 6 12 12" /></>);
export const HouseIcon = createIcon("HouseIcon", <><path d="M3 10 12 3l9 7v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z" /><path d="M9 21v-7h6v7" /></>);
export const SpeechIcon = createIcon("SpeechIcon", <><path d="M21 15a2 2 0 0 1-2 2H7l-4 4V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2z" /><path d="M8 9h8" /><path d="M8 13h5" /></>);
export const PenLineIcon = createIcon("PenLineIcon", <><path d="M12 20h9" /><path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z" /></>);
export const BookIcon = createIcon("BookIcon", <><path d="M2 4h6a4 4 0 0 1 4 4v13a3 3 0 0 0-3-3H2z" /><path d="M22 4h-6a4 4 0 0 0-4 4v13a3 3 0 0 1 3-3h7z" /></>);
export const RobotIcon = createIcon("RobotIcon", <><rect x="4" y="8" width="16" height="12" rx="2" /><path d="M12 8V4" /><path d="M9 14h.01" /><path d="M15 14h.01" /></>);
export const HistoryIcon = createIcon("HistoryIcon", <><path d="M3 12a9 9 0 1 0 3-6.7L3 8" /><path d="M3 3v5h5" /><path d="M12 7v5l3 2" /></>);
export const SparklesIcon = createIcon("SparklesIcon", <><path d="M12 3l1.9 5.1L19 10l-5.1 1.9L12 17l-1.9-5.1L5 10l5.1-1.9z" /><path d="M19 17v4" /><path d="M17 19h4" /></>);
export const CogIcon = createIcon("CogIcon", <><circle cx="12" cy="12" r="3" /><path d="M12 2v3M12 19v3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M2 12h3M19 12h3M4.9 19.1 7 17M17 7l2.1-2.1" /></>);
export const FlaskIcon = createIcon("FlaskIcon", <><path d="M9 3h6" /><path d="M10 3v6L4 19a1 1 0 0 0 1 2h14a1 1 0 0 0 1-2l-6-10V3" /></>);
export const ShieldIcon = createIcon("ShieldIcon", <path d="M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10" />);
export const MinimizeIcon = createIcon("MinimizeIcon", <><path d="M4 14h6v6" /><path d="M20 10h-6V4" /><path d="m14 10 7-7" /><path d="m3 21 7-7" /></>);
export const MinusIcon = createIcon("MinusIcon", <path d="M5 12h14" />);
export const SquareIcon = createIcon("SquareIcon", <rect x="5" y="5" width="14" height="14" rx="1" />);
export const SquaresIcon = createIcon("SquaresIcon", <><rect x="4" y="8" width="12" height="12" rx="1" /><path d="M8 8V4h12v12h-4" /></>);
export const LoaderIcon = createIcon("LoaderIcon", <path d="M21 12a9 9 0 1 1-6.2-8.6" />);
export const GlobeIcon = createIcon("GlobeIcon", <><circle cx="12" cy="12" r="10" /><path d="M2 12h20" /><path d="M12 2a15 15 0 0 1 0 20a15 15 0 0 1 0-20" /></>);
export const DownloadIcon = createIcon("DownloadIcon", <><path d="M12 3v12" /><path d="m7 10 5 5 5-5" /><path d="M5 21h14" /></>);
export const DiskIcon = createIcon("DiskIcon", <><rect x="3" y="4" width="18" height="16" rx="2" /><path d="M7 16h.01" /></>);
export const PlusIcon = createIcon("PlusIcon", <><path d="M12 5v14" /><path d="M5 12h14" /></>);
