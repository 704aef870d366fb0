#include "platform/linux/plistausgabe.h"

#include <cstdio>
#include <plist/plist.h>

namespace Ersatz {

namespace {

plist_t knoten(const QVariant& wert) {
    switch (wert.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(wert.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return plist_new_uint(uint64_t(wert.toLongLong()));
    case QMetaType::QVariantList: {
        plist_t liste = plist_new_array();
        for (const QVariant& teil : wert.toList())
            plist_array_append_item(liste, knoten(teil));
        return liste;
    }
    case QMetaType::QVariantMap: {
        plist_t karte = plist_new_dict();
        const QVariantMap m = wert.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            plist_dict_set_item(karte, it.key().toUtf8().constData(), knoten(it.value()));
        return karte;
    }
    default:
        return plist_new_string(wert.toString().toUtf8().constData());
    }
}

} // namespace

void druckePlist(const QVariantMap& wurzel) {
    plist_t p = knoten(wurzel);
    char* xml = nullptr;
    uint32_t laenge = 0;
    plist_to_xml(p, &xml, &laenge);
    std::fwrite(xml, 1, laenge, stdout);
    std::fflush(stdout);
    plist_to_xml_free(xml);
    plist_free(p);
}

} // namespace Ersatz
