#pragma once

#include "app/ansicht.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <memory>

// Working the real main window like a user, and looking at it.
namespace Fensterhilfen {

// A shown window whose model has loaded its list.
inline std::unique_ptr<Hauptansicht> fenster(Modell& m) {
    auto f = std::make_unique<Hauptansicht>(m);
    f->show();
    if (!QTest::qWaitFor([&] { return m.manifest().has_value() && !m.laedt(); }, 10000))
        return nullptr;
    return f;
}

inline QList<Kachel*> kacheln(const QWidget& f) {
    return f.findChildren<Kachel*>();
}

inline QPushButton* haupt(const QWidget& f) {
    return f.findChild<QPushButton*>(QStringLiteral("hauptknopf"));
}

// The shown button with this text; nullptr when there is none.
inline QPushButton* knopf(const QWidget& f, const QString& text) {
    for (QPushButton* b : f.findChildren<QPushButton*>())
        if (b->text() == text && b->isVisible()) return b;
    return nullptr;
}

// The shown label with this text; nullptr when there is none.
inline QLabel* schild(const QWidget& f, const QString& text) {
    for (QLabel* l : f.findChildren<QLabel*>())
        if (l->text() == text && l->isVisible()) return l;
    return nullptr;
}

// Opens the pairing sheet through the window's link, with a browser that opens
// nothing, and waits until the sheet polls the dashboard; nullptr when it did not.
inline VerbindenAnsicht* verbindenOeffnen(QWidget& f) {
    QPushButton* link = knopf(f, QStringLiteral("Mit Dashboard verbinden"));
    if (!link) return nullptr;
    QTest::mouseClick(link, Qt::LeftButton);
    QPointer<VerbindenAnsicht> blatt = f.findChild<VerbindenAnsicht*>();
    if (!blatt) return nullptr;
    blatt->paarung().oeffner = [](const QUrl&) { return true; };
    if (!QTest::qWaitFor([&] { return blatt && blatt->paarung().intervallMs() > 0; }, 10000))
        return nullptr;
    return blatt;
}

// Lets everything the last change posted run: texts wrap, parts appear or
// go, layouts settle and windows take their new size. No clock involved.
inline void setzen() {
    for (int i = 0; i < 6; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The shown texts and controls of `f` that got less height than they need,
// each described; empty when everything fits.
inline QStringList gequetscht(const QWidget& f) {
    QStringList liste;
    for (QWidget* w : f.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&f)) continue;
        QString was;
        if (auto* l = qobject_cast<QLabel*>(w))
            was = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            was = b->text();
        else if (qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w))
            was = w->objectName();
        else
            continue;
        const int braucht =
            w->hasHeightForWidth() ? w->heightForWidth(w->width()) : w->minimumSizeHint().height();
        if (w->height() < braucht)
            liste << QStringLiteral("%1 „%2“: %3 statt %4 px")
                         .arg(QLatin1String(w->metaObject()->className()), was.left(40))
                         .arg(w->height())
                         .arg(braucht);
    }
    return liste;
}

// How many pixels of `w` as drawn lie within 2 of `farbe` in every channel.
inline int pixel(QWidget& w, const QColor& farbe) {
    const QImage bild = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < bild.height(); ++y) {
        const auto* zeile = reinterpret_cast<const QRgb*>(bild.constScanLine(y));
        for (int x = 0; x < bild.width(); ++x)
            if (qAbs(qRed(zeile[x]) - farbe.red()) <= 2 &&
                qAbs(qGreen(zeile[x]) - farbe.green()) <= 2 &&
                qAbs(qBlue(zeile[x]) - farbe.blue()) <= 2)
                ++n;
    }
    return n;
}

// The darkest grey level (0 black to 255 white) among the pixels of `w` as
// drawn. How dark the strokes of a text get depends on the font, but the
// same text in a darker colour always gets darker.
inline int dunkelster(QWidget& w) {
    const QImage bild = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int tiefst = 255;
    for (int y = 0; y < bild.height(); ++y) {
        const auto* zeile = reinterpret_cast<const QRgb*>(bild.constScanLine(y));
        for (int x = 0; x < bild.width(); ++x)
            tiefst = qMin(tiefst, qGray(zeile[x]));
    }
    return tiefst;
}

} // namespace Fensterhilfen
