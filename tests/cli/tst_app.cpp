#include "dashboard/dashboard.h"
#include "tests/support/datenordner.h"
#include "tests/support/freierport.h"
#include "tests/support/httpserver/pruefserver.h"
#include "tests/support/programmlauf.h"
#include "tests/support/testdaten.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace {

// The test's own connection to the display, closed on every path.
struct Trennen {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Anzeige = std::unique_ptr<xcb_connection_t, Trennen>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    xcb_atom_t a = XCB_ATOM_NONE;
    if (r) a = r->atom;
    free(r);
    return a;
}

QByteArray eigenschaft(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name) {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    QByteArray wert;
    if (r)
        wert = QByteArray(static_cast<const char*>(xcb_get_property_value(r)),
                          xcb_get_property_value_length(r));
    free(r);
    return wert;
}

// The top-level windows (children of the root) that carry a title.
QList<QPair<xcb_window_t, QByteArray>> fenster(xcb_connection_t* c) {
    QList<QPair<xcb_window_t, QByteArray>> liste;
    const xcb_window_t wurzel = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_tree_reply_t* baum = xcb_query_tree_reply(c, xcb_query_tree(c, wurzel), nullptr);
    if (!baum) return liste;
    const xcb_atom_t netName = atom(c, "_NET_WM_NAME");
    const xcb_window_t* kinder = xcb_query_tree_children(baum);
    for (int i = 0; i < xcb_query_tree_children_length(baum); ++i) {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kinder[i]), nullptr);
        const bool sichtbar = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
        const QByteArray titel = eigenschaft(c, kinder[i], netName);
        if (sichtbar && !titel.isEmpty()) liste << qMakePair(kinder[i], titel);
    }
    free(baum);
    return liste;
}

// What the window manager's close button sends.
void schliessen(xcb_connection_t* c, xcb_window_t w) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = w;
    e.type = atom(c, "WM_PROTOCOLS");
    e.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    e.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    xcb_flush(c);
}

} // namespace

// The real app on a virtual X display: one window with its title, and
// closing it ends the process.
class TestApp : public QObject {
    Q_OBJECT

    Datenordner daten;
    QTemporaryDir quelle;
    QProcess x;
    QString anzeige;

    // The app's environment: this display, the list in `liste`, no real
    // servers. Leaks inside the display libraries are not ours to report.
    QProcessEnvironment appUmgebung(const QString& liste, const Umgebung& zusatz) const {
        QProcessEnvironment umgebung = umgebungMit(zusatz);
        umgebung.insert(QStringLiteral("DISPLAY"), anzeige);
        umgebung.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        umgebung.insert(QStringLiteral("TORVIFLASH_QUELLE"), liste);
        umgebung.insert(QStringLiteral("TORVIFLASH_API"),
                        QStringLiteral("http://127.0.0.1:%1/").arg(freierPort()));
        umgebung.insert(QStringLiteral("LSAN_OPTIONS"),
                        QStringLiteral("suppressions=" TORVI_QUELLEN "/tests/cli/anzeige.supp"));
        return umgebung;
    }

    // Starts the app and waits for its one window; 0 when none came.
    xcb_window_t appStarten(xcb_connection_t* c, QProcess& app, const QString& liste,
                            const Umgebung& zusatz = {}) {
        app.setProcessEnvironment(appUmgebung(liste, zusatz));
        app.start(QStringLiteral(TORVI_PROGRAMM), {});
        if (!app.waitForStarted()) return 0;
        QElapsedTimer uhr;
        uhr.start();
        while (fenster(c).isEmpty() && uhr.elapsed() < 15000)
            QTest::qWait(50);
        const auto liste_ = fenster(c);
        if (liste_.size() != 1) return 0;
        if (QString::fromUtf8(liste_[0].second) != QStringLiteral("Torvi EMS · Box bespielen"))
            return 0;
        return liste_[0].first;
    }

