// Dragging a marked region (DRAG_REGION_ATTRIBUTE) with the primary button moves the page's own
// frameless window; buttons and fields inside the region keep their clicks.
import { DRAG_REGION_ATTRIBUTE, invoke } from "..";

function startDragFrom(event: MouseEvent) {
  if (event.button !== 0 || event.detail > 1) return;
  const target = event.target;
  if (!(target instanceof Element)) return;
  if (target.closest("button, input, textarea, select, a, [contenteditable]")) return;
  if (!target.closest(`[${DRAG_REGION_ATTRIBUTE}]`)) return;
  event.preventDefault();
  invoke("plugin:window|start_dragging").catch(() => {});
}

let installed = false;
// For the pages that mark drag regions.
export function installDragRegions(doc: Document = document) {
  if (installed) return;
  installed = true;
  doc.addEventListener("mousedown", startDragFrom);
}
