// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "support/hang_guard.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    vadrel::testing::guardEveryTest();
    return RUN_ALL_TESTS();
}
