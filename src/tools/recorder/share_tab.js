// The tab's picture and its own sound, by the stream id the browser gave for this page alone; at
// most the tab's size and 24 frames a second. The host calls it with the id and the tab's size.
(async (id, width, height) => {
  const g = globalThis;
  if (g.__qmRec || g.__qmShare) return "busy";
  const source = { chromeMediaSource: "tab", chromeMediaSourceId: id };
  const stream = await navigator.mediaDevices.getUserMedia({
    audio: { mandatory: source },
    video: { mandatory: Object.assign({ maxWidth: width, maxHeight: height, maxFrameRate: 24 }, source) },
  });
  if (g.__qmRec || g.__qmShare) {
    for (const track of stream.getTracks()) track.stop();
    return "busy";
  }
  g.__qmShare = stream;
  return "shared";
})
