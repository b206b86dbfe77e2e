// The recorder's side in its page. They run in an isolated world of the program's own recorder
// page, out of every web site's reach; the tab's picture and the browser's media recorder do the
// work. `__qmShare` carries the display stream from the share script to the start script;
// `__qmRec` is the running recorder and, once stopped, its finished file.
#include "tools/recording.h"

#include <algorithm>

namespace quillmont::tools {

namespace {

// The tab's picture comes from the host, which alone may ask the browser for it (the browser
// refuses every page's own display capture): each frame of the browser's screencast of the tab
// (sent as the page changes, at most 24 a second) is handed to `__qmFrame` and drawn on a canvas
// of the recorder page's size (the tab's) that no document holds, whose track is the display's
// video. The screencast carries no sound of the page.
constexpr char kShare[] = R"JS((async () => {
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
})())JS";

// The tab's picture and its own sound, by the stream id the browser gave for this page alone; at
// most the tab's size and 24 frames a second.
constexpr char kShareTab[] = R"JS((async (id, width, height) => {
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
}))JS";

// A failure after the display stream left `__qmShare` stops what was opened, so the tab does not
// stay captured with nothing recording it.
constexpr char kStart[] = R"JS((async () => {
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
})())JS";

// A microphone that ended while recording is told once.
constexpr char kState[] = R"JS((() => {
  const rec = globalThis.__qmRec;
  if (!rec) return "gone";
  if (rec.recorder.state === "recording" && rec.voiceLost === true) {
    rec.voiceLost = "told";
    return "recording-without-voice";
  }
  return rec.recorder.state;
})())JS";

// A second stop keeps the file the first one made.
constexpr char kStop[] = R"JS((async () => {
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
})())JS";

constexpr char kForget[] = R"JS((() => {
  delete globalThis.__qmRec;
  return true;
})())JS";

constexpr char kCancel[] = R"JS((() => {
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
})())JS";

// The bytes go out as a binary string built in runs of 32,768, short enough for
// String.fromCharCode's argument list.
constexpr char kChunk[] = R"JS((async (start, end) => {
  const bytes = new Uint8Array(await globalThis.__qmRec.file.slice(start, end).arrayBuffer());
  let text = "";
  for (let at = 0; at < bytes.length; at += 32768) text += String.fromCharCode.apply(null, bytes.subarray(at, at + 32768));
  return btoa(text);
}))JS";

}  // namespace

std::string const& recorder_script(RecorderScript script)
{
    static std::string const share = kShare, start = kStart, state = kState, stop = kStop, forget = kForget, cancel = kCancel;
    switch (script) {
    case RecorderScript::Share: return share;
    case RecorderScript::Start: return start;
    case RecorderScript::State: return state;
    case RecorderScript::Stop: return stop;
    case RecorderScript::Forget: return forget;
    case RecorderScript::Cancel: break;
    }
    return cancel;
}

std::string tab_share_script(std::string const& stream_id, int width, int height)
{
    return std::string(kShareTab) + "(" + platform::Json(stream_id).dump() + ", " + std::to_string(std::max(width, 1)) + ", "
        + std::to_string(std::max(height, 1)) + ")";
}

std::string chunk_script(std::uint64_t start, std::uint64_t end)
{
    return std::string(kChunk) + "(" + std::to_string(start) + ", " + std::to_string(end) + ")";
}

}  // namespace quillmont::tools
