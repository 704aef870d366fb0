#pragma once

#include <QByteArray>
#include <QHash>

// The first line of an HTTP/1.1 answer, with the reason phrase that clients
// show, for the test servers.
inline QByteArray statuszeile(int status) {
    static const QHash<int, QByteArray> gruende{
        {200, "OK"},
        {201, "Created"},
        {204, "No Content"},
        {206, "Partial Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {410, "Gone"},
        {411, "Length Required"},
        {416, "Range Not Satisfiable"},
        {500, "Internal Server Error"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
    };
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' +
           gruende.value(status, QByteArrayLiteral("Status")) + "\r\n";
}
