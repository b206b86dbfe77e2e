// Long work done in slices: jobs are generators that yield at points where they may stop, run one
// after another, a few milliseconds at a time, handing the page's thread back between slices so
// that its input, rendering and every evaluation the program sends wait at most one slice.

// A slice ends at the first yield after its budget. The first slice, run inside the start, always
// gets at least MIN_STEPS yields of work, so that a small page is done before the start returns
// however loaded the machine is; later slices never: on a loaded machine a single step may take
// several milliseconds, and a fixed number of them would hold the page's thread for as long.
const BUDGET_MS = 6;
const MIN_STEPS = 16;

export function createSlicer() {
  const jobs = [];
  let running = false;
  let scheduled = false;
  let stopped = false;
  // A message to ourselves is a plain task: it does not wait the 4 ms that nested timers wait
  // and is not throttled like timers in a page in the background.
  const channel = new MessageChannel();

  const runSlice = (first = false) => {
    scheduled = false;
    if (stopped || running) return;
    running = true;
    const deadline = performance.now() + BUDGET_MS;
    let steps = 0;
    try {
      while (jobs.length && !stopped) {
        const job = jobs[0];
        let done = false;
        try {
          done = job.steps.next().done;
        } catch (_) {
          // A job that fails ends; the jobs after it still run.
          done = true;
        }
        if (done) {
          jobs.shift();
          if (job.then) {
            try {
              job.then();
            } catch (_) {
              // Nothing further to undo.
            }
          }
        }
        if (++steps >= (first ? MIN_STEPS : 1) && performance.now() >= deadline) break;
      }
    } finally {
      running = false;
    }
    if (jobs.length && !stopped) schedule();
  };
  channel.port1.onmessage = () => runSlice();
  const schedule = () => {
    if (scheduled) return;
    scheduled = true;
    channel.port2.postMessage(0);
  };

  return {
    // Queues a job (a generator) and `then`, called once it is done. With `now`, the first slice
    // runs before this returns.
    add(steps, then = null, now = false) {
      if (stopped) return;
      jobs.push({ steps, then });
      if (now && !running) runSlice(true);
      else schedule();
    },
    get busy() {
      return jobs.length > 0;
    },
    stop() {
      stopped = true;
      jobs.length = 0;
      channel.port1.onmessage = null;
      channel.port1.close();
      channel.port2.close();
    },
  };
}
