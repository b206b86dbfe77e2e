// Opens the tab's address once its origin answers.
(() => {
  "use strict";
})();
