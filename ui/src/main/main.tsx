import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../styles/base.css";
import "../styles/brands/vemtra.css";
import "./main.css";
import { startPage } from "../page";
import { platform } from "../shell";
import { installDragRegions } from "../shell/commands/startDragging";
import { Shell } from "./Shell";
import { StoresPageEnv } from "./StoresPageEnv";
import { modelStore } from "./stores/modelStore";

document.documentElement.dataset.platform = platform();
startPage();
installDragRegions();
void modelStore.initialize();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <StoresPageEnv>
      <Shell />
    </StoresPageEnv>
  </StrictMode>,
);
