#include "platform/app/app.h"
#include "platform/engine/fake/fake_engine.h"

#include <gtest/gtest.h>

TEST(Placeholder, Builds) { SUCCEED(); }
