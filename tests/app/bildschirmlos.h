#pragma once

#include <QApplication>
#include <QStyleFactory>
#include <QTest>
#include <QThreadPool>
#include <csignal>

// A test program with a widget application on the offscreen platform, so
// that no screen is needed. It starts as the program's entry does: the same
// style, and a reader that stops early is no signal that ends the process.
#define BILDSCHIRMLOS_MAIN(Klasse)                                                                 \
    int main(int argc, char** argv) {                                                              \
        qputenv("QT_QPA_PLATFORM", "offscreen");                                                   \
        std::signal(SIGPIPE, SIG_IGN);                                                             \
        QApplication app(argc, argv);                                                              \
        app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));                             \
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
