#include "tests/support/datenordner.h"
#include "tests/support/programmlauf.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <xcb/xcb.h>

namespace {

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

    void einFensterSchliessenBeendet() {
        xcb_connection_t* c = xcb_connect(anzeige.toLocal8Bit().constData(), nullptr);
        QVERIFY(c && !xcb_connection_has_error(c));
        QProcess app;
        QProcessEnvironment umgebung = QProcessEnvironment::systemEnvironment();
        umgebung.insert(QStringLiteral("DISPLAY"), anzeige);
        umgebung.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        umgebung.insert(QStringLiteral("TORVIFLASH_QUELLE"), quelle.filePath("fehlt"));
        app.setProcessEnvironment(umgebung);
        app.start(QStringLiteral(TORVI_PROGRAMM), {});
        QVERIFY(app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!fenster(c).isEmpty(), 15000);
        const auto liste = fenster(c);
        QCOMPARE(liste.size(), 1);
        QCOMPARE(QString::fromUtf8(liste[0].second), QStringLiteral("Torvi EMS · Box bespielen"));
        schliessen(c, liste[0].first);
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        xcb_disconnect(c);
    }
};

QTEST_GUILESS_MAIN(TestApp)
#include "tst_app.moc"
