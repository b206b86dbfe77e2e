// Who the program is: its name, the identifier its data folder and notifications go under, and the
// scheme of its deep links.
#pragma once

namespace quillmont::shared {

inline constexpr char kProductName[] = "Quillmont";
inline constexpr char kIdentifier[] = "com.quillmont.desktop";
inline constexpr char kDeepLinkScheme[] = "quillmont";

}  // namespace quillmont::shared
