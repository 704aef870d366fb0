#include "tests/support/lyra/werkstatt.h"

#include "tests/platform/zipbau.h"
#include "tests/support/freierport.h"
#include "tests/support/programmlauf.h"
#include "tests/support/testdaten.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>
#include <zlib.h>

namespace {

QByteArray gzip(const QByteArray& daten) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    QByteArray aus(qsizetype(deflateBound(&z, uLong(daten.size()))) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(daten.constData()));
    z.avail_in = uInt(daten.size());
    z.next_out = reinterpret_cast<Bytef*>(aus.data());
    z.avail_out = uInt(aus.size());
    deflate(&z, Z_FINISH);
    aus.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return aus;
}

QString zitat(const QString& text) {
    QString s = text;
    s.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

void mische(QJsonObject& ziel, const QJsonObject& zusatz) {
    for (auto it = zusatz.begin(); it != zusatz.end(); ++it) {
        if (it.value().isNull())
            ziel.remove(it.key());
        else
            ziel.insert(it.key(), it.value());
    }
}

} // namespace

Lyrawerkstatt::Lyrawerkstatt(const QString& ordner) : ordner_(ordner) {
    QDir().mkpath(quelle());
    QDir().mkpath(pfad("home"));
    if (werkzeugPfad(QStringLiteral("adb")).isEmpty()) {
        fehler_ = QStringLiteral("adb fehlt (Debian-Paket adb)");
        return;
    }
    do
        port = freierPort();
    while (port >= 5555 && port <= 5585);
    skript_ = "#!/bin/sh\n# Erststart der Testbox\nexit 0\n";
    dienst_ = "[Unit]\nDescription=Torvi Erststart\n[Service]\nType=oneshot\n"
              "ExecStart=/usr/local/sbin/torvi-erststart\n[Install]\nWantedBy=multi-user.target\n";
    roh = Testdaten::zufall(3 << 20, 11);
    gz = gzip(roh);
    legeWerkzeugeAn();
    if (fehler_.isEmpty() && !schreibeListe()) fehler_ = QStringLiteral("Geräteliste fehlt");
}

Lyrawerkstatt::~Lyrawerkstatt() {
    zieheAlle();
    if (port) adb({QStringLiteral("kill-server")});
}

void Lyrawerkstatt::zieheAlle() {
    for (const auto& b : bretter)
        if (b) adb({QStringLiteral("disconnect"), b->serie()});
    bretter.clear();
}

QString Lyrawerkstatt::pfad(const QString& name) const {
    return QDir(ordner_).filePath(name);
}

QString Lyrawerkstatt::quelle() const {
    return pfad(QStringLiteral("quelle"));
}

QString Lyrawerkstatt::adbWrapper() const {
    return pfad(QStringLiteral("adb"));
}

QString Lyrawerkstatt::upgradeWrapper() const {
    return pfad(QStringLiteral("upgrade_tool"));
}

QString Lyrawerkstatt::werksSha() const {
    return Testdaten::sha(roh);
}

void Lyrawerkstatt::legeWerkzeugeAn() {
    const QString adb = werkzeugPfad(QStringLiteral("adb"));
    // The real client on a server of its own: the port and HOME are this run's.
    const QByteArray adbStart = "#!/bin/sh\nHOME=" + zitat(pfad("home")).toUtf8() +
                                "\nexport HOME\nunset ANDROID_SDK_HOME ADB_VENDOR_KEYS "
                                "ANDROID_SERIAL\nexec " +
                                zitat(adb).toUtf8() + " -P " + QByteArray::number(port) +
                                " \"$@\"\n";
    Testdaten::schreibe(adbWrapper(), adbStart, 0755);
    schreibeZip(QDir(quelle()).filePath("adb_mac.zip"),
                {{"platform-tools", ZipEintrag::Ordner, {}, 0755},
                 {"platform-tools/adb", ZipEintrag::Datei, adbStart, 0755}});

    packeUpgradeTool();
    Testdaten::schreibe(QDir(quelle()).filePath("torvi-erststart.sh"), skript_);
    Testdaten::schreibe(QDir(quelle()).filePath("torvi-erststart.service"), dienst_);
}

void Lyrawerkstatt::packeUpgradeTool() {
    const QByteArray upgradeStart = "#!/bin/sh\nexec " + zitat(TORVI_UPGRADE_ATTRAPPE).toUtf8() +
                                    " --brett " + zitat(pfad("brett")).toUtf8() +
                                    " --ordner \"$(dirname \"$0\")\" \"$@\"\n";
    Testdaten::schreibe(upgradeWrapper(), upgradeStart, 0755);
    schreibeZip(QDir(quelle()).filePath("upgrade_tool_mac.zip"),
                {{"upgrade_tool", ZipEintrag::Datei, upgradeStart, 0755},
                 {"config.ini", ZipEintrag::Datei, konfiguration, 0644}});
}

