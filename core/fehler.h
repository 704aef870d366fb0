#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// The program's one error type: `text` is a finished German sentence that
// every caller shows unchanged.
class TFFehler : public std::exception {
  public:
    explicit TFFehler(QString satz) : text(std::move(satz)), utf8(text.toUtf8()) {}

    const char* what() const noexcept override { return utf8.constData(); }

    QString text;

  private:
    QByteArray utf8;
};

// The user-facing text of any caught error: a TFFehler's sentence unchanged,
// otherwise the system's description.
QString fehlerText(const std::exception& e);
