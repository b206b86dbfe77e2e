// Runs in every document of a tab, in the program's own isolated world, from document start:
// the browser keys of a web-site tab and the document title, both reported to the host through
// the world's binding. The engine gives the host no key events before the page sees them and no
// event for a title a script sets, so both are watched from here.
(() => {
  'use strict';
  const report = globalThis.__quillmontTab;
  if (typeof report !== 'function') return;
  // Marked on the document, not the world's global: a view's first document may take over the
  // window (and this world's globals) of the empty page it replaces.
  if (document.__quillmontTab) return;
  document.__quillmontTab = true;

  const send = (message) => {
    try {
      report(JSON.stringify(message));
    } catch (e) {
      // The binding is gone with the view: nothing to tell.
    }
  };

  // Whether the tab is a web site. An http or https address other than our own pages says it
  // as the host decides it: the portal or a web site. The address is the top document's, also in
  // a frame of another site. Any other document (about:blank, data:, our own pages) leaves the
  // tab what it was, which only the host knows: it tells this world in `__quillmontKind`, the
  // latest telling winning whatever order the tellings ran in.
  const kindOf = (address) => {
    try {
      const url = new URL(address);
      if ((url.protocol !== 'https:' && url.protocol !== 'http:') || url.hostname === '__INTERNAL_HOST__') return null;
      return url.origin !== '__PORTAL_ORIGIN__';
    } catch (e) {
      return null;
    }
  };
  const ancestors = location.ancestorOrigins;
  const shown = kindOf(ancestors && ancestors.length ? ancestors[ancestors.length - 1] : location.href);
  const site = () => {
    if (shown !== null) return shown;
    const told = globalThis.__quillmontKind;
    return !!(told && told.site === true);
  };

  // The letter a key gives in the person's layout, or from its place when the layout gives none.
  const letterOf = (event) => {
    if (/^[a-zA-Z]$/.test(event.key)) return event.key.toLowerCase();
    const placed = /^Key([A-Z])$/.exec(event.code);
    return placed ? placed[1].toLowerCase() : '';
  };

  // Whether the host acts on the key (and so the page must not see it). The host decides again
  // from the same fields, against the tab it knows.
  const handled = (event) => {
    if (!event.ctrlKey || event.altKey) return false;
    const letter = letterOf(event);
    if (event.shiftKey && letter === 's') return true;
    if (!site()) return false;
    if (event.code === 'Tab' || event.code === 'PageUp' || event.code === 'PageDown') return true;
    if (event.shiftKey) return false;
    return letter === 'l' || letter === 't' || letter === 'w' || /^Digit[1-9]$/.test(event.code);
  };

  window.addEventListener('keydown', (event) => {
    if (!event.isTrusted || !handled(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    send({ kind: 'key', code: event.code, key: letterOf(event), ctrl: event.ctrlKey, shift: event.shiftKey, alt: event.altKey });
  }, true);

  if (window.top !== window) return;

  // The title: at the start, whenever the document's title element or its text changes, and at load.
  let last = null;
  const tell = () => {
    const title = String(document.title).slice(0, 1024);
    if (title === last) return;
    last = title;
    send({ kind: 'title', title });
  };
  new MutationObserver(tell).observe(document, { childList: true, subtree: true, characterData: true });
  window.addEventListener('load', tell);
  tell();
})();
