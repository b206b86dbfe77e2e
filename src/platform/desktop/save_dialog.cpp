/*
 * A scripted save dialog. ask records every request, uses the next queued answer if there is one,
 * and otherwise proposes an unused path. One mutex guards both the queue of answers and the record
 * of requests.
 */
#include "platform/desktop/save_dialog.h"

#include "platform/app/app.h"

namespace quillmont::platform {

std::filesystem::path unused_path(std::filesystem::path const& folder, std::string const& name)
{
    std::filesystem::path const file(name);
    auto candidate = folder / file;
    std::error_code error;
    // Numbering starts at 2: if "shot.png" exists, the next candidate is "shot (2).png". An error
    // from exists ends the loop and returns the current candidate.
    for (int n = 2; std::filesystem::exists(candidate, error) && !error; ++n)
        candidate = folder / (file.stem().string() + " (" + std::to_string(n) + ")" + file.extension().string());
    return candidate;
}

std::expected<SaveDialogChoice, std::string> SaveDialog::ask(SaveDialogRequest const& request)
{
    std::optional<SaveDialogChoice> scripted;
    {
        std::lock_guard lock(m_mutex);
        m_asked.push_back(request);
        if (!m_answers.empty()) {
            scripted = std::move(m_answers.front());
            m_answers.pop_front();
        }
    }
    // The fallback path is built outside the lock. With no folder given, it uses the current
    // working directory.
    SaveDialogChoice choice = scripted ? std::move(*scripted)
                                       : SaveDialogChoice(unused_path(request.folder.value_or(std::filesystem::current_path()), request.default_name));
    // A cancel passes through unchanged. A path with no file name, such as "dir/", is an error.
    if (choice && (choice->empty() || !choice->has_filename()))
        return std::unexpected("The chosen place is not a file: " + choice->string());
    return choice;
}

void SaveDialog::queue_answer(SaveDialogChoice choice)
{
    std::lock_guard lock(m_mutex);
    m_answers.push_back(std::move(choice));
}

std::vector<SaveDialogRequest> SaveDialog::asked() const
{
    std::lock_guard lock(m_mutex);
    return m_asked;
}

void SaveDialog::clear()
{
    std::lock_guard lock(m_mutex);
    m_answers.clear();
    m_asked.clear();
}

SaveDialog& save_dialog(App& app)
{
    // ensure creates the dialog in this App's state on first use and returns the same one after
    // that.
    return app.state().ensure<SaveDialog>();
}

}  // namespace quillmont::platform
