#pragma once

// An open descriptor passed over a Unix socket the way authopen hands over a
// device: one data byte, the descriptor along with it as SCM_RIGHTS. For test
// helpers on both ends; plain POSIX, so that helpers without Qt can use it.

#include <cstring>

#include <sys/socket.h>

namespace Deskriptorpost {

// One data byte with room for one descriptor.
struct Brief {
    char byte = 'x';
    iovec teil{&byte, 1};
    alignas(cmsghdr) char steuer[CMSG_SPACE(sizeof(int))] = {};
    msghdr kopf{};

    Brief() {
        kopf.msg_iov = &teil;
        kopf.msg_iovlen = 1;
        kopf.msg_control = steuer;
        kopf.msg_controllen = sizeof steuer;
    }
    Brief(const Brief&) = delete;
    Brief& operator=(const Brief&) = delete;
};

// Sends the byte and, unless `fd` is negative, the descriptor with it.
inline bool sende(int sock, int fd) {
    Brief b;
    if (fd < 0) {
        b.kopf.msg_control = nullptr;
        b.kopf.msg_controllen = 0;
    } else {
        cmsghdr* anhang = CMSG_FIRSTHDR(&b.kopf);
        anhang->cmsg_level = SOL_SOCKET;
        anhang->cmsg_type = SCM_RIGHTS;
        anhang->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(anhang), &fd, sizeof fd);
    }
    return ::sendmsg(sock, &b.kopf, MSG_NOSIGNAL) == 1;
}

// The descriptor that came with the next message (close-on-exec), or -1.
inline int empfange(int sock) {
    Brief b;
    if (::recvmsg(sock, &b.kopf, MSG_CMSG_CLOEXEC) <= 0) return -1;
    const cmsghdr* anhang = CMSG_FIRSTHDR(&b.kopf);
    if (!anhang || anhang->cmsg_level != SOL_SOCKET || anhang->cmsg_type != SCM_RIGHTS) return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(anhang), sizeof fd);
    return fd;
}

} // namespace Deskriptorpost
