#include "tests/support/lyra/adbverbindung.h"
#include "tests/support/lyra/brett.h"

#include <QtEndian>

namespace {

constexpr quint32 CNXN = 0x4e584e43;
constexpr quint32 OPEN = 0x4e45504f;
constexpr quint32 OKAY = 0x59414b4f;
constexpr quint32 CLSE = 0x45534c43;
constexpr quint32 WRTE = 0x45545257;
constexpr quint32 VERSION = 0x01000001;
constexpr quint32 GRENZE = 0x40000;

quint32 u32(const QByteArray& b, qsizetype an) {
    return qFromLittleEndian<quint32>(b.constData() + an);
}

QByteArray le(quint32 wert) {
    QByteArray b(4, '\0');
    qToLittleEndian(wert, b.data());
    return b;
}

// A sync answer: four letters and a length or value.
QByteArray syncWort(const char* id, quint32 wert, const QByteArray& daten = {}) {
    return QByteArray(id, 4) + le(wert) + daten;
}

// A shell v2 packet: id, length, data.
QByteArray paket(char id, const QByteArray& daten) {
    return QByteArray(1, id) + le(quint32(daten.size())) + daten;
}

} // namespace

AdbVerbindung::AdbVerbindung(QTcpSocket* verbindung, Brett& board, const QByteArray& kennung,
                             std::function<void(bool)> beiTrennung)
    : QObject(verbindung), sock(verbindung), brett(board), kennzeile(kennung),
      trennen(std::move(beiTrennung)) {
    connect(verbindung, &QTcpSocket::readyRead, this, &AdbVerbindung::lesen);
}

void AdbVerbindung::sende(quint32 befehl, quint32 arg0, quint32 arg1, const QByteArray& daten) {
    quint32 summe = 0;
    for (const char c : daten)
        summe += quint8(c);
    sock->write(le(befehl) + le(arg0) + le(arg1) + le(quint32(daten.size())) + le(summe) +
                le(befehl ^ 0xffffffff) + daten);
}

void AdbVerbindung::lesen() {
    eingang += sock->readAll();
    while (eingang.size() >= 24) {
        const quint32 laenge = u32(eingang, 12);
        if (laenge > 16u << 20) { // garbage: drop the connection
            sock->abort();
            return;
        }
        if (eingang.size() < 24 + qsizetype(laenge)) return;
        const QByteArray daten = eingang.mid(24, laenge);
        const quint32 befehl = u32(eingang, 0), arg0 = u32(eingang, 4), arg1 = u32(eingang, 8);
        eingang.remove(0, 24 + laenge);
        nachricht(befehl, arg0, arg1, daten);
        if (sock->state() != QAbstractSocket::ConnectedState) return;
    }
}

void AdbVerbindung::nachricht(quint32 befehl, quint32 arg0, quint32 arg1, const QByteArray& daten) {
    switch (befehl) {
    case CNXN:
        maxDaten = std::clamp<quint32>(arg1, 256, GRENZE);
        sende(CNXN, VERSION, GRENZE, kennzeile);
        return;
    case OPEN:
        oeffne(arg0, daten.endsWith('\0') ? daten.chopped(1) : daten);
        return;
    case OKAY:
        if (auto it = stroeme.find(arg1); it != stroeme.end()) {
            it->wartetOkay = false;
            weiter(arg1);
        }
        return;
    case WRTE:
        if (auto it = stroeme.find(arg1); it != stroeme.end()) {
            sende(OKAY, arg1, it->fern);
            if (it->art == Strom::Sync) {
                it->syncPuffer += daten;
                sync(arg1);
            }
        }
        return;
    case CLSE:
        if (stroeme.remove(arg1) == 0) return;
        sende(CLSE, arg1, arg0);
        return;
    default:
        return;
    }
}

