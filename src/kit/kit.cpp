/*
 * Registers Kit as the App's managed state and returns it.
 */
#include "kit/kit.h"

namespace quillmont::kit {

Kit& manage_kit(platform::App& app) { return app.manage_state<Kit>(); }

}  // namespace quillmont::kit
