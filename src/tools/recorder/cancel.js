// Stops what is shared or recording and drops it, the file too.
(() => {
  const g = globalThis;
  const stopAll = (stream) => { if (stream) for (const track of stream.getTracks()) track.stop(); };
  if (g.__qmShare) {
    stopAll(g.__qmShare);
    delete g.__qmShare;
  }
  const rec = g.__qmRec;
  if (rec) {
    try {
      if (rec.recorder.state !== "inactive") rec.recorder.stop();
    } catch (_) {}
    stopAll(rec.display);
    stopAll(rec.mic);
    if (rec.mixer) rec.mixer.close().catch(() => {});
    delete g.__qmRec;
  }
  return true;
})()
