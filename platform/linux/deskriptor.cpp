/*
 * Builds a single message that carries the descriptor as ancillary data, and sends it again when a
 * signal interrupts the call.
 */
#include "platform/linux/deskriptor.h"
#include "core/fehler.h"
#include "platform/linux/start.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace Ersatz {

void sendeDeskriptor(int sock, int fd) {
    // On a stream socket ancillary data needs at least one real byte to travel with; its value
    // carries no meaning.
    char daten = 0;
    iovec teil{&daten, 1};
    alignas(cmsghdr) char steuerung[CMSG_SPACE(sizeof(int))] = {};
    msghdr nachricht{};
    nachricht.msg_iov = &teil;
    nachricht.msg_iovlen = 1;
    nachricht.msg_control = steuerung;
    nachricht.msg_controllen = sizeof steuerung;
    cmsghdr* kopf = CMSG_FIRSTHDR(&nachricht);
    kopf->cmsg_level = SOL_SOCKET;
    kopf->cmsg_type = SCM_RIGHTS;
    kopf->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(kopf), &fd, sizeof fd);
    ssize_t n;
    // MSG_NOSIGNAL turns a closed receiver into an EPIPE error instead of a SIGPIPE that would end
    // the program.
    while ((n = ::sendmsg(sock, &nachricht, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (n != 1)
        throw TFFehler(
            QStringLiteral("Der geöffnete Datenträger lässt sich nicht weitergeben (%1).")
                .arg(grund(errno)));
}

} // namespace Ersatz
