#include "dashboard/dashboard.h"

QString Kern::boxCode(Stand& stand, const QString& token) {
    stand.schritt(QStringLiteral("Code für die Box wird geholt"));
    const QJsonValue daten =
        werkzeugApi(QStringLiteral("code"), {{QStringLiteral("werkzeug_token"), token}});
    const std::optional<QString> code =
        Kern::code(feld<QString>(daten, QStringLiteral("code")).value_or(QString()));
    if (!code || code->isEmpty())
        throw TFFehler(QStringLiteral("Der Server hat keinen gültigen Code geliefert."));
    const QString betrieb =
        feld<QString>(daten, QStringLiteral("betrieb")).value_or(QStringLiteral("?"));
    stand.log(QStringLiteral("Code ohne Anlage geholt (Betrieb %1): Die Box erscheint dort als "
                             "„nicht zugewiesen“")
                  .arg(betrieb));
    return *code;
}
