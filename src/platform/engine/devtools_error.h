// How a DevTools method failed. The kind is what callers decide on; the text is for the person and
// the log, and no caller reads it to decide: texts change with the browser and with our wording.
#pragma once

#include <ostream>
#include <string>

namespace quillmont::platform {

enum class DevtoolsFailure {
    TimedOut,   // no answer within the caller's limit
    Gone,       // the browser or the view went before the answer came: none will come
    Refused,    // the browser answered with an error, or the method was not sent at all
    Malformed,  // an answer came that is not JSON within limits
};

struct DevtoolsError {
    DevtoolsFailure kind { DevtoolsFailure::Refused };
    std::string text;
    bool operator==(DevtoolsError const&) const = default;
};

// The text, for the log and the tests' messages.
inline std::ostream& operator<<(std::ostream& out, DevtoolsError const& error) { return out << error.text; }

}  // namespace quillmont::platform
