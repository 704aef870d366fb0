#include "app/ansicht.h"

#include <QApplication>
#include <QStyleFactory>
#include <QThreadPool>
#include <cstdio>
#include <cstdlib>

int App::starten(int argc, char** argv) {
    QApplication app(argc, argv);
    // The same look on every platform.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    Modell modell;
    Hauptansicht fenster(modell);
    fenster.setWindowTitle(QStringLiteral("Torvi EMS · Box bespielen"));
    fenster.show();
    fenster.raise();
    fenster.activateWindow();
    const int code = app.exec();
    // A running job is not waited for: it ends with the process. Neither is
    // a card scan or dashboard check that is still out after a moment.
    if (modell.laeuft() || !QThreadPool::globalInstance()->waitForDone(2000)) {
        std::fflush(stdout);
        std::_Exit(code);
    }
    return code;
}
