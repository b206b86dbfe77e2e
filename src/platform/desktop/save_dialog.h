// The stand-in save dialog. With no screen to ask on, it answers for the person: the proposed
// name in the proposed folder, never over an existing file (" (2)", " (3)", ... before the
// extension). Tests queue the answers a person would give instead: cancel, or a chosen path.
#pragma once

#include <deque>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmont::platform {

class App;

struct SaveDialogRequest {
    std::string title;
    std::string filter_name;       // "PNG picture"
    std::string filter_extension;  // "png", without the dot
    std::string default_name;
    std::optional<std::filesystem::path> folder;  // where the dialog starts
};

// What the person did: none for cancel, else the chosen path.
using SaveDialogChoice = std::optional<std::filesystem::path>;

class SaveDialog {
public:
    // Any thread but the UI thread (a real dialog blocks). An error when the chosen place is not
    // a plain file path.
    [[nodiscard]] std::expected<SaveDialogChoice, std::string> ask(SaveDialogRequest const& request);

    // Tests: the next answers, in order; each is used once.
    void queue_answer(SaveDialogChoice choice);
    std::vector<SaveDialogRequest> asked() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::deque<SaveDialogChoice> m_answers;
    std::vector<SaveDialogRequest> m_asked;
};

// The App's dialog, registered on first use, so that the answers a test queues reach only its own
// App.
SaveDialog& save_dialog(App& app);

// The first of folder/name, folder/"stem (2).ext", ... that does not exist yet.
std::filesystem::path unused_path(std::filesystem::path const& folder, std::string const& name);

}  // namespace quillmont::platform
