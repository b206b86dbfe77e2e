// The program's fixed configuration: identity, the built-in pages' content security policy,
// the plugins' settings, the access rules and the embedded files.
#pragma once

#include "platform/app/app.h"
#include "shared/identity.h"

#include <string>

namespace quillmont {

// "default-src 'self'; img-src 'self' data:; ..." with the portal's origin in connect-src.
std::string content_security_policy();

// The minisign public key that signs the program's updates and the kit's releases, as the
// base64 text of its two-line key file.
std::string release_public_key();

// Runs on the context thread; the embedded-file table is built by run_app and kept here.
platform::AppContext generate_context(platform::AssetTable assets);

}  // namespace quillmont
