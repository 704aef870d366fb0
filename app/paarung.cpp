#include "app/app.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QHostInfo>
#include <QThreadPool>
#include <cmath>

namespace {

template <typename F> void imHintergrund(F arbeit) {
    QThreadPool::globalInstance()->start(std::move(arbeit));
}

template <typename F> void aufHauptfaden(F block) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(block), Qt::QueuedConnection);
}

// The polling interval of a "start" answer in milliseconds: 5 s when it is
// missing or not a number, never below 2 s or above 30 s.
int intervallAus(const QJsonObject& daten) {
    const QJsonValue wert = daten.value(QStringLiteral("intervall"));
    const double sekunden = wert.isDouble() ? wert.toDouble() : 5;
    return int(std::lround(std::clamp(sekunden, 2.0, 30.0) * 1000));
}

} // namespace

Paarung::Paarung(Modell& modell, QObject* eltern)
    : QObject(eltern), oeffner([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      m(&modell) {}

Paarung::~Paarung() {
    taktStoppen();
}

QString Paarung::werkzeugName() {
    QString rechner = QHostInfo::localHostName();
    if (rechner.isEmpty()) rechner = QStringLiteral("Mac");
    return QStringLiteral("Torvi Flash %1 · Mac · %2").arg(QLatin1String(TF_VERSION), rechner);
}

int Paarung::intervallMs() const {
    return takt && takt->isActive() ? takt->interval() : 0;
}

void Paarung::taktStoppen() {
    if (!takt) return;
    takt->stop();
    takt->deleteLater();
}

void Paarung::melden(const QString& text, Farbe farbe) {
    status_ = text;
    statusFarbe_ = farbe;
    emit geaendert();
}

void Paarung::anfordern() {
    const QString name = werkzeugName();
    QPointer<Paarung> selbst(this);
    imHintergrund([selbst, name] {
        std::optional<QJsonObject> daten;
        QString fehler;
        try {
            daten = Kern::werkzeugApi(QStringLiteral("start"), {{QStringLiteral("name"), name}});
        } catch (const std::exception& e) {
            fehler = fehlerText(e);
        }
        aufHauptfaden([selbst, daten, fehler] {
            if (!selbst) return;
            Paarung& p = *selbst;
            if (!daten) {
                p.code_ = QStringLiteral("–");
                p.melden(fehler, Farbe::rot);
                return;
            }
            p.code_ = Kern::feld<QString>(*daten, QStringLiteral("benutzer_code"))
                          .value_or(QStringLiteral("?"));
            p.adresse_ = Kern::feld<QString>(*daten, QStringLiteral("adresse"));
            p.geraeteToken_ = Kern::feld<QString>(*daten, QStringLiteral("geraete_token"));
            p.melden(QStringLiteral("Warte auf die Bestätigung im Dashboard …"), p.statusFarbe_);
            p.oeffnen();
            p.taktStoppen();
            p.takt = new QTimer(&p);
            p.takt->setInterval(intervallAus(*daten));
            connect(p.takt, &QTimer::timeout, &p, &Paarung::abfragen);
            p.takt->start();
            emit p.geaendert();
        });
    });
}

void Paarung::abfragen() {
    if (fragt_ || !geraeteToken_) return;
    fragt_ = true;
    const QString token = *geraeteToken_;
    QPointer<Paarung> selbst(this);
    QPointer<Modell> modell = m;
    imHintergrund([selbst, modell, token] {
        std::optional<QJsonObject> daten;
        try {
            daten = Kern::werkzeugApi(QStringLiteral("abfrage"),
                                      {{QStringLiteral("geraete_token"), token}});
        } catch (const std::exception&) {
            // A failed poll counts as no answer; the next tick asks again.
        }
        aufHauptfaden([selbst, modell, daten] { antwortVerarbeiten(selbst, modell, daten); });
    });
}

void Paarung::antwortVerarbeiten(QPointer<Paarung> p, QPointer<Modell> m,
                                 const std::optional<QJsonObject>& daten) {
    if (p) p->fragt_ = false;
    const QString wort =
        daten ? Kern::feld<QString>(*daten, QStringLiteral("status")).value_or(QString())
              : QString();
    if (wort == QLatin1String("verbunden")) {
        if (p) p->taktStoppen();
        const auto token = Kern::feld<QString>(*daten, QStringLiteral("werkzeug_token"));
        if (!token) {
            if (p)
                p->melden(QStringLiteral("Der Server hat die Verbindung bestätigt, aber keinen "
                                         "Schlüssel geschickt. Bitte neu verbinden."),
                          Farbe::rot);
            return;
        }
        const auto betrieb = Kern::feld<QString>(*daten, QStringLiteral("betrieb"));
        const auto nutzer = Kern::feld<QString>(*daten, QStringLiteral("nutzer"));
        Kern::verbindungSpeichern(*token, betrieb);
        if (m) {
            m->setzeWerkzeugToken(*token);
            m->setzeBetrieb(betrieb);
        }
        // The token itself never goes into the log.
        Kern::protokollDatei(
            QStringLiteral("Mit dem Dashboard verbunden: %1 (%2)")
                .arg(betrieb.value_or(QStringLiteral("?")), nutzer.value_or(QString())));
        if (p) {
            p->fertig_ = true;
            p->melden(QStringLiteral("✔  Verbunden mit %1.")
                          .arg(betrieb.value_or(QStringLiteral("dem Dashboard"))),
                      Farbe::gruen);
        }
    } else if (wort == QLatin1String("abgelehnt")) {
        if (!p) return;
        p->taktStoppen();
        p->melden(QStringLiteral("Im Dashboard abgelehnt. Fenster schließen und neu versuchen."),
                  Farbe::rot);
    } else if (wort == QLatin1String("abgelaufen")) {
        if (!p) return;
        p->taktStoppen();
        p->melden(QStringLiteral("Der Code ist abgelaufen (10 Minuten). Fenster schließen und neu "
                                 "versuchen."),
                  Farbe::rot);
    } else if (p) {
        emit p->geaendert();
    }
}

void Paarung::oeffnen() {
    if (!adresse_) return;
    const QUrl url(*adresse_, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return;
    oeffner(url);
}

void Paarung::schliessen() {
    taktStoppen();
    if (m) m->setzeVerbindenOffen(false);
}
