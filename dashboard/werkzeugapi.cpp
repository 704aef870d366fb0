#include "dashboard/anfrage.h"
#include "dashboard/dashboard.h"

QJsonObject Kern::werkzeugApi(const QString& endpunkt, const QJsonObject& inhalt) {
    return Dashboard::anfragen(TF_WERKZEUG_API(), endpunkt, inhalt);
}
