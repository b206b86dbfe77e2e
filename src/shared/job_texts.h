// What a command answers when the job it waits on ended without sending its result: the job
// stopped on a failure it could not report (its thread's edge caught and logged it), so the person
// is told to try again, whichever job it was.
#pragma once

namespace quillmont::shared {

inline constexpr char kStoppedPartWayText[] = "Quillmont stopped part way. Try again.";

}  // namespace quillmont::shared
