// Runs in every document of a tab, in its own isolated world: thin teal scrollbars for web sites,
// and link clicks that ask for a new window turned into window.open with the absolute address,
// which the tab's new-window policy then routes into a tab. Portal pages are left alone.
// Running it twice in one document (the world is shared by name) changes nothing.
(() => {
  'use strict';
  if (location.origin === '__PORTAL_ORIGIN__') return;
  // Marked on the document, not the world's global: a view's first document may take over the
  // window (and this world's globals) of the empty page it replaces.
  if (document.__quillmontLinks) return;
  document.__quillmontLinks = true;

  try {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync('html, :where(*) { scrollbar-width: thin; scrollbar-color: rgba(41, 198, 198, .55) transparent; }');
    let tries = 0;
    const adopt = () => {
      try {
        if (document.documentElement) {
          document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
          return;
        }
      } catch (e) {
        return;
      }
      // The root element may not exist yet at document start: look again, for five seconds at most.
      if (++tries < 200) setTimeout(adopt, 25);
    };
    adopt();
  } catch (e) {
    // A page without constructed style sheets keeps the browser's scrollbars.
  }

  if (window.top !== window) return;

  const onClick = (event) => {
    if (event.button !== 0 && event.button !== 1) return;
    const target = event.target;
    if (!(target instanceof Element)) return;
    const link = target.closest('a[href], area[href]');
    if (!link || link.hasAttribute('download')) return;
    const wantsWindow = event.button === 1 || event.ctrlKey
      || (link.getAttribute('target') || '').toLowerCase() === '_blank';
    if (!wantsWindow) return;
    let address;
    try {
      address = new URL(link.getAttribute('href'), document.baseURI);
    } catch (e) {
      return;
    }
    if (address.protocol !== 'https:' && address.protocol !== 'http:') return;
    event.preventDefault();
    event.stopImmediatePropagation();
    window.open(address.href, '_blank');
  };
  document.addEventListener('click', onClick, true);
  document.addEventListener('auxclick', onClick, true);
})();
