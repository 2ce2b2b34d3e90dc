// Web fonts (Inter, Inter Tight, JetBrains Mono) come from a font service whose address is a
// build-time setting, empty by default. The style sheet is added without blocking the first paint,
// so with no network the page shows the system fonts at once and switches if the fonts arrive.

export const FONT_FAMILY = 'Inter, system-ui, sans-serif';

export function loadWebFonts(href: string | undefined = import.meta.env.VITE_FONT_CSS_URL, doc: Document = document): HTMLLinkElement | null {
  if (!href || doc.querySelector('link[data-web-fonts]')) return null;
  const link = doc.createElement('link');
  link.rel = 'stylesheet';
  link.href = href;
  link.dataset.webFonts = '';
  doc.head.appendChild(link);
  return link;
}
