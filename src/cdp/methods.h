// The DevTools protocol methods and events the program's features use, each named once. The
// engine's own (targets, sessions, requests) are in platform/engine/chromium/devtools_methods.h;
// those the features use as well are named there and taken from there, since the platform layer
// may not include this one.
// https://chromedevtools.github.io/devtools-protocol/
#pragma once

#include "platform/engine/chromium/devtools_methods.h"

namespace quillmont::cdp {

// The engine's, used by the features too: commands (awaited or sent one way as above) and an event.
using platform::cdp::kBrowserSetPermission;                   // awaited
using platform::cdp::kPageAddScriptToEvaluateOnNewDocument;   // both
using platform::cdp::kPageCaptureScreenshot;                  // awaited
using platform::cdp::kPageEnable;                             // awaited
using platform::cdp::kRuntimeAddBinding;                      // awaited
using platform::cdp::kRuntimeEnable;                          // awaited
using platform::cdp::kRuntimeEvaluate;                        // both
using platform::cdp::kRuntimeBindingCalled;                   // an event

// The features' own commands: awaited with devtools_call (or the functions of devtools.h built on
// it), or sent one way with App::send_devtools when nothing waits for the page.
inline constexpr char kIoClose[] = "IO.close";                                                    // one way
inline constexpr char kIoRead[] = "IO.read";                                                      // awaited
inline constexpr char kIoResolveBlob[] = "IO.resolveBlob";                                        // awaited
inline constexpr char kPageCreateIsolatedWorld[] = "Page.createIsolatedWorld";                    // awaited
inline constexpr char kPageGetFrameTree[] = "Page.getFrameTree";                                  // awaited
inline constexpr char kPageGetLayoutMetrics[] = "Page.getLayoutMetrics";                          // awaited
inline constexpr char kPageRemoveScriptToEvaluateOnNewDocument[] = "Page.removeScriptToEvaluateOnNewDocument";  // awaited
inline constexpr char kPageScreencastFrameAck[] = "Page.screencastFrameAck";                      // one way
inline constexpr char kPageStartScreencast[] = "Page.startScreencast";                            // awaited
inline constexpr char kPageStopScreencast[] = "Page.stopScreencast";                              // awaited
inline constexpr char kRuntimeReleaseObject[] = "Runtime.releaseObject";                          // one way

// Their own events, heard with App::subscribe_devtools_event.
inline constexpr char kPageScreencastFrame[] = "Page.screencastFrame";

}  // namespace quillmont::cdp
