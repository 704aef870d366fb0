#include "app/ansicht.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStylePainter>
#include <QStyledItemDelegate>

Kartenliste::Kartenliste(Modell& modell, QWidget* eltern) : QComboBox(eltern), m(&modell) {
    einfach = itemDelegate();
    // The style's own popup marks only the current entry; check boxes need
    // the plain item look.
    haken = new QStyledItemDelegate(this);
    view()->viewport()->installEventFilter(this);
    connect(this, &QComboBox::activated, this, [this](int i) {
        if (!m) return;
        if (mehrfach_) {
            umschalten(i);
            return;
        }
        const QVariant kennung = itemData(i);
        m->setzeMediumID(kennung.isValid() ? std::optional<QString>(kennung.toString())
                                           : std::nullopt);
    });
}

void Kartenliste::zeigen(const Modell& modell) {
    const QSignalBlocker sperre(this);
    eintraegeAbgleichen(modell);
    if (mehrfach_ != modell.mehrereKarten()) {
        mehrfach_ = modell.mehrereKarten();
        setItemDelegate(mehrfach_ ? haken : einfach);
    }
    for (int i = 0; i < count(); ++i) {
        const QVariant kennung = itemData(i);
        QVariant zustand;
        if (mehrfach_ && kennung.isValid())
            zustand = modell.medienIDs().contains(kennung.toString()) ? Qt::Checked : Qt::Unchecked;
        if (itemData(i, Qt::CheckStateRole) != zustand) setItemData(i, zustand, Qt::CheckStateRole);
    }
    const int i = modell.mediumID() ? findData(*modell.mediumID()) : -1;
    setCurrentIndex(modell.medien().isEmpty() ? 0 : i);
    setEnabled(!modell.laeuft());
    if (auswahlText != modell.auswahlText()) {
        auswahlText = modell.auswahlText();
        update();
    }
}

void Kartenliste::eintraegeAbgleichen(const Modell& modell) {
    QStringList soll;
    for (const Medium& md : modell.medien())
        soll << md.kennung;
    QStringList ist;
    for (int i = 0; i < count(); ++i)
        ist << itemData(i).toString();
    // Without cards the list holds one empty entry that stands for none.
    if (soll == ist && (!soll.isEmpty() || count() == 1)) return;
    clear();
    for (const Medium& md : modell.medien())
        addItem(md.anzeige, md.kennung);
    if (modell.medien().isEmpty()) addItem(QString());
}

void Kartenliste::umschalten(int zeile) {
    const QVariant kennung = itemData(zeile);
    if (!m || !kennung.isValid()) return;
    QStringList ids = m->medienIDs();
    if (!ids.removeOne(kennung.toString())) ids << kennung.toString();
    m->setzeMedienIDs(ids);
}

bool Kartenliste::eventFilter(QObject* o, QEvent* e) {
    if (o != view()->viewport()) return QComboBox::eventFilter(o, e);
    if (e->type() == QEvent::MouseButtonPress) oeffnenderDruck = false;
    if (e->type() == QEvent::MouseButtonRelease) {
        const auto* maus = static_cast<QMouseEvent*>(e);
        // The list opens under the pointer, so the release of the press
        // that opened it lands on an entry, however long the press was. It
        // chooses nothing; only dragging to an entry with the button held
        // picks it, as in any drop-down, and never a check box.
        if (oeffnenderDruck) {
            oeffnenderDruck = false;
            const bool gezogen = (maus->globalPosition().toPoint() - druckOrt).manhattanLength() >=
                                 QApplication::startDragDistance();
            if (mehrfach_ || !gezogen) return true;
        }
        // A click on an entry toggles it and leaves the list open, so that
        // several cards are chosen in one go.
        const QModelIndex index = view()->indexAt(maus->position().toPoint());
        if (mehrfach_ && maus->button() == Qt::LeftButton && index.isValid()) {
            umschalten(index.row());
            return true;
        }
    }
    return QComboBox::eventFilter(o, e);
}

void Kartenliste::mousePressEvent(QMouseEvent* e) {
    QComboBox::mousePressEvent(e);
    oeffnenderDruck = e->button() == Qt::LeftButton && view()->isVisible();
    druckOrt = e->globalPosition().toPoint();
}

void Kartenliste::keyPressEvent(QKeyEvent* e) {
    // Stepping through a closed list would pick cards one by one; with
    // several allowed the keys open the list instead.
    if (mehrfach_) {
        switch (e->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            showPopup();
            return;
        default:
            if (!e->text().isEmpty() && e->text().at(0).isPrint() && e->key() != Qt::Key_Space) {
                showPopup();
                return;
            }
        }
    }
    QComboBox::keyPressEvent(e);
}

void Kartenliste::wheelEvent(QWheelEvent* e) {
    if (mehrfach_) {
        e->ignore();
        return;
    }
    QComboBox::wheelEvent(e);
}

void Kartenliste::paintEvent(QPaintEvent* e) {
    if (auswahlText.isEmpty()) {
        QComboBox::paintEvent(e);
        return;
    }
    // Several cards chosen: the closed list names them all, cut to fit.
    QStylePainter p(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    const QRect feld =
        style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    opt.currentIcon = QIcon();
    opt.currentText = fontMetrics().elidedText(auswahlText, Qt::ElideRight, feld.width());
    p.drawComplexControl(QStyle::CC_ComboBox, opt);
    p.drawControl(QStyle::CE_ComboBoxLabel, opt);
}
