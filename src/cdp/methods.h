// The DevTools protocol methods and events the program's features use, each named once. The
// engine's own (targets, sessions, requests) are in platform/engine/chromium/devtools_methods.h.
// https://chromedevtools.github.io/devtools-protocol/
#pragma once

namespace quillmont::cdp {

// Commands: awaited with devtools_call (or the functions of devtools.h built on it), or sent one
// way with App::send_devtools when nothing waits for the page.
inline constexpr char kBrowserSetPermission[] = "Browser.setPermission";                          // awaited
inline constexpr char kIoClose[] = "IO.close";                                                    // one way
inline constexpr char kIoRead[] = "IO.read";                                                      // awaited
inline constexpr char kIoResolveBlob[] = "IO.resolveBlob";                                        // awaited
inline constexpr char kPageAddScriptToEvaluateOnNewDocument[] = "Page.addScriptToEvaluateOnNewDocument";  // both
inline constexpr char kPageCaptureScreenshot[] = "Page.captureScreenshot";                        // awaited
inline constexpr char kPageCreateIsolatedWorld[] = "Page.createIsolatedWorld";                    // awaited
inline constexpr char kPageEnable[] = "Page.enable";                                              // awaited
inline constexpr char kPageGetFrameTree[] = "Page.getFrameTree";                                  // awaited
inline constexpr char kPageGetLayoutMetrics[] = "Page.getLayoutMetrics";                          // awaited
inline constexpr char kPageRemoveScriptToEvaluateOnNewDocument[] = "Page.removeScriptToEvaluateOnNewDocument";  // awaited
inline constexpr char kPageScreencastFrameAck[] = "Page.screencastFrameAck";                      // one way
inline constexpr char kPageStartScreencast[] = "Page.startScreencast";                            // awaited
inline constexpr char kPageStopScreencast[] = "Page.stopScreencast";                              // awaited
inline constexpr char kRuntimeAddBinding[] = "Runtime.addBinding";                                // awaited
inline constexpr char kRuntimeEnable[] = "Runtime.enable";                                        // awaited
inline constexpr char kRuntimeEvaluate[] = "Runtime.evaluate";                                    // both
inline constexpr char kRuntimeReleaseObject[] = "Runtime.releaseObject";                          // one way

// Events, heard with App::subscribe_devtools_event.
inline constexpr char kPageScreencastFrame[] = "Page.screencastFrame";
inline constexpr char kRuntimeBindingCalled[] = "Runtime.bindingCalled";

}  // namespace quillmont::cdp
