// Where the choices bar or the hint goes next to an item, in viewport pixels.

const MARGIN = 8;
const GAP = 6;

// rect: the item's rectangle; box: the size of what is placed; view: the viewport's size.
export function placeBox(rect, box, view) {
  const maxLeft = view.width - MARGIN - box.width;
  const left = Math.max(MARGIN, Math.min(rect.left, maxLeft));
  const below = rect.bottom + GAP;
  const top = below + box.height + MARGIN <= view.height ? below : Math.max(MARGIN, rect.top - GAP - box.height);
  return { left: Math.round(left), top: Math.round(top) };
}

// The rectangle of `rects` that holds the point (within `tolerance`), else the first non-empty one.
export function rectAt(rects, point, tolerance) {
  let first = null;
  for (const rect of rects) {
    if (!rect.width && !rect.height) continue;
    first ??= rect;
    if (point && contains(rect, point, tolerance)) return rect;
  }
  return first;
}

export function contains(rect, point, tolerance) {
  return point.x >= rect.left - tolerance && point.x <= rect.right + tolerance &&
    point.y >= rect.top - tolerance && point.y <= rect.bottom + tolerance;
}

export function inViewport(rect, view) {
  return !!rect && rect.bottom > 0 && rect.right > 0 && rect.top < view.height && rect.left < view.width;
}
