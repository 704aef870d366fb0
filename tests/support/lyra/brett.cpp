#include "tests/support/lyra/brett.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace {

const QString SKRIPT_NEU = QStringLiteral("/usr/local/sbin/torvi-erststart.neu");
const QString SKRIPT = QStringLiteral("/usr/local/sbin/torvi-erststart");
const QString DIENST = QStringLiteral("/etc/systemd/system/torvi-erststart.service");

const QString EINRICHTEN_ANFANG = QStringLiteral(
    "chmod 755 /usr/local/sbin/torvi-erststart.neu && mv -f /usr/local/sbin/torvi-erststart.neu "
    "/usr/local/sbin/torvi-erststart && chmod 644 /etc/systemd/system/torvi-erststart.service && "
    "mkdir -p /var/lib/torvi");
const QString CODE_ANFANG = QStringLiteral(" && rm -f /var/lib/torvi/beitritt-ergebnis && echo ");
const QString CODE_ENDE =
    QStringLiteral(" > /var/lib/torvi/beitrittscode && chmod 600 /var/lib/torvi/beitrittscode");
const QString EINRICHTEN_ENDE = QStringLiteral(
    " && sync && systemctl daemon-reload && systemctl enable torvi-erststart.service && "
    "systemctl restart --no-block torvi-erststart.service && echo TF_OK");

const QString STANDARD_UNAME = QStringLiteral("#1 SMP PREEMPT Tue Oct 14 10:23:45 CST 2026");
const QString STANDARD_ROUTE =
    QStringLiteral("default via 192.168.1.1 dev eth0 proto dhcp src 192.168.1.50 metric 100\n");

ShellAntwort fehlt(const QString& pfad) {
    return {{}, "cat: " + pfad.toUtf8() + ": No such file or directory\n", 1};
}

// A text of the description; null stays null (a file that is not there).
std::optional<QString> text(const QJsonObject& o, const QString& schluessel) {
    const QJsonValue v = o.value(schluessel);
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

} // namespace

Brett::Brett(const QJsonObject& beschreibung)
    : bild(beschreibung), env(beschreibung.value("env").toString()),
      uname(beschreibung.value("uname").toString(STANDARD_UNAME)) {}

QJsonObject Brett::schritt(int index) const {
    const QJsonArray ablauf = bild.value("ablauf").toArray();
    if (ablauf.isEmpty() || index < 0) return {};
    return ablauf.at(std::min<qsizetype>(index, ablauf.size() - 1)).toObject();
}

ShellAntwort Brett::installiere(const std::optional<QString>& beitritt) {
    for (const QString& pfad : {SKRIPT_NEU, DIENST})
        if (!dateien_.contains(pfad))
            return {
                {}, "chmod: cannot access '" + pfad.toUtf8() + "': No such file or directory\n", 1};
    BrettDatei skript = dateien_.take(SKRIPT_NEU);
    skript.modus = 0755;
    dateien_.insert(SKRIPT, skript);
    dateien_[DIENST].modus = 0644;
    if (beitritt) {
        code = *beitritt;
        dateien_.insert(QStringLiteral("/var/lib/torvi/beitrittscode"),
                        {beitritt->toUtf8() + '\n', 0600});
    }
    installiert = true;
    gelesen = 0;
    return {"Created symlink /etc/systemd/system/multi-user.target.wants/torvi-erststart.service "
            "→ /etc/systemd/system/torvi-erststart.service.\nTF_OK\n",
            {},
            0};
}