bool Lyrawerkstatt::setzeWerkzeugKonfiguration(const QByteArray& ini) {
    konfiguration = ini;
    packeUpgradeTool();
    return schreibeListe();
}

QJsonObject Lyrawerkstatt::eintrag(const QString& datei, const QByteArray& inhalt) const {
    return {
        {"datei", datei}, {"sha256", Testdaten::sha(inhalt)}, {"groesse", double(inhalt.size())}};
}

void Lyrawerkstatt::setzeWerksImage(const QByteArray& neuGz, const QByteArray& neuRoh) {
    gz = neuGz;
    roh = neuRoh;
}

bool Lyrawerkstatt::schreibeListe(const QJsonObject& geraet, const QJsonObject& liste) {
    Testdaten::schreibe(QDir(quelle()).filePath("lyra-werk.img.gz"), gz);
    QJsonObject image = eintrag("lyra-werk.img.gz", gz);
    image.insert("sha256_roh", Testdaten::sha(roh));
    image.insert("groesse_roh", double(roh.size()));
    image.insert("titel", "Lyra-Werks-Image 2026-10");
    QJsonObject e{{"id", "lyra"},
                  {"name", "Lyra PLC"},
                  {"art", "lyra"},
                  {"modell", "Luckfox Lyra PLC"},
                  {"min_kernel_datum", "2026-10-14"},
                  {"werkszustand", QJsonObject{{"image", image}}}};
    mische(e, geraet);

    QJsonObject adb =
        eintrag("adb_mac.zip", Testdaten::lies(QDir(quelle()).filePath("adb_mac.zip")));
    adb.insert("start", "platform-tools/adb");
    QJsonObject upgrade = eintrag("upgrade_tool_mac.zip",
                                  Testdaten::lies(QDir(quelle()).filePath("upgrade_tool_mac.zip")));
    upgrade.insert("start", "upgrade_tool");
    QJsonObject l{
        {"format", 1},
        {"geraete", QJsonArray{e}},
        {"fremd", QJsonObject{{"adb_mac", adb}, {"upgrade_tool_mac", upgrade}}},
        {"erststart", QJsonObject{{"skript", eintrag("torvi-erststart.sh", skript_)},
                                  {"dienst", eintrag("torvi-erststart.service", dienst_)}}}};
    mische(l, liste);
    QFile f(QDir(quelle()).filePath("manifest.json"));
    return f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(l).toJson()) > 0;
}

QByteArray Lyrawerkstatt::adb(const QStringList& argumente) const {
    const Programmlauf lauf = starte(adbWrapper(), argumente, {}, {}, 30);
    return lauf.aus + lauf.fehler;
}

LyraAttrappe* Lyrawerkstatt::stecke(const QJsonObject& beschreibung) {
    const QString name = bretter.isEmpty() ? QStringLiteral("brett")
                                           : QStringLiteral("brett%1").arg(bretter.size() + 1);
    auto b = std::make_shared<LyraAttrappe>(pfad(name), beschreibung);
    quint16 p;
    do
        p = freierPort();
    while (p >= 5555 && p <= 5585);
    if (!b->starten(p)) {
        fehler_ = QStringLiteral("Brett lauscht nicht");
        return nullptr;
    }
    // A board back from a flash is connected again at once, as USB would.
    const QString wrapper = adbWrapper(), serie = b->serie();
    // The adb server keeps the old connection as offline and would retry only
    // every 10 s, so it is dropped first.
    b->beiRueckkehr([wrapper, serie] {
        auto* weg = new QProcess;
        weg->setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(weg, &QProcess::finished, weg, [weg, wrapper, serie] {
            weg->deleteLater();
            auto* neu = new QProcess;
            neu->setProcessChannelMode(QProcess::MergedChannels);
            QObject::connect(neu, &QProcess::finished, neu, &QObject::deleteLater);
            neu->start(wrapper, {QStringLiteral("connect"), serie});
        });
        weg->start(wrapper, {QStringLiteral("disconnect"), serie});
    });
    bretter << b;
    if (b->modus() != QLatin1String("linux")) return b.get();

    adb({QStringLiteral("start-server")});
    const QByteArray antwort = adb({QStringLiteral("connect"), serie});
    // adb connect exits 0 even when it failed; only its text tells.
    if (!antwort.contains("connected to")) {
        fehler_ = QStringLiteral("adb connect: ") + QString::fromUtf8(antwort);
        return nullptr;
    }
    QElapsedTimer uhr;
    uhr.start();
    while (uhr.elapsed() < 60000) { // generous: a loaded machine is slow to connect
        if (adb({QStringLiteral("devices")}).contains((serie + "\tdevice").toUtf8()))
            return b.get();
        QThread::msleep(50);
    }
    fehler_ = QStringLiteral("Brett erscheint nicht bei adb");
    return nullptr;
}
