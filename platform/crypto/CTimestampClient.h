// Asks an RFC 3161 timestamp server for a token over some bytes (a
// signature's value): one HTTP POST of an application/timestamp-query
// through libcurl, the request carrying a random 64-bit nonce and asking for
// the server's certificate.
//
// Only http: and https: URLs are used, and redirects are not followed. The
// server has kConnectTimeoutSeconds to accept the connection and
// TimeoutSeconds() for the whole exchange; a reply larger than
// kMaxReplyBytes is cut off and refused. The reply must be HTTP 200 with a
// TimeStampResp whose status is granted (or granted with modifications),
// whose token is signed by the certificate it names and whose imprint and
// nonce are those of the request.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct evp_md_st;

class CTimestampClient {
public:
    static constexpr long kConnectTimeoutSeconds = 10;
    static constexpr long kDefaultTimeoutSeconds = 30;
    static constexpr long kMaxTimeoutSeconds = 600;
    static constexpr std::size_t kMaxReplyBytes = 256 * 1024;

    // The seconds the whole exchange may take: $VARDEO_TSA_TIMEOUT when it
    // holds 1 to kMaxTimeoutSeconds, else kDefaultTimeoutSeconds.
    static long TimeoutSeconds();

    // True when `url` is one this client would ask (http: or https: with a
    // host); else false with the reason in `why`.
    static bool IsUsableUrl(const std::string& url, std::string& why);

    // The token (a CMS SignedData ContentInfo, DER) for the digest with `md`
    // of `data`; false with the reason in words in `why`, which names the
    // server. Never throws.
    static bool Stamp(const std::string& url, const evp_md_st* md, const unsigned char* data,
                      std::size_t length, std::vector<unsigned char>& token, std::string& why);
};
