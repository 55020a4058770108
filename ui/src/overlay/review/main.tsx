import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../../styles/base.css";
import "../../styles/brands/vemtra.css";
import "../../styles/overlayWindow.css";
import "./review.css";
import { startPage } from "../../page";
import { installDragRegions } from "../../shell/commands/startDragging";
import { ReviewOverlay } from "./ReviewOverlay";

startPage();
installDragRegions();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ReviewOverlay />
  </StrictMode>,
);
