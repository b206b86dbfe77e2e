#include "signin/slot.h"

namespace quillmont::signin {

Slot& manage_signin(platform::App& app) { return app.manage_state<Slot>(); }

}  // namespace quillmont::signin
