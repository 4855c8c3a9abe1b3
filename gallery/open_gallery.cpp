// Which backend serves a location. Kept apart from the rest of the gallery
// library so that code linking only its records and search (the server
// extension) pulls in neither client library.
#include "gallery/backends.h"

#include <algorithm>

namespace zpg {

bool isServerLocation(const std::string& location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

// postgresql://user:secret@host/db?password=secret: both secrets masked.
std::string maskedLocation(const std::string& location) {
    if (!isServerLocation(location)) return location;
    std::string s = location;
    const std::size_t start = s.find("://") + 3;
    const std::size_t end = std::min(s.find_first_of("/?", start), s.size());
    const std::size_t at = s.rfind('@', end);
    if (at != std::string::npos && at >= start) {
        const std::size_t colon = s.find(':', start);
        if (colon < at) s.replace(colon + 1, at - colon - 1, "***");
    }
    for (std::size_t q = s.find('?'); q != std::string::npos; q = s.find('&', q + 1)) {
        if (s.compare(q + 1, 9, "password=") != 0) continue;
        const std::size_t value = q + 10;
        s.replace(value, std::min(s.find('&', value), s.size()) - value, "***");
    }
    return s;
}

std::unique_ptr<Store> openGallery(const std::string& location, Access access) {
    return isServerLocation(location) ? openPostgresGallery(location, access) : openSqliteGallery(location, access);
}

}  // namespace zpg
