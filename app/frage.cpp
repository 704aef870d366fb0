#include "app/app.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

int fensterFrage(const Frage& frage) {
    QMessageBox box(QMessageBox::Warning, QLatin1String(App::NAME), frage.nachricht,
                    QMessageBox::NoButton, QApplication::activeWindow());
    box.setInformativeText(frage.info);
    QList<QAbstractButton*> knoepfe;
    for (qsizetype i = 0; i < frage.knoepfe.size(); ++i)
        knoepfe.append(box.addButton(frage.knoepfe[i],
                                     i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    if (!knoepfe.isEmpty())
        box.setDefaultButton(
            qobject_cast<QPushButton*>(knoepfe.value(frage.vorgabe, knoepfe.first())));
    box.exec();
    return int(knoepfe.indexOf(box.clickedButton()));
}

void fensterAufmerksamkeit() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !w->isActiveWindow()) QApplication::alert(w);
}
