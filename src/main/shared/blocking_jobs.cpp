#include "main/shared/blocking_jobs.h"

#include "main/shared/job_texts.h"
#include "platform/app/threads.h"

#include <memory>
#include <optional>

namespace quillmont {

void answer_from_job(platform::App& app, platform::CommandCall& call, std::string name, JobLife life, std::function<JobAnswer()> job)
{
    using Channel = platform::BoundedChannel<JobAnswer>;
    auto channel = std::make_shared<Channel>();
    // Closes the channel when the job's last holder lets go of it, whether the job answered,
    // threw or never ran, so the wait below always ends.
    struct CloseAtEnd {
        std::shared_ptr<Channel> channel;
        ~CloseAtEnd() { channel->close(); }
    };
    std::function<void()> body = [close = std::make_shared<CloseAtEnd>(channel), job = std::move(job)] {
        close->channel->blocking_send(job());
    };

    std::optional<std::uint64_t> end_wake;
    if (life == JobLife::WithinApp) {
        app.spawn_background(std::move(name), std::move(body));
    } else {
        end_wake = app.wake_at_end([channel] { channel->close(); });
        // An App that has begun to end starts no new work of this kind either.
        if (!channel->closed())
            platform::spawn_thread(std::move(name), std::move(body));
    }
    body = nullptr;
    auto answer = channel->recv();
    if (end_wake)
        app.forget_end_wake(*end_wake);
    if (answer)
        call.reply_invoke(std::move(*answer));
    else
        call.reply_error(kStoppedPartWayText);
}

}  // namespace quillmont
