// The scripts the program runs in pages are built in from their files byte for byte: what a file
// says is what the page runs, and each function answers its own file.
#include "numbers/numbers.h"
#include "platform/engine/chromium/page_shim.h"
#include "shared/portal_init_script.h"
#include "side/side.h"
#include "support/scratch.h"
#include "tabs/shortcuts.h"
#include "tabs/tab_setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

// Declared beside their only callers, in their modules' .cpp files.
namespace quillmont::tools {
// These accessors have no header. The declarations must match their definitions in namespace, name
// and signature, or the test fails to link.
std::string_view recorder_share_source(), recorder_share_tab_source(), recorder_start_source(), recorder_state_source(),
    recorder_stop_source(), recorder_forget_source(), recorder_cancel_source(), recorder_chunk_source();
}
namespace quillmont::platform::cdp {
std::string_view capture_manifest_file(), capture_worker_file(), capture_stream_id_source();
}

namespace quillmont::testing {
namespace {

// Each case pairs a file under the source tree with the function returning its built-in text;
// SCOPED_TRACE names the file whose text differs.
TEST(PageScripts, EachIsBuiltInAsItsFileByteForByte)
{
    struct Case {
        char const* file;
        // A plain function pointer, so every accessor listed must take no arguments and return
        // std::string_view.
        std::string_view (*embedded)();
    };
    Case const cases[] = {
        { "src/tabs/links.js", tabs::links_source },
        { "src/tabs/tab_page.js", tabs::tab_page_source },
        { "src/tabs/tab_kind.js", tabs::tab_kind_source },
        { "src/shared/portal_init.js", shared::portal_init_script_template },
        { "src/side/panel_flag.js", side::panel_flag_source },
        { "src/numbers/boot.js", numbers::numbers_boot_template },
        { "src/numbers/numbers.css", numbers::numbers_css_file },
        { "src/tools/recorder/share.js", tools::recorder_share_source },
        { "src/tools/recorder/share_tab.js", tools::recorder_share_tab_source },
        { "src/tools/recorder/start.js", tools::recorder_start_source },
        { "src/tools/recorder/state.js", tools::recorder_state_source },
        { "src/tools/recorder/stop.js", tools::recorder_stop_source },
        { "src/tools/recorder/forget.js", tools::recorder_forget_source },
        { "src/tools/recorder/cancel.js", tools::recorder_cancel_source },
        { "src/tools/recorder/chunk.js", tools::recorder_chunk_source },
        { "src/platform/engine/chromium/page_shim.js", platform::cdp::page_shim_template },
        { "src/platform/engine/chromium/person_input.js", platform::cdp::person_input_template },
        { "src/platform/engine/chromium/capture_extension/manifest.json", platform::cdp::capture_manifest_file },
        { "src/platform/engine/chromium/capture_extension/worker.js", platform::cdp::capture_worker_file },
        { "src/platform/engine/chromium/capture_extension/stream_id.js", platform::cdp::capture_stream_id_source },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file);
        // The comparison is exact, so line endings and a final newline in the file must match the
        // built-in text too.
        auto const text = test::read_bytes(std::filesystem::path(QM_SOURCE_DIR) / c.file);
        // An empty read stops the whole test, so a missing file ends it before the later cases
        // run.
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(c.embedded(), text);
    }
}

}  // namespace
}  // namespace quillmont::testing
