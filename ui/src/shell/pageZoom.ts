// How many logical pixels of its window a CSS pixel of the page takes: more than one where WebKit
// zooms the page by a larger font setting (GDK_DPI_SCALE), one otherwise (a window scale such as
// GDK_SCALE=2 scales logical pixels and CSS pixels alike).
export function pageZoom(): number {
  return window.outerWidth > 0 && window.innerWidth > 0 ? window.outerWidth / window.innerWidth : 1;
}
