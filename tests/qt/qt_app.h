// The QApplication of the test program: made before the first test, destroyed after the last
// (tests run on the main thread).
#pragma once

#include <QApplication>

namespace qttest {

QApplication& App();

}  // namespace qttest
