// Draws the title-bar state that the program pushes; keeps no state of its own.
(() => {
  "use strict";
  window.__bar = {
    render(view) {
      document.getElementById("root").dataset.tabs = String((view && view.tabs || []).length);
    },
  };
})();
