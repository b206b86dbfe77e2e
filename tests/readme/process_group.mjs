// The README's commands run in process groups of their own, so that the program and its browser
// end with them as they would at a person's Ctrl+C.

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function groupAlive(pgid) {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
}

// SIGTERM to the whole group, as Ctrl+C would, and SIGKILL only where 20 s were not enough.
// Whether SIGTERM alone ended it.
export async function endGroup(pgid) {
  if (!groupAlive(pgid)) return true;
  process.kill(-pgid, "SIGTERM");
  const until = Date.now() + 20_000;
  while (groupAlive(pgid) && Date.now() < until) await sleep(100);
  if (!groupAlive(pgid)) return true;
  process.kill(-pgid, "SIGKILL");
  while (groupAlive(pgid) && Date.now() < until + 5_000) await sleep(100);
  return false;
}
