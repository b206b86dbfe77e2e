// The bytes go out as a binary string built in runs of 32,768, short enough for
// String.fromCharCode's argument list. The host calls it with the slice's start and end.
(async (start, end) => {
  const bytes = new Uint8Array(await globalThis.__qmRec.file.slice(start, end).arrayBuffer());
  let text = "";
  for (let at = 0; at < bytes.length; at += 32768) text += String.fromCharCode.apply(null, bytes.subarray(at, at + 32768));
  return btoa(text);
})
