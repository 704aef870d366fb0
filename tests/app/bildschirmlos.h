#pragma once

#include <QApplication>
#include <QTest>
#include <QThreadPool>

// A test program with a widget application on the offscreen platform, so
// that no screen is needed.
#define BILDSCHIRMLOS_MAIN(Klasse)                                                                 \
    int main(int argc, char** argv) {                                                              \
        qputenv("QT_QPA_PLATFORM", "offscreen");                                                   \
        QApplication app(argc, argv);                                                              \
        int ergebnis = 0;                                                                          \
        {                                                                                          \
            Klasse test;                                                                           \
            ergebnis = QTest::qExec(&test, argc, argv);                                            \
        }                                                                                          \
        /* Background work still in flight ends on its own time limits while the application       \
           lives; its destructor would wait without timers running. */                             \
        QThreadPool::globalInstance()->waitForDone();                                              \
        return ergebnis;                                                                           \
    }
