// Runs first in every document of the side panel: set in the panel's main frame before the
// portal's init script, which then offers the panel's members. Sub-frames never get it.
if (window.top === window) { window.__QM_DESKTOP_PANEL__ = true; }
