// Shows the capture that the program hands over.
(() => {
  "use strict";
  window.__capture = {
    load() { document.getElementById("root").dataset.loaded = "1"; },
  };
})();