void AdbVerbindung::oeffne(quint32 fern, const QByteArray& dienst) {
    const quint32 eigen = naechste++;
    Strom strom;
    strom.fern = fern;
    if (dienst.startsWith("shell")) {
        const qsizetype doppel = dienst.indexOf(':');
        if (doppel < 0) {
            sende(CLSE, 0, fern);
            return;
        }
        const bool v2 = dienst.left(doppel).split(',').contains("v2");
        const ShellAntwort antwort = brett.shell(QString::fromUtf8(dienst.mid(doppel + 1)));
        if (antwort.trennen) {
            trennen(false);
            return;
        }
        if (v2) {
            const qsizetype stueck = maxDaten - 5;
            for (qsizetype i = 0; i < antwort.aus.size(); i += stueck)
                strom.warteschlange << paket(1, antwort.aus.mid(i, stueck));
            for (qsizetype i = 0; i < antwort.fehler.size(); i += stueck)
                strom.warteschlange << paket(2, antwort.fehler.mid(i, stueck));
            strom.warteschlange << paket(3, QByteArray(1, char(antwort.code)));
        } else {
            const QByteArray alles = antwort.aus + antwort.fehler;
            for (qsizetype i = 0; i < alles.size(); i += maxDaten)
                strom.warteschlange << alles.mid(i, maxDaten);
        }
        strom.schliessen = true;
    } else if (dienst == "sync:") {
        strom.art = Strom::Sync;
    } else if (dienst.startsWith("reboot:")) {
        strom.art = Strom::Ende;
        strom.schliessen = true;
        // A board may ignore the request, as a hung one does.
        strom.loaderDanach = dienst == "reboot:loader" &&
                             !brett.beschreibung().value("bleibt_bei_neustart").toBool();
    } else {
        sende(CLSE, 0, fern);
        return;
    }
    stroeme.insert(eigen, strom);
    sende(OKAY, eigen, fern);
    weiter(eigen);
}

void AdbVerbindung::weiter(quint32 eigen) {
    auto it = stroeme.find(eigen);
    if (it == stroeme.end() || it->wartetOkay) return;
    if (!it->warteschlange.isEmpty()) {
        it->wartetOkay = true;
        sende(WRTE, eigen, it->fern, it->warteschlange.takeFirst());
        return;
    }
    if (!it->schliessen) return;
    const Strom strom = stroeme.take(eigen);
    sende(CLSE, eigen, strom.fern);
    if (strom.art == Strom::Ende && strom.loaderDanach) {
        sock->flush();
        trennen(true);
    }
}

void AdbVerbindung::schreibe(quint32 eigen, const QByteArray& daten) {
    stroeme[eigen].warteschlange << daten;
    weiter(eigen);
}

void AdbVerbindung::sync(quint32 eigen) {
    for (;;) {
        auto it = stroeme.find(eigen);
        if (it == stroeme.end()) return;
        QByteArray& p = it->syncPuffer;
        if (p.size() < 8) return;
        const QByteArray id = p.left(4);
        const quint32 laenge = u32(p, 4);
        if (id == "DONE") {
            p.remove(0, 8);
            const auto fehler = brett.empfange(it->ziel, it->modus, it->daten);
            it->sendet = false;
            it->daten.clear();
            schreibe(eigen,
                     fehler ? syncWort("FAIL", quint32(fehler->toUtf8().size()), fehler->toUtf8())
                            : syncWort("OKAY", 0));
            continue;
        }
        if (id == "QUIT") {
            p.remove(0, 8);
            it->schliessen = true;
            weiter(eigen);
            return;
        }
        if (laenge > 16u << 20) {
            sock->abort();
            return;
        }
        if (p.size() < 8 + qsizetype(laenge)) return;
        const QByteArray inhalt = p.mid(8, laenge);
        p.remove(0, 8 + laenge);
        if (id == "DATA" && it->sendet) {
            it->daten += inhalt;
        } else if (id == "SEND") {
            const qsizetype komma = inhalt.lastIndexOf(',');
            it->ziel = QString::fromUtf8(komma < 0 ? inhalt : inhalt.left(komma));
            it->modus = komma < 0 ? 0644 : inhalt.mid(komma + 1).toInt();
            it->sendet = true;
            it->daten.clear();
        } else if (id == "STAT") {
            const auto [modus, groesse] = brett.stat(QString::fromUtf8(inhalt));
            schreibe(eigen, syncWort("STAT", modus) + le(groesse) + le(modus ? 1700000000 : 0));
        } else {
            const QByteArray text = "unsupported sync request";
            schreibe(eigen, syncWort("FAIL", quint32(text.size()), text));
        }
    }
}
