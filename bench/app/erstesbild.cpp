// Preloaded (LD_PRELOAD) into a Qt program by the first-frame benchmark: at
// the first expose of a window it lets the program draw that frame, then
// writes the time (CLOCK_MONOTONIC, nanoseconds) as one line to the
// descriptor named by TORVI_ERSTES_BILD_FD and ends the program.
#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

int ziel = -1;

void melde() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    char zeile[32];
    const int n = std::snprintf(zeile, sizeof zeile, "%lld\n",
                                (long long)t.tv_sec * 1000000000LL + t.tv_nsec);
    if (::write(ziel, zeile, size_t(n)) != n) _exit(3);
    _exit(0);
}

class Beobachter : public QObject {
  public:
    using QObject::QObject;

    bool eventFilter(QObject* ziel_, QEvent* e) override {
        if (!gesehen && e->type() == QEvent::Expose && ziel_->isWindowType() &&
            static_cast<QWindow*>(ziel_)->isExposed()) {
            gesehen = true;
            // Queued: it runs once the window has handled its expose, that is
            // drawn and flushed its first frame.
            QMetaObject::invokeMethod(QCoreApplication::instance(), melde, Qt::QueuedConnection);
        }
        return false;
    }

  private:
    bool gesehen = false;
};

void anmelden() {
    QCoreApplication::instance()->installEventFilter(new Beobachter(QCoreApplication::instance()));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(anmelden)

// Before main: the descriptor stays with this program, and neither it nor the
// preload reaches the programs it starts.
__attribute__((constructor)) static void vorbereiten() {
    if (const char* fd = std::getenv("TORVI_ERSTES_BILD_FD")) ziel = std::atoi(fd);
    if (ziel >= 0) ::fcntl(ziel, F_SETFD, FD_CLOEXEC);
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("TORVI_ERSTES_BILD_FD");
}
