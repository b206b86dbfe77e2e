// Who the program is: its name, the identifier its data folder and notifications go under, and the
// scheme of its deep links.
#pragma once

#include <string>
#include <string_view>

namespace quillmont::shared {

inline constexpr char kProductName[] = "Quillmont";
inline constexpr char kIdentifier[] = "com.quillmont.desktop";
inline constexpr char kDeepLinkScheme[] = "quillmont";

// The line `--version` prints, without its line end: scripts/package.sh signs a package for the
// version it reads there, and an update installs a program only once it has answered with it.
inline std::string version_line(std::string_view version) { return std::string(kProductName) + " " + std::string(version); }

}  // namespace quillmont::shared
