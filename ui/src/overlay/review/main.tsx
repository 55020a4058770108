import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../../styles/base.css";
import "../../styles/brands/vemtra.css";
import "./review.css";
import { startPage } from "../../page";
import { ReviewOverlay } from "./ReviewOverlay";

startPage();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ReviewOverlay />
  </StrictMode>,
);
