/*
 * Converts property lists into Qt values. `plist` runs a tool and passes its raw output to
 * `plistLesen`, which parses it into a libplist tree, and `wandle` copies that tree recursively
 * into variants. Nothing in the result refers to the tree, so it can be freed on return.
 */
#include "core/core.h"

#include <QDateTime>
#include <QTimeZone>
#include <cstdlib>
#include <memory>
#include <plist/plist.h>

namespace {

QString textVon(plist_t knoten) {
    char* roh = nullptr;
    plist_get_string_val(knoten, &roh);
    const QString text = QString::fromUtf8(roh);
    std::free(roh);
    return text;
}

QVariant wandle(plist_t knoten) {
    switch (plist_get_node_type(knoten)) {
    case PLIST_BOOLEAN: {
        uint8_t wert = 0;
        plist_get_bool_val(knoten, &wert);
        return bool(wert);
    }
    case PLIST_UINT: {
        // Negative integers arrive as their two's complement.
        uint64_t wert = 0;
        plist_get_uint_val(knoten, &wert);
        // The cast turns 2^64 - 1 back into -1 and fixes the variant's type as qint64, which
        // matters because `Kern::feld` compares types exactly.
        return qint64(wert);
    }
    case PLIST_REAL: {
        double wert = 0;
        plist_get_real_val(knoten, &wert);
        return wert;
    }
    case PLIST_STRING:
        return textVon(knoten);
    case PLIST_DATA: {
        char* roh = nullptr;
        uint64_t laenge = 0;
        plist_get_data_val(knoten, &roh, &laenge);
        // Copies the bytes, so libplist's buffer can be freed right after.
        QByteArray daten(roh, qsizetype(laenge));
        std::free(roh);
        return daten;
    }
    case PLIST_DATE: {
        // Seconds since 2001-01-01, the property-list epoch.
        int32_t sek = 0, usek = 0;
        plist_get_date_val(knoten, &sek, &usek);
        const QDateTime epoche(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
        // For example, `sek` 86400 and `usek` 500000 give 86400500 ms, which is 2001-01-02
        // 00:00:00.5 UTC.
        return epoche.addMSecs(qint64(sek) * 1000 + usek / 1000);
    }
    case PLIST_ARRAY: {
        QVariantList liste;
        const uint32_t n = plist_array_get_size(knoten);
        for (uint32_t i = 0; i < n; ++i)
            liste.append(wandle(plist_array_get_item(knoten, i)));
        return liste;
    }
    case PLIST_DICT: {
        QVariantMap karte;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(knoten, &iter);
        for (;;) {
            char* schluessel = nullptr;
            plist_t wert = nullptr;
            plist_dict_next_item(knoten, iter, &schluessel, &wert);
            // A null value marks the end of the dictionary. Values are borrowed from the tree and
            // must not be freed here, unlike the key.
            if (!wert) {
                std::free(schluessel);
                break;
            }
            karte.insert(QString::fromUtf8(schluessel), wandle(wert));
            std::free(schluessel);
        }
        std::free(iter);
        return karte;
    }
    default:
        // Other node types become an invalid variant; in a dictionary their key stays present.
        return {};
    }
}

} // namespace

std::optional<QVariantMap> Kern::plistLesen(const QByteArray& daten) {
    // The parser takes a 32-bit length, so a larger size would be cut by the cast below.
    if (daten.isEmpty() || daten.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    plist_t wurzel = nullptr;
    plist_from_memory(daten.constData(), uint32_t(daten.size()), &wurzel);
    if (!wurzel) return std::nullopt;
    // Owns the whole tree and frees it on every path from here, including a root that is no
    // dictionary.
    std::unique_ptr<void, void (*)(plist_t)> halter(wurzel, plist_free);
    if (plist_get_node_type(wurzel) != PLIST_DICT) return std::nullopt;
    return wandle(wurzel).toMap();
}

std::optional<QVariantMap> Kern::plist(const QString& programm, const QStringList& argumente) {
    try {
        // Parsed from the raw bytes: a binary property list does not survive text decoding.
        const RohErgebnis lauf = prozessRoh(programm, argumente, 30);
        if (lauf.code != 0) return std::nullopt;
        return plistLesen(lauf.aus);
    } catch (...) {
        // A tool that cannot start or exceeds the 30 s ends up here and looks the same to callers
        // as unreadable output.
        return std::nullopt;
    }
}
