// The X11 tests share one private Xvfb.
#include "capture/tests/x11_fixture.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new capture::testing::XvfbEnvironment);
    return RUN_ALL_TESTS();
}
