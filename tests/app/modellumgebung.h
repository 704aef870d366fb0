#pragma once

#include "app/app.h"
#include "tests/support/dashboard/attrappe.h"
#include "tests/support/datenordner.h"

#include <QFile>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// What a model test stands on: a local folder as the only device-list
// source, preferences of its own, the dashboard double as the tool API and a
// fresh data folder. The process environment points at them.
class Modellumgebung {
  public:
    QTemporaryDir quelle;
    QTemporaryDir einstellungen;
    DashboardAttrappe dashboard;
    std::unique_ptr<Datenordner> daten;

    // Points the environment at the parts; false when one is missing.
    bool einrichten() {
        if (!quelle.isValid() || !einstellungen.isValid()) return false;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, einstellungen.path());
        qputenv("TORVIFLASH_QUELLE", quelle.path().toUtf8());
        if (!dashboard.alsWerkzeugApi()) return false;
        qunsetenv("TORVIFLASH_VIRTUELL");
        neu();
        return true;
    }

    // A fresh data folder, dashboard and preferences, for the next case.
    void neu() {
        daten.reset();
        daten = std::make_unique<Datenordner>();
        dashboard.zuruecksetzen();
        QSettings(QStringLiteral("TorviFlash"), QStringLiteral("TorviFlash")).clear();
    }

    // Puts the list into the source folder, as the next load will find it.
    bool listeSchreiben(const QJsonObject& liste) {
        QFile f(quelle.filePath(QStringLiteral("manifest.json")));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               f.write(QJsonDocument(liste).toJson()) > 0;
    }

    // Writes the list and loads it through the model.
    bool geladen(Modell& m, const QJsonObject& liste) {
        if (!listeSchreiben(liste)) return false;
        m.laden();
        return QTest::qWaitFor([&] { return !m.laedt(); }, 10000) && m.manifest() == liste;
    }
};
