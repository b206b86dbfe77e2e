// A second stop keeps the file the first one made.
(async () => {
  const rec = globalThis.__qmRec;
  if (!rec) return -1;
  if (rec.file) return rec.file.size;
  if (rec.recorder.state !== "inactive") rec.recorder.stop();
  await rec.stopped;
  for (const stream of [rec.display, rec.mic]) if (stream) for (const track of stream.getTracks()) track.stop();
  if (rec.mixer) await rec.mixer.close().catch(() => {});
  rec.file = new Blob(rec.chunks, { type: "video/webm" });
  rec.chunks.length = 0;
  return rec.file.size;
})()
