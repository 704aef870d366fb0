#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <stdexcept>

// The program's HTTP conventions, shared by every transfer.
namespace Netz {

// A network address as URL; nothing when it does not parse or names no host.
std::optional<QUrl> url(const QString& adresse);
// The sentence for an address that is no usable URL.
QString ungueltig(const QString& adresse);

// A GET request that always goes to the network, limits the wait for data to
// `datenFrist` seconds, follows redirects and names our user agent.
QNetworkRequest anfrage(const QUrl& url, double datenFrist);

// A failed transfer as the error to pass on: the system's description, or a
// sentence for a wait for data that ran out.
std::runtime_error transportFehler(const QNetworkReply& antwort, bool selbstAbgebrochen,
                                   double datenFrist);

// Ends a transfer whose data is not wanted. An error status Qt ends by itself
// (ending it twice upsets Qt); false then.
bool beenden(QNetworkReply& antwort);

// The HTTP status of a response; nothing when there was none.
std::optional<int> status(const QNetworkReply& antwort);

// How often a waiting transfer looks at the cancel flag, in milliseconds.
inline constexpr int ABBRUCH_TAKT_MS = 100;

// Runs one GET on a manager of its own in this thread until it has finished.
// Qt holds at most `lesepuffer` bytes of the body; `eingang` takes what
// arrived, `schluss` runs once at the end; `aufhoeren` is asked at the cancel
// pace and aborts the transfer when it answers true.
// A head that Qt cannot take in (one too large) never arrives while the
// server keeps the connection open; `kopfFrist` seconds after the start
// without a head `ohneKopf` is set and the transfer ends.
void hole(const QNetworkRequest& anfrage, qint64 lesepuffer,
          const std::function<void(QNetworkReply&)>& eingang,
          const std::function<void(QNetworkReply&)>& schluss,
          const std::function<bool()>& aufhoeren, double kopfFrist = 0, bool* ohneKopf = nullptr);

// The sentence for a transfer whose head did not arrive in time.
QString kopfFehlt(double kopfFrist);

} // namespace Netz
