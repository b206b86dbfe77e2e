// The DevTools protocol methods and events the engine uses, each named once.
// https://chromedevtools.github.io/devtools-protocol/
#pragma once

namespace quillmont::platform::cdp {

// Commands, sent with Connection::send (one-way) or Connection::call (awaited).
inline constexpr char kBrowserClose[] = "Browser.close";
// Only the event names below are matched against incoming messages; the command names here are
// sent as each message's method.
inline constexpr char kBrowserGetVersion[] = "Browser.getVersion";
// Asked by tab_capture_id once for each of the two views; the integer "windowId" of each answer is
// passed to the extension's worker.
inline constexpr char kBrowserGetWindowForTarget[] = "Browser.getWindowForTarget";
inline constexpr char kBrowserSetPermission[] = "Browser.setPermission";
inline constexpr char kEmulationSetDeviceMetricsOverride[] = "Emulation.setDeviceMetricsOverride";
inline constexpr char kEmulationSetUserAgentOverride[] = "Emulation.setUserAgentOverride";
inline constexpr char kFetchContinueRequest[] = "Fetch.continueRequest";
inline constexpr char kFetchContinueResponse[] = "Fetch.continueResponse";
inline constexpr char kFetchEnable[] = "Fetch.enable";
inline constexpr char kFetchFailRequest[] = "Fetch.failRequest";
inline constexpr char kFetchFulfillRequest[] = "Fetch.fulfillRequest";
inline constexpr char kInspectorEnable[] = "Inspector.enable";
inline constexpr char kPageAddScriptToEvaluateOnNewDocument[] = "Page.addScriptToEvaluateOnNewDocument";
// Asked with format png and the view's own limit; capture_png base64-decodes the answer's "data"
// field.
inline constexpr char kPageCaptureScreenshot[] = "Page.captureScreenshot";
inline constexpr char kPageEnable[] = "Page.enable";
inline constexpr char kPageNavigate[] = "Page.navigate";
inline constexpr char kPageReload[] = "Page.reload";
inline constexpr char kRuntimeAddBinding[] = "Runtime.addBinding";
inline constexpr char kRuntimeEnable[] = "Runtime.enable";
// Sent one-way to settle a page's call in the calling document by its uniqueContextId, and awaited
// on the capture worker's session with awaitPromise and returnByValue.
inline constexpr char kRuntimeEvaluate[] = "Runtime.evaluate";
inline constexpr char kRuntimeRunIfWaitingForDebugger[] = "Runtime.runIfWaitingForDebugger";
inline constexpr char kTargetCloseTarget[] = "Target.closeTarget";
inline constexpr char kTargetCreateTarget[] = "Target.createTarget";
inline constexpr char kTargetDetachFromTarget[] = "Target.detachFromTarget";
inline constexpr char kTargetGetTargets[] = "Target.getTargets";
inline constexpr char kTargetSetAutoAttach[] = "Target.setAutoAttach";
inline constexpr char kTargetSetDiscoverTargets[] = "Target.setDiscoverTargets";

// Events.
inline constexpr char kFetchRequestPaused[] = "Fetch.requestPaused";
// Reported to the host as a crash only when the session is the view's page.
inline constexpr char kInspectorTargetCrashed[] = "Inspector.targetCrashed";
// Reaches the trace only, never the host.
inline constexpr char kPageDomContentEventFired[] = "Page.domContentEventFired";
inline constexpr char kPageFrameDetached[] = "Page.frameDetached";
// Records the frame's address; for the main frame an unreachableUrl marks the load failed, and the
// host is told that address instead.
inline constexpr char kPageFrameNavigated[] = "Page.frameNavigated";
// Reported only for addresses outside the web schemes, and never as the person's gesture.
inline constexpr char kPageFrameRequestedNavigation[] = "Page.frameRequestedNavigation";
// The host hears whether the load succeeded from the failure the last main-frame commit recorded.
inline constexpr char kPageLoadEventFired[] = "Page.loadEventFired";
// Changes the recorded address but leaves the load's failure mark as it was.
inline constexpr char kPageNavigatedWithinDocument[] = "Page.navigatedWithinDocument";
inline constexpr char kPageWindowOpen[] = "Page.windowOpen";
// The engine's own person binding is handled apart and reaches no subscriber.
inline constexpr char kRuntimeBindingCalled[] = "Runtime.bindingCalled";
inline constexpr char kRuntimeExecutionContextCreated[] = "Runtime.executionContextCreated";
inline constexpr char kRuntimeExecutionContextDestroyed[] = "Runtime.executionContextDestroyed";
inline constexpr char kRuntimeExecutionContextsCleared[] = "Runtime.executionContextsCleared";
// Heard both on the browser and on a view's sessions, where it attaches a child.
inline constexpr char kTargetAttachedToTarget[] = "Target.attachedToTarget";
inline constexpr char kTargetDetachedFromTarget[] = "Target.detachedFromTarget";
// Heard from the browser's own session only.
inline constexpr char kTargetTargetDestroyed[] = "Target.targetDestroyed";
inline constexpr char kTargetTargetInfoChanged[] = "Target.targetInfoChanged";

}  // namespace quillmont::platform::cdp
