// Answers requests of an origin from a folder (the fixture portal of tests and of the sample
// run): "/" is index.html, the content type comes from the extension, anything else is 404.
#pragma once

#include "platform/engine/engine.h"

#include <string>

namespace quillmont::platform::cdp {

// `path` is the address's path, still percent-encoded. Never leaves `folder`.
ServedResponse serve_from_folder(std::string const& folder, std::string const& path);

}  // namespace quillmont::platform::cdp
