#include "app/app.h"
#include "app/hintergrund.h"

#include <QDesktopServices>
#include <QHostInfo>
#include <cmath>

namespace {

// The polling interval of a "start" answer in milliseconds: 5 s when it is
// missing or not a number, never below 2 s or above 30 s.
int intervallAus(const QJsonObject& daten) {
    const QJsonValue wert = daten.value(QStringLiteral("intervall"));
    const double sekunden = wert.isDouble() ? wert.toDouble() : 5;
    return int(std::lround(std::clamp(sekunden, 2.0, 30.0) * 1000));
}

} // namespace

bool Paarung::webAdresse(const QString& text, const QString& api) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString schema = url.scheme(); // lower case, however it was written
    if (schema == QLatin1String("https")) return true;
    // Plain http only where the tool API itself is reached that way.
    return schema == QLatin1String("http") && QUrl(api).scheme() == QLatin1String("http");
}

Paarung::Paarung(Modell& modell, QObject* eltern)
    : QObject(eltern), oeffner([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      m(&modell) {}

Paarung::~Paarung() {
    taktStoppen();
}

QString Paarung::werkzeugName() {
    QString rechner = QHostInfo::localHostName();
    if (rechner.isEmpty()) rechner = QStringLiteral("Mac");
    return QStringLiteral("%1 %2 · Mac · %3")
        .arg(QLatin1String(App::NAME), QLatin1String(TF_VERSION), rechner);
}

int Paarung::intervallMs() const {
    return takt && takt->isActive() ? takt->interval() : 0;
}

void Paarung::taktStoppen() {
    if (!takt) return;
    takt->stop();
    takt->deleteLater();
}

void Paarung::melden(const QString& text, const QColor& farbe) {
    status_ = text;
    statusFarbe_ = farbe;
    Q_EMIT geaendert();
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
            if (selbst) selbst->startVerarbeiten(daten, fehler);
        });
    });
}

void Paarung::startVerarbeiten(const std::optional<QJsonObject>& daten, const QString& fehler) {
    if (!daten) {
        code_ = QStringLiteral("–");
        melden(fehler, Farbe::rot());
        return;
    }
    code_ =
        Kern::feld<QString>(*daten, QStringLiteral("benutzer_code")).value_or(QStringLiteral("?"));
    // An address that is no web page (a file, a share, a script) counts as none.
    adresse_ = Kern::feld<QString>(*daten, QStringLiteral("adresse"));
    if (adresse_ && !webAdresse(*adresse_)) adresse_.reset();
    geraeteToken_ = Kern::feld<QString>(*daten, QStringLiteral("geraete_token"));
    melden(QStringLiteral("Warte auf die Bestätigung im Dashboard …"), statusFarbe_);
    oeffnen();
    taktStoppen();
    takt = new QTimer(this);
    takt->setInterval(intervallAus(*daten));
    connect(takt, &QTimer::timeout, this, &Paarung::abfragen);
    takt->start();
    Q_EMIT geaendert();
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

void Paarung::antwortVerarbeiten(const QPointer<Paarung>& p, const QPointer<Modell>& m,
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
                          Farbe::rot());
            return;
        }
        const auto betrieb = App::betrieb(Kern::feld<QString>(*daten, QStringLiteral("betrieb")));
        const auto nutzer = Kern::feld<QString>(*daten, QStringLiteral("nutzer"));
        Kern::verbindungSpeichern(*token, betrieb);
        if (m) m->verbindungUebernehmen(*token, betrieb);
        // The token itself never goes into the log.
        Kern::protokollDatei(
            QStringLiteral("Mit dem Dashboard verbunden: %1 (%2)")
                .arg(betrieb.value_or(QStringLiteral("?")), nutzer.value_or(QString())));
        if (p) {
            p->fertig_ = true;
            p->melden(QStringLiteral("✔  Verbunden mit %1.")
                          .arg(betrieb.value_or(QStringLiteral("dem Dashboard"))),
                      Farbe::gruen());
        }
    } else if (wort == QLatin1String("abgelehnt")) {
        if (!p) return;
        p->taktStoppen();
        p->melden(QStringLiteral("Im Dashboard abgelehnt. Fenster schließen und neu versuchen."),
                  Farbe::rot());
    } else if (wort == QLatin1String("abgelaufen")) {
        if (!p) return;
        p->taktStoppen();
        p->melden(QStringLiteral("Der Code ist abgelaufen (10 Minuten). Fenster schließen und neu "
                                 "versuchen."),
                  Farbe::rot());
    } else if (p) {
        Q_EMIT p->geaendert();
    }
}

void Paarung::oeffnen() {
    if (!adresse_ || !webAdresse(*adresse_)) return;
    oeffner(QUrl(*adresse_, QUrl::StrictMode));
}

void Paarung::schliessen() {
    taktStoppen();
    if (m) m->setzeVerbindenOffen(false);
}
