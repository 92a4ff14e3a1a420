/*
 * Creates one shared QApplication on the first call and destroys it in GoogleTest's global
 * teardown.
 */
#include "qt_app.h"

#include <gtest/gtest.h>

#include <memory>

namespace qttest {

namespace {

std::unique_ptr<QApplication> app;

class QtEnvironment : public ::testing::Environment {
public:
    void TearDown() override { app.reset(); }
};

// GoogleTest takes ownership of the environment; never delete it.
const auto* registered = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

QApplication& App() {
    // QApplication keeps references to argc and argv, so they must outlive it.
    static int argc = 1;
    static char name[] = "mirel-qt-tests";
    static char* argv[] = {name, nullptr};
    if (!app) app = std::make_unique<QApplication>(argc, argv);
    return *app;
}

}  // namespace qttest

