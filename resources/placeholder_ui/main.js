// The main window's page until the full interface is built: it shows that the bridge to the
// native side answers.
const bridge = window.__CORVANE__;
const status = document.getElementById("status");
if (!bridge) {
  status.textContent = "The native bridge is not available.";
} else {
  bridge.listen("main-window-opened", () => { status.textContent = "Welcome back."; });
  status.textContent = "Ready.";
}
