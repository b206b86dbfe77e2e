// Drops the finished file once the host holds it.
(() => {
  delete globalThis.__qmRec;
  return true;
})()
