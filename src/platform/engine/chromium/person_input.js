// The engine's witness of the person's own input, in an isolated world of every document of every
// view, frames of other sites included. A page cannot reach this world, and cannot make an event
// the browser marks as trusted: what this script tells the host is input from the person's mouse,
// touch or keyboard, in this very frame. A key counts in the top frame, and in a frame only when
// the person clicked into it: a frame that takes the focus by script gets keys the person meant
// for the page around it. The host fills in the binding's name.
(() => {
  "use strict";
  const tell = globalThis["@BINDING@"];
  if (typeof tell !== "function") return;
  const top = window.top === window;
  let clickedInto = false;
  addEventListener("pointerdown", (event) => {
    if (!event.isTrusted) return;
    clickedInto = true;
    tell("pointer");
  }, true);
  addEventListener("blur", (event) => {
    if (event.isTrusted && event.target === window) clickedInto = false;
  }, true);
  addEventListener("keydown", (event) => {
    if (event.isTrusted && (top || clickedInto)) tell("key");
  }, true);
})();
