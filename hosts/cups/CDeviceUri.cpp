/*
 * Parses and builds "vardeo:/PORT" device URIs. Parse splits the URI with httpSeparateURI, which
 * decodes the path, and rejects another scheme or any user or host part. It then takes an optional
 * query and checks the port with PortName::IsValid. Make percent-encodes every byte outside
 * letters, digits and ":-._~".
 */
#include "hosts/cups/CDeviceUri.h"

#include "platform/PortName.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cups/http.h>

namespace {
constexpr std::size_t kPartBytes = 1024;
}

std::optional<CDeviceUri> CDeviceUri::Parse(const std::string& uri) {
    char scheme[32], user[kPartBytes], host[kPartBytes], resource[kPartBytes];
    int port = 0;
    // The path is decoded, the query kept as written.
    if (httpSeparateURI(HTTP_URI_CODING_MOST, uri.c_str(), scheme, sizeof scheme, user, sizeof user,
                        host, sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK ||
        std::strcmp(scheme, kScheme) != 0 || *user || *host || resource[0] != '/')
        return std::nullopt;
    // Dropping the leading slash turns "/Vardeo1:" into the port "Vardeo1:".
    std::string path = resource + 1;
    bool remote = false;
    if (auto query = path.find('?'); query != std::string::npos) {
        std::string options = path.substr(query + 1);
        path.erase(query);
        // The query must be exactly one of the two settings: "?remote=yes&x=1" or a bare "?"
        // (empty options) is refused.
        if (options == "remote=yes")
            remote = true;
        else if (options != "remote=no")
            return std::nullopt;
    }
    if (!PortName::IsValid(path))
        return std::nullopt;
    return CDeviceUri(path, remote);
}

std::string CDeviceUri::Make(const std::string& port) {
    std::string uri = std::string(kScheme) + ":/";
    for (unsigned char c : port) {
        // For example "Vardeo1:" gives "vardeo:/Vardeo1:", and "My Port" gives
        // "vardeo:/My%20Port", the space (0x20) being escaped.
        if (std::isalnum(c) || std::strchr(":-._~", c)) {
            uri.push_back(static_cast<char>(c));
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri;
}
