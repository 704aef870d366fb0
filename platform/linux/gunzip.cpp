// gunzip: decompresses gzip files to standard output. It decodes with zlib as
// the macOS tool does; the GNU tool's own decoder is far slower.
#include "platform/linux/gzipstrom.h"
#include "platform/linux/start.h"

#include <algorithm>

#include <unistd.h>

int main(int argc, char** argv) {
    return Ersatz::starte(argc, argv, QStringLiteral("gunzip -c [DATEI ...]"),
                          [](const QStringList& a) {
                              QStringList dateien;
                              bool c = false;
                              for (const QString& x : a) {
                                  if (x == QLatin1String("-c"))
                                      c = true;
                                  else if (x.startsWith(QLatin1Char('-')))
                                      throw Ersatz::Nutzungsfehler{};
                                  else
                                      dateien << x;
                              }
                              // Only ever asked to write to standard output.
                              if (!c) throw Ersatz::Nutzungsfehler{};
                              // Without a file, as the macOS tool: standard input.
                              if (dateien.isEmpty())
                                  return Ersatz::entpackeGzip(STDIN_FILENO, STDOUT_FILENO);
                              int code = 0;
                              for (const QString& datei : dateien)
                                  code = std::max(code, Ersatz::entpackeGzip(datei, STDOUT_FILENO));
                              return code;
                          });
}
