// A failure after the display stream left `__qmShare` stops what was opened, so the tab does not
// stay captured with nothing recording it.
(async () => {
  const g = globalThis;
  if (g.__qmRec || !g.__qmShare) return "busy";
  const display = g.__qmShare;
  delete g.__qmShare;
  let mic = null;
  let mixer = null;
  try {
    try {
      mic = await navigator.mediaDevices.getUserMedia({ audio: { echoCancellation: true, noiseSuppression: true } });
    } catch (_) {
      mic = null;
    }
    const sound = display.getAudioTracks().concat(mic ? mic.getAudioTracks() : []);
    const tracks = display.getVideoTracks().slice();
    // Sound always goes through a mixer, also a single source: a recorder given a track that
    // ends (the microphone unplugged) records nothing more at all, while the mixer's track lasts
    // as long as the recording.
    if (sound.length > 0) {
      mixer = new AudioContext();
      const out = mixer.createMediaStreamDestination();
      for (const track of sound) mixer.createMediaStreamSource(new MediaStream([track])).connect(out);
      tracks.push(...out.stream.getAudioTracks());
    }
    const types = ["video/webm;codecs=vp9,opus", "video/webm;codecs=vp8,opus", "video/webm"];
    const mimeType = types.find((type) => MediaRecorder.isTypeSupported(type));
    const options = { videoBitsPerSecond: 2500000 };
    if (mimeType) options.mimeType = mimeType;
    const recorder = new MediaRecorder(new MediaStream(tracks), options);
    const chunks = [];
    recorder.addEventListener("dataavailable", (event) => {
      if (event.data && event.data.size > 0) chunks.push(event.data);
    });
    const stopped = new Promise((resolve) => recorder.addEventListener("stop", () => resolve(), { once: true }));
    const video = display.getVideoTracks()[0];
    if (video) {
      video.addEventListener("ended", () => {
        if (recorder.state !== "inactive") recorder.stop();
      });
    }
    recorder.start(1000);
    g.__qmRec = { recorder, stopped, chunks, display, mic, mixer, file: null, voiceLost: false };
    if (mic) {
      for (const track of mic.getAudioTracks()) {
        track.addEventListener("ended", () => {
          if (g.__qmRec && g.__qmRec.voiceLost === false) g.__qmRec.voiceLost = true;
        });
      }
    }
    return mic ? "ok" : "ok-no-voice";
  } catch (error) {
    for (const stream of [display, mic]) if (stream) for (const track of stream.getTracks()) track.stop();
    if (mixer) mixer.close().catch(() => {});
    throw error;
  }
})()
