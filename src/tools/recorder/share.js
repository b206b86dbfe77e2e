// The tab's picture comes from the host, which alone may ask the browser for it (the browser
// refuses every page's own display capture): each frame of the browser's screencast of the tab
// (sent as the page changes, at most 24 a second) is handed to `__qmFrame` and drawn on a canvas
// of the recorder page's size (the tab's) that no document holds, whose track is the display's
// video. The screencast carries no sound of the page.
(async () => {
  const g = globalThis;
  if (g.__qmRec || g.__qmShare) return "busy";
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(innerWidth));
  canvas.height = Math.max(1, Math.round(innerHeight));
  const paint = canvas.getContext("2d");
  let last = null;
  let drawn = 0;
  // A page that stands still sends no frames; its picture is drawn again each second, since a
  // recorder whose video sends nothing holds back its file.
  const draw = () => {
    drawn = Date.now();
    if (last) paint.drawImage(last, 0, 0, canvas.width, canvas.height);
    else {
      paint.fillStyle = "#ffffff";
      paint.fillRect(0, 0, canvas.width, canvas.height);
    }
    video.requestFrame();
  };
  const stream = canvas.captureStream(0);
  const video = stream.getVideoTracks()[0];
  const tick = setInterval(() => {
    if (video.readyState !== "ended") {
      if (Date.now() - drawn >= 1000) draw();
      return;
    }
    clearInterval(tick);
    if (last) last.close();
  }, 250);
  // Frames coming faster than 24 a second are dropped.
  g.__qmFrame = async (data) => {
    if (video.readyState === "ended" || Date.now() - drawn < 1000 / 24) return;
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const picture = await createImageBitmap(new Blob([bytes], { type: "image/jpeg" }));
    if (last) last.close();
    last = picture;
    draw();
  };
  g.__qmShare = stream;
  return "shared";
})()
