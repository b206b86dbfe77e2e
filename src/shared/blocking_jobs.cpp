#include "shared/blocking_jobs.h"

#include "platform/app/threads.h"
#include "shared/job_texts.h"

#include <memory>
#include <mutex>
#include <optional>

namespace quillmont::shared {

namespace {

// Where a job's call waits for its one answer: the job's end or the App's, whichever comes first.
class PendingAnswer : public std::enable_shared_from_this<PendingAnswer> {
public:
    explicit PendingAnswer(platform::CommandCall handle) : m_call(std::move(handle)) { }

    // A BeyondApp job's call is answered at the App's end at the latest: the wake filed for it.
    // False when the App had already begun to end, and the call is answered already.
    bool watch_end(platform::App& app)
    {
        auto const id = app.wake_at_end([self = shared_from_this()] { self->give(std::unexpected(std::string(kStoppedPartWayText))); });
        std::lock_guard lock(m_mutex);
        if (!m_call)
            return false;
        m_app = &app;
        m_end_wake = id;
        return true;
    }

    void give(JobAnswer answer)
    {
        // Under the lock throughout: the App's end runs its wake, which waits here, so the App
        // lives until the answer has gone out through it, and once the wake has answered a late
        // answer from the job finds nothing to answer and never reaches the App.
        std::lock_guard lock(m_mutex);
        if (!m_call)
            return;
        if (m_end_wake)
            m_app->forget_end_wake(*m_end_wake);
        m_call->reply_invoke(std::move(answer));
        m_call.reset();
    }

private:
    std::mutex m_mutex;
    std::optional<platform::CommandCall> m_call;
    platform::App* m_app { nullptr };
    std::optional<std::uint64_t> m_end_wake;
};

// Held by the job's body alone: when the body goes without having answered (the job threw, or it
// was dropped unrun), the call is answered that Quillmont stopped part way.
struct AnswerAtEnd {
    std::shared_ptr<PendingAnswer> pending;
    ~AnswerAtEnd() { pending->give(std::unexpected(std::string(kStoppedPartWayText))); }
};

}  // namespace

void answer_from_job(platform::App& app, platform::CommandCall& call, std::string name, JobLife life, std::function<JobAnswer()> job)
{
    auto pending = std::make_shared<PendingAnswer>(call.answer_handle());
    if (life == JobLife::BeyondApp && !pending->watch_end(app))
        return;  // an App that has begun to end starts no new work of this kind
    std::function<void()> body = [end = std::make_shared<AnswerAtEnd>(pending), job = std::move(job)] {
        end->pending->give(job());
    };
    if (life == JobLife::WithinApp)
        app.spawn_background(std::move(name), std::move(body));
    else
        platform::spawn_thread(std::move(name), std::move(body));
}

}  // namespace quillmont::shared
