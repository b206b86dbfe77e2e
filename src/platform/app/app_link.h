// A share in the App for a thread that may outlive it. While the App lives, the thread reaches it
// through the link; once the App has begun to end, the link refuses, so a late thread finds no App
// instead of a dangling one.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>

namespace quillmont::platform {

class App;

class AppLink {
public:
    explicit AppLink(App& app) : m_app(&app) { }
    AppLink(AppLink const&) = delete;
    AppLink& operator=(AppLink const&) = delete;

    // Any thread but the UI thread: runs `body` on the calling thread with the App kept alive until
    // it returns. False, without running it, once the App is ending. `body` must not use the link.
    bool run(std::function<void(App&)> const& body);
    // Any thread: posts `task` to the UI thread. False once the App is ending.
    bool post(std::function<void(App&)> task);
    // True once the App has begun to end or its loop has quit.
    bool ended() const;

    // The App, as it ends: waits for the bodies running now, then refuses every later one.
    void end();

private:
    mutable std::shared_mutex m_mutex;
    App* m_app;
};

}  // namespace quillmont::platform
