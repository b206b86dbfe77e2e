// One running numbers instance: the items of the page, their underlines, the rescans, the bar,
// the hint, and the stop that takes all of it away again.
import { guessCountrySteps } from "../../page_text/country.mjs";
import { linkScheme, scanItems } from "./finder.mjs";
import { blockOf } from "./runs.mjs";
import { contains, inViewport, placeBox, rectAt } from "./place.mjs";
import { shownTextSteps } from "./shown_text.mjs";
import { createSlicer } from "./slices.mjs";
import { buildUi, fillBar, setButtonText } from "./ui.mjs";

const HOVER = "data-qm-number-hover";
const RESCAN_DELAY = 300;
const MOST_ROOTS = 40;
// The most elements inside the one the hover mark restyles (the mark's cursor passes down to each).
const MOST_MARKED = 500;
const SHOW_DELAY = 120;
const CLOSE_DELAY = 350;
const COPY_CLOSE_DELAY = 1200;
// As much of the page's text as the country guess reads.
const COUNTRY_TEXT = 200000;

function viewport() {
  return { width: document.documentElement.clientWidth || innerWidth, height: document.documentElement.clientHeight || innerHeight };
}

// The country guess from what the page shows; yields between its passes (see slices.mjs).
function* detectCountry() {
  const body = document.body;
  const text = body ? yield* shownTextSteps(body, COUNTRY_TEXT) : "";
  yield;
  const telValues = [...document.querySelectorAll("a[href]")].filter((a) => linkScheme(a) === "phone").slice(0, 40)
    .map((a) => (a.getAttribute("href") || "").trim().replace(/^tel:/i, ""));
  const meta = document.querySelector('meta[property="og:locale"]');
  yield;
  return yield* guessCountrySteps({ host: location.hostname, lang: document.documentElement.getAttribute("lang") || "",
    ogLocale: meta ? meta.getAttribute("content") || "" : "", text, telValues });
}

