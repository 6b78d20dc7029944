#pragma once

#include "GuiSetup.h"

#include <QApplication>
#include <QtTest>

// main() of a widget test: QTEST_MAIN's, plus what the window programs do at
// start (icon resources, Windows font faces mapped to an installed family,
// default font), so that widgets look and measure as in the programs.
#define BNX_GUI_TEST_MAIN(TestObject)                                                                                  \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        QApplication app(argc, argv);                                                                                  \
        GuiSetup::prepareApplication();                                                                                \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
