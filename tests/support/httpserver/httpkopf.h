#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

// The head of an HTTP request or answer as the test servers read it, every
// line trimmed.
struct HttpKopf {
    QByteArray ersteZeile;    // "GET /pfad HTTP/1.1", "HTTP/1.1 200 OK"
    QList<QByteArray> felder; // the lines after it, "Name: Wert"

    QList<QByteArray> worte() const { return ersteZeile.split(' '); }
    // The value of the first field of that name; empty when there is none.
    QByteArray feld(const QByteArray& name) const;
};

// A field line's name in lower case; the whole line when it has no colon.
QByteArray feldname(const QByteArray& zeile);

// Takes the head off the front of `puffer` and leaves what follows it there;
// nothing while the empty line that ends the head has not come.
std::optional<HttpKopf> kopfAbnehmen(QByteArray& puffer);
