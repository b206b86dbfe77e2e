// Draws a tab's icon: the first letter of its name on its colour.
(() => {
  "use strict";
  window.__qmTabIcon = (name, colour) => {
    const icon = document.createElement("span");
    icon.className = "tab-icon";
    icon.textContent = (name || "?").trim().charAt(0).toUpperCase();
    icon.style.background = colour || "#4f46e5";
    return icon;
  };
})();
