// The program as the self-update test installs and runs it: the program's own start, whose
// updater trusts the test's release key and reaches the test's download server on loopback.
// The build makes it in two versions (QM_UPDATE_TEST_VERSION), which the test packages with
// scripts/package.sh as the old release and the new one. The program itself trusts only the
// build's key; this one takes the test's key in the form the build's setting QM_RELEASE_PUBLIC_KEY
// holds it (base64 of the public key file), read as that setting is.
#include "main/run_app.h"
#include "main/switches.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

char const* required(char const* name)
{
    char const* value = std::getenv(name);
    if (!value || !*value) {
        std::fprintf(stderr, "update test program: %s is not set\n", name);
        std::exit(2);
    }
    return value;
}

}  // namespace

int main(int argc, char** argv)
{
    quillmont::StartOptions options;
    options.update_trust = quillmont::UpdateTrust { .running_version = QM_UPDATE_TEST_VERSION };
    // scripts/package.sh asks the version, outside the test's world.
    bool const version_only = argc == 2 && std::strcmp(argv[1], quillmont::switches::kVersion) == 0;
    if (!version_only) {
        options.update_trust->release_public_key = required("QM_TEST_RELEASE_PUBLIC_KEY");
        options.update_trust->routing = { .connect_to = { required("QM_TEST_DOWNLOAD_CONNECT_TO") },
            .ca_file = required("QM_TEST_DOWNLOAD_CA_FILE") };
    }
    return quillmont::program_main(argc, argv, std::move(options));
}
