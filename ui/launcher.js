// The opening page: asks the host which address this view is to show, waits until that address's
// site answers, and then hands the view over to it. Offline it says so and keeps trying by itself.
(() => {
  "use strict";

  const PROBE_LIMIT_MS = 8000;
  const RETRY_MS = 4000;

  let target = null;  // the newest http(s) address the host gave
  let timer = null;   // the one pending retry
  // Attempts overlap (the retry, "online", the button) while a probe may take eight seconds; only
  // the newest one may act on its result, so there is never more than one retry loop.
  let generation = 0;

  const opening = document.getElementById("opening");
  const waiting = document.getElementById("waiting");

  function show(state) {
    opening.hidden = state !== "opening";
    waiting.hidden = state !== "waiting";
  }

  async function ask_target() {
    try {
      const answer = await window.__QM_INVOKE__("start_path", {});
      // Only a web address is taken: the view never leaves for another scheme.
      if (typeof answer === "string" && (answer.startsWith("http://") || answer.startsWith("https://")))
        target = answer;
    } catch (_) {
      // The previous target stays.
    }
  }

  // Any answer counts, whatever its status (a no-cors answer hides it); a failure or the time
  // limit does not. The time in the query keeps the probe out of every cache.
  async function reachable(address) {
    let origin;
    try {
      origin = new URL(address).origin;
    } catch (_) {
      return false;
    }
    const controller = new AbortController();
    const limit = setTimeout(() => controller.abort(), PROBE_LIMIT_MS);
    try {
      await fetch(origin + "/favicon.ico?t=" + Date.now(), { mode: "no-cors", cache: "no-store", signal: controller.signal });
      return true;
    } catch (_) {
      return false;
    } finally {
      clearTimeout(limit);
    }
  }

  async function attempt() {
    const mine = ++generation;
    clearTimeout(timer);
    timer = null;
    await ask_target();
    if (mine !== generation)
      return;
    const address = target;
    if (address !== null && await reachable(address)) {
      if (mine !== generation)
        return;
      // A replacement, so the opening page does not stay in the view's history.
      location.replace(address);
      return;
    }
    if (mine !== generation)
      return;
    show("waiting");
    clearTimeout(timer);
    timer = setTimeout(attempt, RETRY_MS);
  }

  document.getElementById("retry").addEventListener("click", () => {
    show("opening");
    attempt();
  });
  window.addEventListener("online", () => attempt());
  attempt();
})();
