/*
 * Fills buffers from the kernel's getrandom and turns them into hex. Any failure other than an
 * interruption ends the process.
 */
#include "platform/crypto/random.h"

#include "platform/app/fatal.h"

#include <sys/random.h>

#include <cerrno>

namespace quillmont::platform {

std::string random_bytes(std::size_t count)
{
    std::string out(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        // getrandom may return fewer bytes than asked for, or be interrupted, so the loop asks
        // again for what is still missing.
        auto n = getrandom(out.data() + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fatal("the system gave no random bytes");
        }
        filled += static_cast<std::size_t>(n);
    }
    return out;
}

std::string random_hex(std::size_t bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : random_bytes(bytes)) {
        // The high nibble comes first: byte 0xa7 becomes "a7", so the text is twice `bytes` long.
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

}  // namespace quillmont::platform