ShellAntwort Brett::shell(const QString& befehl) {
    std::lock_guard lock(sperre);
    befehle_ << befehl;
    if (befehl == QLatin1String("cat /proc/device-tree/model")) {
        if (bild.contains("modell_hex"))
            return {QByteArray::fromHex(bild.value("modell_hex").toString().toLatin1()), {}, 0};
        return {bild.value("modell").toString("Luckfox Lyra PLC").toUtf8() + '\0', {}, 0};
    }
    if (befehl == QLatin1String("grep -s '^HARDWARE_ID=' /opt/ems/.env")) {
        if (env.isEmpty()) return {{}, {}, 2};
        QByteArray aus;
        for (const QString& zeile : env.split('\n'))
            if (zeile.startsWith(QLatin1String("HARDWARE_ID="))) aus += zeile.toUtf8() + '\n';
        return {aus, {}, aus.isEmpty() ? 1 : 0};
    }
    if (befehl == QLatin1String("uname -v")) return {uname.toUtf8() + '\n', {}, 0};
    if (befehl == QLatin1String("test -e /opt/ems && echo DA || echo WEG"))
        return {env.isEmpty() ? "WEG\n" : "DA\n", {}, 0};
    if (befehl == EINRICHTEN_ANFANG + EINRICHTEN_ENDE) return installiere(std::nullopt);
    if (befehl.startsWith(EINRICHTEN_ANFANG + CODE_ANFANG) &&
        befehl.endsWith(CODE_ENDE + EINRICHTEN_ENDE)) {
        const qsizetype von = EINRICHTEN_ANFANG.size() + CODE_ANFANG.size();
        const QString wort =
            befehl.mid(von, befehl.size() - von - CODE_ENDE.size() - EINRICHTEN_ENDE.size());
        // Only a plain word is what a shell would echo unchanged.
        static const QRegularExpression schlicht(
            QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]+")));
        if (schlicht.match(wort).hasMatch()) return installiere(wort);
    }

    const QString status = QStringLiteral("cat /var/lib/torvi/erststart-status");
    if (befehl == status) {
        if (!installiert) return fehlt(befehl.mid(4));
        const QJsonObject s = schritt(gelesen++);
        if (s.value("abziehen").toBool()) return {{}, {}, 255, true};
        const auto inhalt = text(s, "status");
        if (!inhalt) return fehlt(befehl.mid(4));
        // A finished board is an installed system from now on.
        static const QRegularExpression fertig(QStringLiteral("(?m)^zustand=fertig$"));
        static const QRegularExpression kennung(QStringLiteral("(?m)^kennung=(ems-[0-9a-f]+)$"));
        if (const auto k = kennung.match(*inhalt); k.hasMatch() && fertig.match(*inhalt).hasMatch())
            env = QStringLiteral("HARDWARE_ID=") + k.captured(1) + QLatin1Char('\n');
        return {inhalt->toUtf8(), {}, 0};
    }
    if (befehl == QLatin1String("cat /var/lib/torvi/install-fortschritt")) {
        const auto inhalt = text(schritt(gelesen - 1), "fortschritt");
        return inhalt ? ShellAntwort{inhalt->toUtf8(), {}, 0} : fehlt(befehl.mid(4));
    }
    if (befehl == QLatin1String("cat /var/lib/torvi/beitritt-ergebnis")) {
        const auto inhalt = text(bild, "beitritt_ergebnis");
        return installiert && inhalt ? ShellAntwort{inhalt->toUtf8() + '\n', {}, 0}
                                     : fehlt(befehl.mid(4));
    }
    if (befehl == QLatin1String("ip -4 route show default")) {
        const QJsonObject s = schritt(gelesen - 1);
        const QJsonValue route = s.contains("route") ? s.value("route") : bild.value("route");
        if (route.isUndefined()) return {STANDARD_ROUTE.toUtf8(), {}, 0};
        return {route.toString().toUtf8(), {}, 0};
    }
    unbekannt_ << befehl;
    return {{}, "/bin/sh: 1: " + befehl.section(' ', 0, 0).toUtf8() + ": not found\n", 127};
}

std::optional<QString> Brett::empfange(const QString& pfad, int modus, const QByteArray& inhalt) {
    std::lock_guard lock(sperre);
    if (const auto fehler = text(bild, "push_fehler")) return *fehler;
    dateien_.insert(pfad, {inhalt, modus & 07777});
    return std::nullopt;
}

std::pair<quint32, quint32> Brett::stat(const QString& pfad) const {
    std::lock_guard lock(sperre);
    static const QStringList ordner{"/", "/usr/local/sbin", "/etc/systemd/system", "/var/lib",
                                    "/tmp"};
    if (ordner.contains(pfad)) return {040755, 4096};
    if (const auto it = dateien_.constFind(pfad); it != dateien_.cend())
        return {quint32(0100000 | it->modus), quint32(it->inhalt.size())};
    return {0, 0};
}

void Brett::geflasht() {
    std::lock_guard lock(sperre);
    const QJsonObject flash = bild.value("flash").toObject();
    if (!flash.value("alte_installation").toBool()) env.clear();
    uname = flash.value("uname").toString(STANDARD_UNAME);
    dateien_.clear();
    installiert = false;
    code.reset();
    gelesen = 0;
}

void Brett::weiter(const QJsonObject& schritt) {
    std::lock_guard lock(sperre);
    QJsonArray ablauf = bild.value("ablauf").toArray();
    // The poll under way still reads its progress from the step it was given.
    gelesen = int(ablauf.size());
    ablauf << schritt;
    bild.insert("ablauf", ablauf);
}

QStringList Brett::befehle() const {
    std::lock_guard lock(sperre);
    return befehle_;
}

QStringList Brett::unbekannt() const {
    std::lock_guard lock(sperre);
    return unbekannt_;
}

QMap<QString, BrettDatei> Brett::dateien() const {
    std::lock_guard lock(sperre);
    return dateien_;
}

std::optional<QString> Brett::beitrittscode() const {
    std::lock_guard lock(sperre);
    return code;
}

bool Brett::eingerichtet() const {
    std::lock_guard lock(sperre);
    return installiert;
}

int Brett::statusGelesen() const {
    std::lock_guard lock(sperre);
    return gelesen;
}

QJsonObject Brett::beschreibung() const {
    std::lock_guard lock(sperre);
    return bild;
}
