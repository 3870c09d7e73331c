// GoogleTest entry with a Qt application object, so main-thread posting and timers work in tests.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Marks a test process for the code that must not take shared resources (the watch server's
    // port, the network advertisement) when test processes run side by side.
    qputenv("RYVO_TEST", "1");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
