// Preloaded (LD_PRELOAD) into the app by the app benchmarks: a technician who
// runs TORVI_AUFTRAEGE SD jobs one after the other in the same window. It types
// a join code of its own for each job; whenever Start can be pressed it
// presses it and confirms the question. After each job,
// once the window could start the next one (its card is back), it writes one
// line to the descriptor TORVI_AUFTRAEGE_FD:
//   JOB ok|fehler RSS_KiB THREADS ARENAS HEAP_KiB FREE_KiB
// (the last three from glibc's malloc: arenas, bytes taken from the system
// for them, and the free part of those). After the last job it stops
// looking, so that the app is left as idle as a technician leaves it.
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

int ziel = -1;
int anzahl = 0;

// A field of /proc/self/status in KiB or as a count.
long statusWert(const char* name) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray kopf = QByteArray(name) + ':';
    for (const QByteArray& zeile : f.readAll().split('\n'))
        if (zeile.startsWith(kopf)) return zeile.mid(kopf.size()).trimmed().split(' ')[0].toLong();
    return -1;
}

int arenen() {
    char* text = nullptr;
    size_t laenge = 0;
    FILE* f = open_memstream(&text, &laenge);
    if (!f) return -1;
    malloc_info(0, f);
    std::fclose(f);
    int n = 0;
    for (const char* p = text; (p = std::strstr(p, "<heap nr=")); ++p)
        ++n;
    std::free(text);
    return n;
}

void melden(int auftrag, bool ok) {
    const struct mallinfo2 mi = mallinfo2();
    char zeile[160];
    const int n = std::snprintf(zeile, sizeof zeile, "%d %s %ld %ld %d %zu %zu\n", auftrag,
                                ok ? "ok" : "fehler", statusWert("VmRSS"), statusWert("Threads"),
                                arenen(), mi.arena / 1024, mi.fordblks / 1024);
    if (::write(ziel, zeile, size_t(n)) != n) _exit(3);
}

QWidget* fenster() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->findChild<QPushButton*>(QStringLiteral("hauptknopf"))) return w;
    return nullptr;
}

class Techniker : public QObject {
  public:
    using QObject::QObject;

    void schauen() {
        // The question of a job being started: confirm it.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* frage = qobject_cast<QMessageBox*>(w);
            if (frage && frage->isVisible() && frage->defaultButton()) {
                frage->defaultButton()->click();
                return;
            }
        }
        QWidget* f = fenster();
        if (!f) return;
        auto* haupt = f->findChild<QPushButton*>(QStringLiteral("hauptknopf"));
        const bool abbrechen = haupt->text() == QStringLiteral("Abbrechen");
        if (zustand == Zustand::gedrueckt) {
            // Until the question is answered and the job runs.
            if (abbrechen) zustand = Zustand::laeuft;
            return;
        }
        if (zustand == Zustand::laeuft) {
            if (abbrechen) return;
            zustand = Zustand::bereit;
            ++fertig;
            ok = false;
            for (QLabel* l : f->findChildren<QLabel*>())
                ok = ok || (l->isVisible() && l->text() == QStringLiteral("SD-Karte fertig"));
            gemeldet = false;
        }
        if (getippt <= fertig) codeTippen(*f);
        if (!haupt->isEnabled() || !haupt->isVisible()) return;
        if (fertig > 0 && !gemeldet) {
            gemeldet = true;
            melden(fertig, ok);
        }
        if (fertig >= anzahl) {
            takt.stop();
            return;
        }
        // Later, not here: the question's own event loop runs inside the click.
        // A job that did not start (the card went meanwhile) is tried again.
        QTimer::singleShot(0, haupt, [this, haupt] {
            haupt->click();
            if (haupt->text() != QStringLiteral("Abbrechen")) zustand = Zustand::bereit;
        });
        zustand = Zustand::gedrueckt;
    }

    QTimer takt;

  private:
    // A code of its own for each job, typed as a technician types it: a
    // job without a code would need a dashboard connection.
    void codeTippen(QWidget& f) {
        auto* feld = f.findChild<QLineEdit*>(QStringLiteral("code"));
        if (!feld) return;
        static const char zeichen[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
        QString code = QStringLiteral("TF");
        for (int rest = fertig + 1, i = 0; i < 4; ++i, rest /= 32)
            code += QLatin1Char(zeichen[rest % 32]);
        feld->setText(code);
        emit feld->textEdited(code);
        getippt = fertig + 1;
    }

    enum class Zustand { bereit, gedrueckt, laeuft };
    Zustand zustand = Zustand::bereit;
    bool ok = false;
    bool gemeldet = true;
    int fertig = 0;
    int getippt = 0; // the job whose code is in the field
};

void anmelden() {
    if (ziel < 0 || anzahl < 1) return;
    auto* t = new Techniker(QCoreApplication::instance());
    t->takt.setInterval(100);
    QObject::connect(&t->takt, &QTimer::timeout, t, &Techniker::schauen);
    t->takt.start();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(anmelden)

// Before main: the descriptor stays with the app, and neither it nor the
// preload reaches the programs it starts.
__attribute__((constructor)) static void vorbereiten() {
    if (const char* fd = std::getenv("TORVI_AUFTRAEGE_FD")) ziel = std::atoi(fd);
    if (const char* n = std::getenv("TORVI_AUFTRAEGE")) anzahl = std::atoi(n);
    if (ziel >= 0) ::fcntl(ziel, F_SETFD, FD_CLOEXEC);
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("TORVI_AUFTRAEGE_FD");
    ::unsetenv("TORVI_AUFTRAEGE");
}
