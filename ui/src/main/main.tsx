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
import { askHomeReadsEarly } from "./pages/homeReads";
import { startupCheck } from "./startup";
import { modelStore } from "./stores/modelStore";
import { settingsStore } from "./stores/settingsStore";

document.documentElement.dataset.platform = platform();
startPage();
installDragRegions();
// What the first render needs is asked for before it.
const startup = startupCheck();
void settingsStore.initialize();
void modelStore.initialize();
askHomeReadsEarly(); // the window opens on Home
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <StoresPageEnv>
      <Shell startup={startup} />
    </StoresPageEnv>
  </StrictMode>,
);
