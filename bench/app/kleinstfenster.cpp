// The reference of the first-frame benchmark: the least a Qt Widgets program
// does to show a window.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel fenster(QStringLiteral("Torvi Flash"));
    fenster.show();
    return app.exec();
}
