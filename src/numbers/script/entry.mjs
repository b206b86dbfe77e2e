// Bundle entry: starts an instance now, and leaves the starter for a later start in this world.
import { startInstance } from "./instance.mjs";

globalThis.__qmNumbersStart = () => {
  try {
    startInstance();
  } catch (_) {
    // A page the script cannot handle keeps working as it is.
  }
};
globalThis.__qmNumbersStart();
