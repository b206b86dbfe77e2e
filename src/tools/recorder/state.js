// A microphone that ended while recording is told once.
(() => {
  const rec = globalThis.__qmRec;
  if (!rec) return "gone";
  if (rec.recorder.state === "recording" && rec.voiceLost === true) {
    rec.voiceLost = "told";
    return "recording-without-voice";
  }
  return rec.recorder.state;
})()
