// Evaluated in the extension's service worker, called with two browser windows: a stream id for
// the tab shown in `target`, which only the tab in `consumer` may open.
(async (target, consumer) => {
  const tabs = await chrome.tabs.query({});
  const tab = (window) => {
    const found = tabs.filter((each) => each.windowId === window);
    if (found.length !== 1) throw new Error("no single tab in window " + window);
    return found[0].id;
  };
  return chrome.tabCapture.getMediaStreamId({ targetTabId: tab(target), consumerTabId: tab(consumer) });
})
