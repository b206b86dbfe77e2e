// The capture window: shows the screenshot the program took, lets the person choose an area, and
// sends the picture out (copy, save, or the portal's Files). The picture arrives as PNG pieces and
// leaves as one PNG or JPEG file; the page itself never reaches a web site.
(() => {
  "use strict";
  const FILES_LIMIT = 9961472;  // under the portal upload's 10 MB
  const CUT_TEXT = ". The page is very long, so it stops after the first part.";
  const $ = (id) => document.getElementById(id);
  const canvas = $("picture");
  const stage = $("stage");
  const box = $("box");
  const overlay = $("overlay");
  const status = $("status");
  const outputs = [$("copy"), $("save"), $("files")];
  const modeButtons = Array.from(document.querySelectorAll(".modes .pill"));
  const DARK = window.matchMedia("(prefers-color-scheme: dark)");

  let info = { mode: "visible", pieces: 0, page: "", cut: false };
  let mode = "visible";  // what the window shows: "region" may be chosen without a new picture
  let sel = null;        // {x, y, w, h} in picture pixels, or null for the whole picture
  let busy = false;
  let drag = null;       // the start point while the pointer is down
  let generation = 0;    // a newer load makes an older one stop

  const invoke = (name, args, options) => window.__QM_INVOKE__(name, args, options);
  const errorText = (error) =>
    (error && typeof error.message === "string" && error.message) || (typeof error === "string" && error) || "That did not work.";

  const applyTheme = () => document.documentElement.classList.toggle("dark", DARK.matches);
  applyTheme();
  DARK.addEventListener("change", applyTheme);

  function markMode() {
    for (const button of modeButtons) button.setAttribute("aria-checked", String(button.dataset.mode === mode));
    stage.classList.toggle("area", mode === "region");
    stage.classList.toggle("full", mode === "full");
  }

  function hint() {
    if (mode === "region" && !sel) {
      status.textContent = "Drag over the part you want.";
      return;
    }
    const size = sel ? `${sel.w} x ${sel.h}` : `${canvas.width} x ${canvas.height}`;
    status.textContent = info.cut ? size + CUT_TEXT : size;
  }

  function drawBox() {
    if (!sel) {
      box.hidden = true;
      return;
    }
    const shown = canvas.getBoundingClientRect();
    const k = shown.width / canvas.width;
    box.style.left = `${sel.x * k}px`;
    box.style.top = `${sel.y * k}px`;
    box.style.width = `${sel.w * k}px`;
    box.style.height = `${sel.h * k}px`;
    box.hidden = false;
  }

  async function decode(bytes) {
    return createImageBitmap(new Blob([bytes], { type: "image/png" }));
  }

  async function load() {
    const mine = ++generation;
    overlay.hidden = false;
    sel = null;
    drawBox();
    status.textContent = "";
    try {
      const next = await invoke("capture", { action: { kind: "info" } });
      if (mine !== generation) return;
      info = next;
      mode = info.mode;
      markMode();
      const pictures = [];
      for (let index = 0; index < info.pieces; ++index) {
        const bytes = await invoke("capture_piece", { index });
        pictures.push(await decode(bytes));
        if (mine !== generation) return;
      }
      canvas.width = Math.max(1, ...pictures.map((p) => p.width));
      canvas.height = Math.max(1, pictures.reduce((sum, p) => sum + p.height, 0));
      const context = canvas.getContext("2d");
      let top = 0;
      for (const picture of pictures) {
        context.drawImage(picture, 0, top);
        top += picture.height;
        picture.close();
      }
      overlay.hidden = true;
      hint();
    } catch (error) {
      if (mine !== generation) return;
      overlay.hidden = true;
      status.textContent = String(error && error.message ? error.message : error);
    }
  }

  // A pointer position in picture pixels, within the picture.
  function pointOf(event) {
    const shown = canvas.getBoundingClientRect();
    const k = canvas.width / shown.width;
    return {
      x: Math.min(Math.max((event.clientX - shown.left) * k, 0), canvas.width),
      y: Math.min(Math.max((event.clientY - shown.top) * k, 0), canvas.height),
    };
  }

  function selectTo(point) {
    const x = Math.round(Math.min(drag.x, point.x));
    const y = Math.round(Math.min(drag.y, point.y));
    sel = { x, y, w: Math.round(Math.abs(point.x - drag.x)), h: Math.round(Math.abs(point.y - drag.y)) };
    drawBox();
  }

  stage.addEventListener("pointerdown", (event) => {
    if (mode !== "region" || event.button !== 0) return;
    drag = pointOf(event);
    stage.setPointerCapture(event.pointerId);
  });
  stage.addEventListener("pointermove", (event) => {
    if (drag) selectTo(pointOf(event));
  });
  stage.addEventListener("pointerup", (event) => {
    if (!drag) return;
    selectTo(pointOf(event));
    drag = null;
    if (sel && (sel.w < 4 || sel.h < 4)) sel = null;
    drawBox();
    hint();
  });
  window.addEventListener("resize", drawBox);

  async function retake(next) {
    overlay.hidden = false;
    try {
      await invoke("capture", { action: { kind: "retake", mode: next } });
    } catch (error) {
      status.textContent = errorText(error);
    }
  }

  function chooseMode(next) {
    if (next === "region" && mode !== "full") {
      mode = "region";
    } else if (next === "visible" && mode === "region") {
      mode = "visible";
    } else {
      retake(next);
      return;
    }
    sel = null;
    markMode();
    drawBox();
    hint();
  }
  for (const button of modeButtons) button.addEventListener("click", () => chooseMode(button.dataset.mode));

  function close() {
    Promise.resolve(invoke("capture", { action: { kind: "close" } })).catch(() => {});
  }

  const toBlob = (source, type, quality) => new Promise((resolve) => source.toBlob(resolve, type, quality));

  function shrunk(source) {
    const next = document.createElement("canvas");
    next.width = Math.max(1, Math.round(source.width * 0.75));
    next.height = Math.max(1, Math.round(source.height * 0.75));
    next.getContext("2d").drawImage(source, 0, 0, next.width, next.height);
    return next;
  }

  // The file for Files: the PNG when it fits, else JPEG at falling quality, shrinking when none fits.
  async function filesBlob(source) {
    const png = await toBlob(source, "image/png");
    if (!png || png.size <= FILES_LIMIT) return png;
    let current = source;
    for (let attempt = 0; attempt < 6; ++attempt) {
      for (const quality of [0.9, 0.8, 0.7]) {
        const jpeg = await toBlob(current, "image/jpeg", quality);
        if (!jpeg) return null;
        if (jpeg.size <= FILES_LIMIT) return jpeg;
      }
      current = shrunk(current);
    }
    throw new Error("The picture is too big for Files.");
  }

  function cutOut() {
    if (!sel) return canvas;
    const part = document.createElement("canvas");
    part.width = sel.w;
    part.height = sel.h;
    part.getContext("2d").drawImage(canvas, sel.x, sel.y, sel.w, sel.h, 0, 0, sel.w, sel.h);
    return part;
  }

  async function output(action) {
    if (busy) return;
    if (mode === "region" && !sel) {
      status.textContent = "Drag over the part you want first.";
      return;
    }
    busy = true;
    for (const button of outputs) button.disabled = true;
    try {
      const source = cutOut();
      const blob = action === "files" ? await filesBlob(source) : await toBlob(source, "image/png");
      if (!blob) throw new Error("The picture could not be made.");
      const bytes = new Uint8Array(await blob.arrayBuffer());
      const answer = await invoke("capture_out", bytes, { headers: { "x-qm-action": action, "x-qm-type": blob.type } });
      if (action === "files") {
        status.textContent = "Saving to Files. The link is copied when it is done.";
        setTimeout(close, 1200);
      } else if (answer) {
        status.textContent = String(answer);
      } else {
        hint();
      }
    } catch (error) {
      status.textContent = errorText(error);
    } finally {
      busy = false;
      for (const button of outputs) button.disabled = false;
    }
  }
  $("copy").addEventListener("click", () => output("copy"));
  $("save").addEventListener("click", () => output("save"));
  $("files").addEventListener("click", () => output("files"));
  $("close").addEventListener("click", close);

  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") {
      if (sel) {
        sel = null;
        drawBox();
        hint();
      } else {
        close();
      }
    } else if (event.ctrlKey && (event.key === "c" || event.key === "C")) {
      event.preventDefault();
      output("copy");
    } else if (event.ctrlKey && (event.key === "s" || event.key === "S")) {
      event.preventDefault();
      output("save");
    }
  });
  document.addEventListener("contextmenu", (event) => event.preventDefault());

  window.__capture = {
    load() {
      return load();
    },
  };
  load();
})();
