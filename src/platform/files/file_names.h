// The rule for a single file or folder name that comes from outside (an archive entry, a
// name in a downloaded list): one that every supported file system can hold as it is and that
// cannot name anything but a plain entry of its folder.
#pragma once

#include <string>
#include <string_view>

namespace quillmont::platform {

// Exact, case-sensitive: CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9.
bool is_reserved_device_name(std::string_view name);

// `name` is UTF-8. Accepted when, in this order: it is not empty, "." or ".."; it does not end
// in a blank or "."; it holds no control character (below U+0020, U+007F to U+009F); it holds
// none of < > : " | ? * \ /; and the part before its first "." (all of it without one), with
// ASCII letters upper-cased, is not a reserved device name (so "con.txt" is refused, "COM10"
// and "CONSOLE" pass).
bool safe_file_name(std::string_view name);

// UTF-8 text lower-cased by Unicode's full rules (locale-neutral), for comparing names the way a
// case-insensitive file system does. Invalid UTF-8 comes back as it was.
std::string unicode_lower(std::string_view text);

}  // namespace quillmont::platform
