import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../styles/base.css";
import "../styles/brands/vemtra.css";
import "../styles/overlayWindow.css";
import "./overlay.css";
import { startPage } from "../page";
import { createOverlayStore, RecordingOverlay } from "./RecordingOverlay";

startPage();
const store = createOverlayStore();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <RecordingOverlay store={store} />
  </StrictMode>,
);
