#pragma once

#include <QApplication>
#include <QTest>

// A test program with a widget application on the offscreen platform, so
// that no screen is needed.
#define BILDSCHIRMLOS_MAIN(Klasse)                                                                 \
    int main(int argc, char** argv) {                                                              \
        qputenv("QT_QPA_PLATFORM", "offscreen");                                                   \
        QApplication app(argc, argv);                                                              \
        Klasse test;                                                                               \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
