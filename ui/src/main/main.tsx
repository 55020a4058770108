import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../styles/base.css";
import "../styles/brands/vemtra.css";
import "./main.css";
import { startPage } from "../page";
import { platform } from "../shell";
import { MainWindow } from "./MainWindow";

document.documentElement.dataset.platform = platform();
startPage();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <MainWindow />
  </StrictMode>,
);