export function startInstance() {
  if (globalThis.__qmNumbers || typeof CSS === "undefined" || !CSS.highlights || typeof Highlight !== "function") return null;
  if (!document.body || document.designMode === "on") return null;

  const highlights = { phone: new Highlight(), email: new Highlight() };
  CSS.highlights.set("qm-phone", highlights.phone);
  CSS.highlights.set("qm-email", highlights.email);
  const items = new Set();
  const byNode = new Map();
  const byLink = new Map();
  const ui = buildUi();
  document.documentElement.append(ui.host);
  const listeners = [];
  const timers = new Set();
  let stopped = false;
  let country = null;
  let observer = null;
  let pendingRoots = null;
  let frame = 0;
  let lastMove = null;
  let shown = null;
  let pinned = false;
  let showTimer = 0;
  let closeTimer = 0;
  let hintState = "unknown";
  let hintItem = null;

  // The country is guessed once, in steps of its own when a scan comes to need it.
  const countryOf = {
    *steps() {
      if (country === null) {
        const code = yield* detectCountry();
        country ??= code;
      }
    },
    value() {
      if (country === null) for (const _ of countryOf.steps());
      return country;
    },
  };
  const later = (job, delay) => {
    const id = setTimeout(() => {
      timers.delete(id);
      job();
    }, delay);
    timers.add(id);
    return id;
  };
  const cancel = (id) => {
    if (id) {
      clearTimeout(id);
      timers.delete(id);
    }
    return 0;
  };
  const listen = (target, type, handler, options) => {
    target.addEventListener(type, handler, options);
    listeners.push([target, type, handler, options]);
  };

  // Items. Their ranges go into the highlights once a scan job ends, all together: the browser
  // rebuilds its marks for every range of the page in each frame after a highlight changed, so
  // changes spread over many slices cost that many such frames.
  const shownChanges = new Map();
  const showChanges = () => {
    for (const [range, kind] of shownChanges) {
      if (kind) highlights[kind].add(range);
      else {
        highlights.phone.delete(range);
        highlights.email.delete(range);
      }
    }
    shownChanges.clear();
  };
  const addItems = (found) => {
    for (const item of found) {
      items.add(item);
      if (item.link) byLink.set(item.link, item);
      const nodes = item.nodes && item.nodes.length ? item.nodes : [];
      for (const node of nodes) {
        let list = byNode.get(node);
        if (!list) byNode.set(node, (list = []));
        list.push(item);
      }
      if (item.range) shownChanges.set(item.range, item.kind);
    }
  };
  const removeItem = (item) => {
    items.delete(item);
    if (item.link) byLink.delete(item.link);
    for (const node of item.nodes || []) {
      const list = byNode.get(node);
      if (!list) continue;
      const left = list.filter((other) => other !== item);
      if (left.length) byNode.set(node, left);
      else byNode.delete(node);
    }
    if (item.range) shownChanges.set(item.range, null);
    if (shown === item) closeBar();
    if (hintItem === item) hintItem = null;
    if (covered === item) hideCover();
  };
  // Scans and rescans run one after another in slices (slices.mjs), so no page waits long for
  // its thread; the observer notes what the page changes meanwhile.
  const slicer = createSlicer();
  const found = (item) => addItems([item]);
  function* scan(root) {
    if (stopped) return;
    yield* scanItems(root, byLink, countryOf, found);
  }
  function* rescan(noted) {
    let roots = [...noted].filter((root) => root.isConnected);
    if (roots.length > MOST_ROOTS) roots = [document.body];
    roots = roots.filter((root) => !roots.some((other) => other !== root && other.contains(root)));
    for (const root of roots) {
      if (stopped) return;
      for (const item of [...items]) {
        const anchor = item.link || (item.range && item.range.startContainer);
        if (!anchor || !anchor.isConnected || root.contains(anchor)) removeItem(item);
      }
      yield;
      yield* scan(root);
    }
  }
  const rescanNoted = () => {
    const noted = pendingRoots;
    pendingRoots = null;
    if (stopped || !noted) return;
    slicer.add(rescan(noted), () => {
      showChanges();
      placeHint();
    });
  };
  const noteChange = (records) => {
    for (const record of records) {
      const root = blockOf(record.target);
      if (!root || root === ui.host || ui.host.contains(root)) continue;
      if (!pendingRoots) {
        pendingRoots = new Set();
        later(rescanNoted, RESCAN_DELAY);
      }
      pendingRoots.add(root);
    }
  };

  // Hit tests.
  const itemRect = (item, point) => {
    if (item.range) {
      const rect = rectAt(item.range.getClientRects(), point, 2);
      if (rect) return rect;
    }
    if (item.link && item.link.isConnected) {
      const box = item.link.getBoundingClientRect();
      if (box.width || box.height) return box;
    }
    return null;
  };
  const itemAt = (target, x, y) => {
    const link = target && target.closest ? target.closest("a[href]") : null;
    if (link && byLink.has(link)) return byLink.get(link);
    let node = null;
    if (document.caretPositionFromPoint) node = document.caretPositionFromPoint(x, y)?.offsetNode ?? null;
    else if (document.caretRangeFromPoint) node = document.caretRangeFromPoint(x, y)?.startContainer ?? null;
    const list = node ? byNode.get(node) : null;
    if (!list) return null;
    const point = { x, y };
    for (const item of list) {
      if (!item.range) continue;
      for (const rect of item.range.getClientRects()) if (contains(rect, point, 1)) return item;
    }
    return null;
  };
  const insideUi = (event) => event.composedPath().includes(ui.host);

  // The bar.
  const placeNear = (element, item, point) => {
    const rect = itemRect(item, point);
    if (!rect || !inViewport(rect, viewport())) return false;
    const size = element.getBoundingClientRect();
    const { left, top } = placeBox(rect, { width: size.width, height: size.height }, viewport());
    element.style.left = `${left}px`;
    element.style.top = `${top}px`;
    return true;
  };
  const showBar = (item, pin, point = null) => {
    showTimer = cancel(showTimer);
    closeTimer = cancel(closeTimer);
    if (shown !== item) {
      fillBar(ui.bar, item.kind);
      shown = item;
    }
    pinned = pin || (pinned && shown === item);
    ui.bar.hidden = false;
    if (!placeNear(ui.bar, item, point)) {
      closeBar();
      return;
    }
    ui.hint.hidden = true;
  };
  function closeBar() {
    showTimer = cancel(showTimer);
    closeTimer = cancel(closeTimer);
    shown = null;
    pinned = false;
    ui.bar.hidden = true;
    placeHint();
  }
  const closeSoon = () => {
    if (!shown || pinned || closeTimer) return;
    closeTimer = later(() => {
      closeTimer = 0;
      if (!pinned) closeBar();
    }, CLOSE_DELAY);
  };

  // The hint.
  function placeHint() {
    if (stopped || hintState !== "shown" || shown) {
      ui.hint.hidden = true;
      return;
    }
    // Mid-scan the items are only partly known; the scan places the hint when it ends.
    if (slicer.busy) return;
    const view = viewport();
    const visible = (item) => inViewport(itemRect(item, null), view);
    if (!hintItem || !items.has(hintItem) || !visible(hintItem)) {
      hintItem = null;
      for (const item of items) {
        if (visible(item)) {
          hintItem = item;
          break;
        }
      }
    }
    if (!hintItem) {
      ui.hint.hidden = true;
      return;
    }
    ui.hint.hidden = false;
    placeNear(ui.hint, hintItem, null);
  }
  const dismissHint = () => {
    if (hintState === "seen") return;
    hintState = "seen";
    ui.hint.hidden = true;
    try {
      Promise.resolve(globalThis.chrome.storage.sync.set({ hintSeen: true })).catch(() => {});
    } catch (_) {
      // Without storage the hint simply comes back next time.
    }
  };

  // Choices.
  const copy = async (value) => {
    try {
      await navigator.clipboard.writeText(value);
      return true;
    } catch (_) {
      try {
        const field = document.createElement("textarea");
        field.className = "copier";
        field.readOnly = true;
        field.value = value;
        ui.shadow.append(field);
        field.select();
        const done = document.execCommand("copy");
        field.remove();
        return done;
      } catch (_) {
        return false;
      }
    }
  };
  const choose = (button) => {
    dismissHint();
    const item = shown;
    if (!item) {
      closeBar();
      return;
    }
    const choice = button.dataset.choice;
    if (choice === "copy" && item.kind === "email") {
      pinned = true;
      closeTimer = cancel(closeTimer);
      copy(item.value).then((done) => {
        if (stopped) return;
        setButtonText(button, done ? "Copied" : "Could not copy");
        later(() => {
          if (shown === item) closeBar();
        }, COPY_CLOSE_DELAY);
      });
      return;
    }
    const allowed = item.kind === "phone" ? ["call", "text", "save"] : ["email", "save"];
    if (!allowed.includes(choice)) return;
    closeBar();
    const message = { kind: "intent", intent: choice };
    message[item.kind === "phone" ? "number" : "email"] = item.value;
    try {
      Promise.resolve(globalThis.chrome.runtime.sendMessage(message)).catch(() => {});
    } catch (_) {
      // The host is gone; nothing to tell the person.
    }
  };

  // Pointer and keys.
  // The pointer cursor goes on the element under the pointer alone (the cursor shown is that
  // element's): a mark on the root with a rule for every element below it had the browser restyle
  // the whole page each time the pointer came onto or left a number. Where that element holds
  // many others (a number in the loose text of a <main> around the page), the cursor comes from
  // the cover instead, a box of the UI's own over the number's rectangle under the pointer, since
  // the mark would still restyle everything inside it. The cover takes the press it is under, so
  // it goes at once: the release, the click (then on an ancestor of both) and the second press of
  // a double click reach the page's text.
  let hovered = null;
  let covered = null;
  let sized = null;
  let sizedFew = false;
  const fewInside = (element) => {
    if (element !== sized) {
      sized = element;
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_ELEMENT);
      let count = 0;
      while (count <= MOST_MARKED && walker.nextNode()) count++;
      sizedFew = count <= MOST_MARKED;
    }
    return sizedFew;
  };
  const hideCover = () => {
    covered = null;
    ui.cover.hidden = true;
  };
  const setHover = (element, item = null, point = null) => {
    let rect = null;
    if (element && !fewInside(element)) {
      rect = itemRect(item, point);
      element = null;
    }
    if (rect) {
      covered = item;
      Object.assign(ui.cover.style, { left: `${rect.left}px`, top: `${rect.top}px`, width: `${rect.width}px`, height: `${rect.height}px` });
      ui.cover.hidden = false;
    } else if (covered) hideCover();
    if (element === hovered) return;
    if (hovered) hovered.removeAttribute(HOVER);
    hovered = element;
    if (element) element.setAttribute(HOVER, "");
  };
  const onFrame = () => {
    frame = 0;
    const event = lastMove;
    lastMove = null;
    if (stopped || !event) return;
    const item = itemAt(event.target, event.clientX, event.clientY);
    // No cover while a button is down: it would take a drag's selection away from the page's text.
    const under = item && event.target && event.target.nodeType === Node.ELEMENT_NODE ? event.target : null;
    setHover(under && (event.buttons === 0 || fewInside(under)) ? under : null, item, { x: event.clientX, y: event.clientY });
    if (item) {
      closeTimer = cancel(closeTimer);
      if (item !== shown) {
        showTimer = cancel(showTimer);
        const point = { x: event.clientX, y: event.clientY };
        showTimer = later(() => {
          showTimer = 0;
          if (!(pinned && shown === item)) showBar(item, false, point);
        }, SHOW_DELAY);
      }
    } else {
      showTimer = cancel(showTimer);
      closeSoon();
    }
  };
  // The page's own moves (dispatchEvent) show nothing: a bar it called up under the person's
  // pointer would take a click they meant for the page as their choice.
  listen(document, "pointermove", (event) => {
    if (!event.isTrusted || insideUi(event)) return;
    lastMove = event;
    if (!frame) frame = requestAnimationFrame(onFrame);
  }, { capture: true, passive: true });
  // An underlined link is never followed, whoever clicks it: clicking a number only opens its
  // choices. Followed, a tel: link has the browser look for a handler on the desktop and then wait
  // on a question no one sees, during which the tab takes no more clicks.
  const underlinedLink = (event) => {
    const link = event.target && event.target.closest ? event.target.closest("a[href]") : null;
    return !!link && byLink.has(link);
  };
  listen(document, "click", (event) => {
    if (insideUi(event)) return;
    // The page's own clicks (click(), dispatchEvent) open nothing: only a person's does.
    if (!event.isTrusted) {
      if (underlinedLink(event)) event.preventDefault();
      return;
    }
    const item = itemAt(event.target, event.clientX, event.clientY);
    if (!item) {
      if (shown) closeBar();
      return;
    }
    const point = { x: event.clientX, y: event.clientY };
    if (item.link) {
      event.preventDefault();
      showBar(item, true, point);
      return;
    }
    const inLink = event.target && event.target.closest && event.target.closest("a");
    const selection = getSelection();
    if (inLink || (selection && !selection.isCollapsed && String(selection).length)) return;
    showBar(item, true, point);
  }, true);
  listen(document, "auxclick", (event) => {
    if (!event.isTrusted || event.button !== 1 || insideUi(event)) return;
    const item = itemAt(event.target, event.clientX, event.clientY);
    if (!item || !item.link) return;
    event.preventDefault();
    showBar(item, true, { x: event.clientX, y: event.clientY });
  }, true);
  listen(document, "keydown", (event) => {
    if (event.key === "Escape" && shown) closeBar();
  }, true);
  const follow = () => {
    // The number moved from under the cover; the next move of the pointer places it again.
    if (covered) hideCover();
    if (shown && !placeNear(ui.bar, shown, null)) closeBar();
    if (hintState === "shown") placeHint();
  };
  listen(document, "scroll", follow, { capture: true, passive: true });
  listen(window, "resize", follow);
  listen(ui.bar, "pointerenter", () => {
    closeTimer = cancel(closeTimer);
  });
  listen(ui.bar, "pointerleave", () => closeSoon());
  listen(ui.bar, "click", (event) => {
    if (!event.isTrusted) return;
    const button = event.target.closest("button");
    if (button && ui.bar.contains(button)) choose(button);
  });
  listen(ui.cover, "pointerdown", hideCover);
  listen(ui.gotIt, "click", (event) => {
    if (event.isTrusted) dismissHint();
  });

  const instance = {
    // Done with the page as it stands: it has loaded (the parser adds no more), no rescan waits
    // out its delay and no scan has slices left. A scan shows its underlines only when it ends, so
    // until then they are an earlier pass's, however long they stay the same. Only this world
    // sees it, never the page.
    get done() {
      return !stopped && document.readyState === "complete" && !pendingRoots && !slicer.busy;
    },
    stop() {
      if (stopped) return;
      stopped = true;
      if (observer) observer.disconnect();
      slicer.stop();
      for (const id of timers) clearTimeout(id);
      timers.clear();
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
      for (const [target, type, handler, options] of listeners) target.removeEventListener(type, handler, options);
      listeners.length = 0;
      if (CSS.highlights.get("qm-phone") === highlights.phone) CSS.highlights.delete("qm-phone");
      if (CSS.highlights.get("qm-email") === highlights.email) CSS.highlights.delete("qm-email");
      setHover(null);
      ui.host.remove();
      items.clear();
      byNode.clear();
      byLink.clear();
      shown = null;
      hintItem = null;
      if (globalThis.__qmNumbers === instance) delete globalThis.__qmNumbers;
    },
  };
  globalThis.__qmNumbers = instance;

  observer = new MutationObserver(noteChange);
  observer.observe(document.body, { childList: true, subtree: true, characterData: true });
  const readHint = () => {
    try {
      Promise.resolve(globalThis.chrome.storage.sync.get("hintSeen")).then((stored) => {
        if (stopped) return;
        hintState = stored && stored.hintSeen ? "seen" : "shown";
        placeHint();
      }, () => {});
    } catch (_) {
      // No storage: the hint stays hidden.
    }
  };
  // The first slice runs now: a small page is done before the start returns.
  slicer.add(scan(document.body), () => {
    showChanges();
    readHint();
  }, true);
  return instance;
}