  private slots:
    void initTestCase() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) QSKIP("Xvfb fehlt (Paket xvfb).");
        for (int n = 70 + QCoreApplication::applicationPid() % 200; anzeige.isEmpty(); ++n)
            if (!QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                anzeige = QStringLiteral(":%1").arg(n);
        x.start(xvfb, {anzeige, "-nolisten", "tcp", "-screen", "0", "1024x900x24"});
        QVERIFY(x.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QStringLiteral("/tmp/.X11-unix/X") + anzeige.mid(1)),
                                 10000);
    }

    void cleanupTestCase() {
        if (x.state() != QProcess::NotRunning) {
            x.terminate();
            x.waitForFinished();
        }
    }

    // One window, closed as a window manager closes it: the process ends.
    // Qt's own messages of the whole session (here all of them, in a session
    // without XDG_RUNTIME_DIR) stay out of the log file.
    void einFensterSchliessenBeendet() {
        const Anzeige c(xcb_connect(anzeige.toLocal8Bit().constData(), nullptr));
        QVERIFY(c && !xcb_connection_has_error(c.get()));
        QProcess app;
        const xcb_window_t w =
            appStarten(c.get(), app, quelle.filePath("fehlt"),
                       {{"XDG_RUNTIME_DIR", QString()}, {"QT_LOGGING_RULES", "qt.*=true"}});
        QVERIFY2(w, qPrintable(QString::fromUtf8(app.readAllStandardError())));
        schliessen(c.get(), w);
        QVERIFY(app.waitForFinished(10000));
        const QByteArray fehler = app.readAllStandardError();
        QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0,
                 fehler.right(6000).constData());
        QVERIFY(fehler.contains("qt.")); // Qt did speak, on standard error
        const QString protokoll = daten.protokoll();
        QVERIFY2(!protokoll.contains(QStringLiteral("Qt: ")) &&
                     !protokoll.contains(QStringLiteral("qt.")) &&
                     !protokoll.contains(QStringLiteral("XDG_RUNTIME_DIR")),
                 qPrintable(protokoll.left(2000)));
    }

    // Return starts a Lyra set-up (the stored connection stands in for a
    // join code); while it downloads its USB tool from a server that stopped
    // halfway, closing the window ends the process. The cache then holds no
    // file that could pass for the finished tool.
    void schliessenWaehrendAuftrag() {
        const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (xdotool.isEmpty()) QSKIP("xdotool fehlt (Paket xdotool).");
        Datenordner ordner;
        Pruefserver server;
        const QByteArray adb = Testdaten::zufall(256 << 10);
        server.datei(QStringLiteral("adb_mac.zip"), adb);
        server.stoerung(QStringLiteral("adb_mac.zip"),
                        Pruefserver::fehler(Pruefserver::Art::Haengen));
        auto eintrag = [&](const QString& datei, const QByteArray& inhalt) {
            return QJsonObject{{"url", server.basis() + datei},
                               {"sha256", Testdaten::sha(inhalt)},
                               {"groesse", double(inhalt.size())}};
        };
        QJsonObject adbEintrag = eintrag(QStringLiteral("adb_mac.zip"), adb);
        adbEintrag.insert("start", "platform-tools/adb");
        const QJsonObject liste{
            {"format", 1},
            {"geraete", QJsonArray{QJsonObject{{"id", "lyra"}, {"name", "Lyra"}, {"art", "lyra"}}}},
            {"fremd", QJsonObject{{"adb_mac", adbEintrag}}},
            {"erststart",
             QJsonObject{{"skript", eintrag(QStringLiteral("s.sh"), "#!/bin/sh\n")},
                         {"dienst", eintrag(QStringLiteral("d.service"), "[Unit]\n")}}}};
        const QString lyra = quelle.filePath(QStringLiteral("lyra"));
        Testdaten::schreibe(lyra + "/manifest.json", Testdaten::json(liste));
        Kern::verbindungSpeichern(QStringLiteral("0123456789abcdef0123456789abcdef"),
                                  QStringLiteral("Solar Nord"));

        const Anzeige c(xcb_connect(anzeige.toLocal8Bit().constData(), nullptr));
        QVERIFY(c && !xcb_connection_has_error(c.get()));
        QProcess app;
        const xcb_window_t w = appStarten(c.get(), app, lyra);
        QVERIFY2(w, qPrintable(QString::fromUtf8(app.readAllStandardError())));
        QProcessEnvironment umgebung = QProcessEnvironment::systemEnvironment();
        umgebung.insert(QStringLiteral("DISPLAY"), anzeige);
        auto tippen = [&](const QStringList& argumente) {
            QProcess p;
            p.setProcessEnvironment(umgebung);
            p.start(xdotool, argumente);
            return p.waitForFinished(10000) && p.exitCode() == 0;
        };
        auto laedt = [&] {
            for (const Pruefserver::Anfrage& a : server.anfragen())
                if (a.pfad.endsWith(QStringLiteral("adb_mac.zip"))) return true;
            return false;
        };
        // The list arrives after the window: Return starts once it is there.
        QElapsedTimer uhr;
        uhr.start();
        while (!laedt() && uhr.elapsed() < 20000) {
            QVERIFY(tippen({"windowfocus", "--sync", QString::number(w)}));
            QVERIFY(tippen({"key", "Return"}));
            QTest::qWait(300);
        }
        QVERIFY2(laedt(), "Der Auftrag hat nicht begonnen.");
        QVERIFY(app.state() == QProcess::Running);

        schliessen(c.get(), w);
        QVERIFY(app.waitForFinished(10000));
        QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0,
                 app.readAllStandardError().right(6000).constData());
        for (QDirIterator it(ordner.pfad(), QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString pfad = it.next();
            QVERIFY2(pfad.endsWith(QStringLiteral(".teil")) ||
                         !Testdaten::lies(pfad).contains(adb.left(4096)),
                     qPrintable(pfad));
        }
        // The job had begun and said so in the log; the token is not in it.
        const QString protokoll = ordner.protokoll();
        QVERIFY2(protokoll.contains(QStringLiteral("USB-Werkzeug")), qPrintable(protokoll));
        QVERIFY(!protokoll.contains(QStringLiteral("0123456789abcdef")));
    }
};

QTEST_GUILESS_MAIN(TestApp)
#include "tst_app.moc"
