// Where the characters of a text are drawn: the boxes of each character of `text` in the first
// text node under `root` (a locator) that holds it, as {left, right, top} (null when none holds it).
export const charBoxes = (root, text) =>
  root.evaluate((el, wanted) => {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) {
      const node = walker.currentNode;
      const at = node.textContent.indexOf(wanted);
      if (at < 0) continue;
      const boxes = [];
      for (let i = at; i < at + wanted.length; i++) {
        if (/\s/.test(node.textContent[i])) continue;
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        for (const r of range.getClientRects()) if (r.width > 0) boxes.push({ left: r.left, right: r.right, top: Math.round(r.top) });
      }
      return boxes;
    }
    return null;
  }, text);

// The tops of the lines the characters lie on.
export const lineTops = async (root, text) => {
  const boxes = await charBoxes(root, text);
  return boxes && [...new Set(boxes.map((b) => b.top))];
};

// From the first drawn character's left to the last one's right.
export const extent = async (root, text) => {
  const boxes = await charBoxes(root, text);
  return boxes && { left: Math.min(...boxes.map((b) => b.left)), right: Math.max(...boxes.map((b) => b.right)) };
};
