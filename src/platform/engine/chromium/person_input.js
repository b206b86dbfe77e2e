// The engine's witness of the person's own input, in an isolated world of every document of every
// view, frames of other sites included. A page cannot reach this world, and cannot make an event
// the browser marks as trusted: what this script tells the host is input from the person's mouse,
// touch or keyboard, in this very frame. A key counts in the top frame, and in a frame only when
// the person clicked into it: a frame that takes the focus by script gets keys the person meant
// for the page around it. The host fills in the binding's name.
//
// A navigation to a scheme the browser does not load (tel:, mailto:, an app's own) is stopped here
// before the browser hears of it, whoever asked, and reported with whether the person's click or
// key activated a link or form for that very address in this frame a moment before (the browser's
// `userInitiated`, which a page's script never gets), and whether the frame still has the browser's
// transient activation: the host pairs that with the person's input it heard of from this frame.
(() => {
  "use strict";
  const tell = globalThis["@BINDING@"];
  if (typeof tell !== "function") return;
  const report = (message) => tell(JSON.stringify(message));
  const top = window.top === window;
  // What the browser loads itself; anything else goes, at most, to the desktop.
  const web = new Set(["http:", "https:", "about:", "data:", "blob:", "javascript:", "file:", "chrome:",
                       "chrome-error:", "filesystem:"]);
  const outside = (address) => {
    try { return !web.has(new URL(address).protocol); } catch { return false; }
  };
  // The address without its query: a form's fields are added to its action's.
  const bare = (address) => address.split(/[?#]/, 1)[0];
  const kKeptMs = 1000;
  const kLongest = 4096;

  // The link or the form's action that an activation of these elements goes to.
  const activatedAddress = (path) => {
    for (const node of path) {
      if (node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) {
        if (node.hasAttribute("href")) return { address: node.href, form: false };
      } else if (node instanceof SVGAElement) {
        const href = node.href.baseVal;
        if (href) try { return { address: new URL(href, document.baseURI).href, form: false }; } catch { return null; }
      } else if ((node instanceof HTMLButtonElement || node instanceof HTMLInputElement) && node.form
                 && (node.type === "submit" || node.type === "image")) {
        // formAction gives the document's own address where the button names no action of its own.
        return { address: node.hasAttribute("formaction") ? node.formAction : node.form.action, form: true };
      }
    }
    return null;
  };

  let clickedInto = false;
  let activated = null;  // { address, form, at }: what the person's latest click or key here activated
  const counts = (event) => event.isTrusted && (top || clickedInto);

  addEventListener("pointerdown", (event) => {
    if (!event.isTrusted) return;
    clickedInto = true;
    report({ input: "pointer" });
  }, true);
  addEventListener("blur", (event) => {
    if (event.isTrusted && event.target === window) clickedInto = false;
  }, true);
  addEventListener("keydown", (event) => {
    if (counts(event)) report({ input: "key" });
  }, true);
  // A click, or the key that activates a link or a form's button (Enter, Space), which the browser
  // dispatches as a trusted click. A closed shadow root hides its links from here: their addresses
  // are never the person's.
  addEventListener("click", (event) => {
    if (!counts(event)) return;
    const target = activatedAddress(event.composedPath());
    activated = null;
    if (!target || !outside(target.address) || target.address.length > kLongest) return;
    activated = { ...target, at: performance.now() };
    report({ activated: target.address });
  }, true);

  const navigation = globalThis.navigation;
  if (!navigation) return;
  navigation.addEventListener("navigate", (event) => {
    const address = event.destination.url;
    if (!outside(address)) return;
    event.preventDefault();
    const asked = activated;
    activated = null;
    const person = event.userInitiated && asked !== null && performance.now() - asked.at < kKeptMs
        && (asked.form ? bare(asked.address) === bare(address) : asked.address === address)
        && address.length <= kLongest;
    report({ navigate: address.slice(0, kLongest), person, active: navigator.userActivation?.isActive === true });
  });
})();
