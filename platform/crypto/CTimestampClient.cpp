/*
 * Asks an RFC 3161 timestamp server over HTTP or HTTPS for a token on a digest of the caller's
 * bytes, checks the reply, and returns the token as DER. Stamp first checks the URL, then builds a
 * request with a random nonce that asks for the server's certificate. It posts the request through
 * curl under a timeout and a reply-size cap. It then parses the reply, requires a granted status,
 * matches version, imprint and nonce against the request, and checks the token's signature with
 * the certificate the token carries. Every failure returns false with a sentence in `why`.
 */
#include "platform/crypto/CTimestampClient.h"

#include "platform/crypto/CryptoErrorText.h"
#include "platform/crypto/OwnedPtr.h"

#include <curl/curl.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <strings.h>

using vardeo::crypto::OpenSslReason;

namespace {

using vardeo::crypto::OwnedPtr;
using TsReqPtr = OwnedPtr<TS_REQ, TS_REQ_free>;
using TsRespPtr = OwnedPtr<TS_RESP, TS_RESP_free>;
using VerifyCtxPtr = OwnedPtr<TS_VERIFY_CTX, TS_VERIFY_CTX_free>;
using CurlPtr = OwnedPtr<CURL, curl_easy_cleanup>;
using CurlUrlPtr = OwnedPtr<CURLU, curl_url_cleanup>;

void FreeHeaders(curl_slist* list) {
    curl_slist_free_all(list);
}
using HeadersPtr = OwnedPtr<curl_slist, FreeHeaders>;

// The request: the digest of the data, a nonce, and the server's certificate wanted.
TsReqPtr MakeRequest(const EVP_MD* md, const unsigned char* data, std::size_t length) {
    // The buffer holds any digest, for example 64 bytes for SHA-512.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    if (EVP_Digest(data, length, digest, &digestLen, md, nullptr) != 1)
        return nullptr;
    TsReqPtr req(TS_REQ_new());
    TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
    X509_ALGOR* algorithm = X509_ALGOR_new();
    unsigned char nonceBytes[8];
    // Each step runs only while every earlier one succeeded; once `ok` is false the remaining
    // steps are skipped and null is returned.
    bool ok = req && imprint && algorithm && RAND_bytes(nonceBytes, sizeof nonceBytes) == 1;
    ok = ok &&
         X509_ALGOR_set0(algorithm, OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr) == 1;
    // The setters store copies, which is why `algorithm`, `imprint` and `nonce` are freed below
    // whatever the outcome.
    ok = ok && TS_MSG_IMPRINT_set_algo(imprint, algorithm) == 1 &&
         TS_MSG_IMPRINT_set_msg(imprint, digest, static_cast<int>(digestLen)) == 1;
    ok = ok && TS_REQ_set_version(req.get(), 1) == 1 &&
         TS_REQ_set_msg_imprint(req.get(), imprint) == 1 && TS_REQ_set_cert_req(req.get(), 1) == 1;
    if (ok) {
        // Clearing the top bit keeps the eight big-endian bytes a positive INTEGER. The reply must
        // echo this nonce.
        nonceBytes[0] &= 0x7F; // a positive number
        BIGNUM* bn = BN_bin2bn(nonceBytes, sizeof nonceBytes, nullptr);
        ASN1_INTEGER* nonce = bn ? BN_to_ASN1_INTEGER(bn, nullptr) : nullptr;
        ok = nonce && TS_REQ_set_nonce(req.get(), nonce) == 1;
        ASN1_INTEGER_free(nonce);
        BN_free(bn);
    }
    X509_ALGOR_free(algorithm);
    TS_MSG_IMPRINT_free(imprint);
    return ok ? std::move(req) : nullptr;
}

struct Reply {
    std::string bytes;
    bool tooLarge = false;
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* reply = static_cast<Reply*>(user);
    const std::size_t n = size * count;
    // The check is written as room left rather than size plus n, so it cannot overflow. Only
    // chunks that fit are appended, so bytes.size() never passes the cap.
    if (n > CTimestampClient::kMaxReplyBytes - reply->bytes.size()) {
        reply->tooLarge = true;
        // curl then fails with a write error, which Stamp reports through tooLarge before it reads
        // the curl code.
        return 0; // ends the transfer
    }
    reply->bytes.append(data, n);
    return n;
}

// "granted" (0) and "grantedWithMods" (1) come with a token; the rest do not.
std::string StatusProblem(TS_RESP* resp) {
    TS_STATUS_INFO* info = TS_RESP_get_status_info(resp);
    const ASN1_INTEGER* status = info ? TS_STATUS_INFO_get0_status(info) : nullptr;
    // A missing status info or status becomes -1, so it is reported as a problem rather than as
    // granted.
    const long value = status ? ASN1_INTEGER_get(status) : -1;
    if (value == 0 || value == 1)
        return {};
    static const char* const kNames[] = {
        "granted", "granted with modifications", "rejection",
        "waiting", "revocation warning",         "revocation notification"};
    std::string text = "status " + std::to_string(value);
    // Only values 0 to 5 have names: 2 gives "status 2 (rejection)", while 7 gives just "status
    // 7".
    if (value >= 0 && value < 6)
        text += std::string(" (") + kNames[value] + ")";
    const STACK_OF(ASN1_UTF8STRING)* texts = info ? TS_STATUS_INFO_get0_text(info) : nullptr;
    // At most four of the server's text lines are appended, each after ": ".
    for (int i = 0; texts && i < sk_ASN1_UTF8STRING_num(texts) && i < 4; ++i) {
        const ASN1_UTF8STRING* line = sk_ASN1_UTF8STRING_value(texts, i);
        text += ": " + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(line)),
                                   static_cast<std::size_t>(ASN1_STRING_length(line)));
    }
    return text;
}

void InitCurlOnce() {
    static std::once_flag once;
    // curl_global_init must come before other curl use and is not thread-safe, so it runs once per
    // process.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

long CTimestampClient::TimeoutSeconds() {
    const char* text = std::getenv("VARDEO_TSA_TIMEOUT");
    if (!text || !*text)
        return kDefaultTimeoutSeconds;
    char* end = nullptr;
    long seconds = std::strtol(text, &end, 10);
    // Only a whole decimal number from 1 to kMaxTimeoutSeconds with nothing after it is accepted.
    // "30s", "0" or an out-of-range value give the default.
    if (*end != '\0' || seconds < 1 || seconds > kMaxTimeoutSeconds)
        return kDefaultTimeoutSeconds;
    return seconds;
}

bool CTimestampClient::IsUsableUrl(const std::string& url, std::string& why) {
    InitCurlOnce();
    CurlUrlPtr parsed(curl_url());
    // curl's own parser is used, so what passes here is what curl will later request.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        why = "is not a URL";
        return false;
    }
    char* scheme = nullptr;
    char* host = nullptr;
    // The scheme is compared without regard to case, so "HTTPS" passes. Any other scheme is
    // refused before any network use.
    bool ok = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              (strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0);
    if (!ok)
        why = "is not an http: or https: URL";
    else if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !*host) {
        why = "names no host";
        ok = false;
    }
    // curl_free ignores null, so both strings are freed whichever branch ran.
    curl_free(scheme);
    curl_free(host);
    return ok;
}

bool CTimestampClient::Stamp(const std::string& url, const EVP_MD* md, const unsigned char* data,
                             std::size_t length, std::vector<unsigned char>& token,
                             std::string& why) {
    try {
        const std::string server = "the timestamp server " + url;
        if (!IsUsableUrl(url, why)) {
            why = server + " " + why;
            return false;
        }
        // A null md makes no request, and that is reported below with the OpenSSL reason.
        TsReqPtr req = md ? MakeRequest(md, data, length) : nullptr;
        unsigned char* query = nullptr;
        const int queryLen = req ? i2d_TS_REQ(req.get(), &query) : -1;
        // i2d allocates the DER when given a null pointer. It must stay alive through
        // curl_easy_perform, because CURLOPT_POSTFIELDS does not copy it.
        std::unique_ptr<unsigned char, void (*)(unsigned char*)> queryOwner(
            query, [](unsigned char* p) { OPENSSL_free(p); });
        if (queryLen <= 0) {
            why = "the timestamp request cannot be made: " + OpenSslReason();
            return false;
        }

        CurlPtr curl(curl_easy_init());
        curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/timestamp-query");
        HeadersPtr headers(list);
        // Ownership moves to the new list head only when the second append succeeds. If it fails,
        // `headers` still frees the first node and `list` is null.
        if (list && (list = curl_slist_append(list, "Accept: application/timestamp-reply")))
            headers.release(), headers.reset(list);
        if (!curl || !list) {
            why = "the timestamp request cannot be made: out of memory";
            return false;
        }
        Reply reply;
        const long timeout = TimeoutSeconds();
        char error[CURL_ERROR_SIZE] = "";
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        // Only http and https are allowed and redirects are not followed, so a redirect arrives as
        // a non-200 status. NOSIGNAL keeps curl's timeouts from using signals in a threaded
        // process.
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        // The connect timeout never exceeds the total: with a total of 5 seconds it is 5, even if
        // kConnectTimeoutSeconds is larger.
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, std::min(kConnectTimeoutSeconds, timeout));
        curl_easy_setopt(c, CURLOPT_TIMEOUT, timeout);
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, query);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(queryLen));
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE, static_cast<long>(kMaxReplyBytes));
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
        const CURLcode result = curl_easy_perform(c);
        // Size is checked first, because an abort from Collect shows up as a write error rather
        // than as CURLE_FILESIZE_EXCEEDED.
        if (reply.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
            why = server + " sent a reply larger than " + std::to_string(kMaxReplyBytes) + " bytes";
            return false;
        }
        if (result == CURLE_OPERATION_TIMEDOUT) {
            why = server + " did not answer within " + std::to_string(timeout) + " seconds";
            return false;
        }
        if (result != CURLE_OK) {
            why = server + " could not be asked: " +
                  (*error ? std::string(error) : std::string(curl_easy_strerror(result)));
            return false;
        }
        long httpStatus = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &httpStatus);
        // Any status other than 200 is a failure, and the body is not examined.
        if (httpStatus != 200) {
            why = server + " answered with HTTP status " + std::to_string(httpStatus);
            return false;
        }

        const unsigned char* p = reinterpret_cast<const unsigned char*>(reply.bytes.data());
        TsRespPtr resp(d2i_TS_RESP(nullptr, &p, static_cast<long>(reply.bytes.size())));
        if (!resp) {
            // The parse error is dropped from OpenSSL's queue because the message in `why` does
            // not use it.
            ERR_clear_error();
            why = server + " sent no timestamp reply";
            return false;
        }
        std::string status = StatusProblem(resp.get());
        if (!status.empty()) {
            why = server + " refused the timestamp: " + status;
            return false;
        }
        PKCS7* stamp = TS_RESP_get_token(resp.get());
        // The token must be what was asked for (imprint, nonce, version)...
        VerifyCtxPtr verify(TS_REQ_to_TS_VERIFY_CTX(req.get(), nullptr));
        if (!verify || !stamp) {
            why = server + " sent a reply without a token";
            return false;
        }
        TS_VERIFY_CTX_set_flags(verify.get(), TS_VFY_VERSION | TS_VFY_IMPRINT | TS_VFY_NONCE);
        if (TS_RESP_verify_response(verify.get(), resp.get()) != 1) {
            why = server + " sent a timestamp that does not match the request: " + OpenSslReason();
            return false;
        }
        // ...and signed by the certificate it carries. Whether that
        // certificate is one to trust is for the reader of the signature.
        if (PKCS7_verify(stamp, nullptr, nullptr, nullptr, nullptr, PKCS7_NOVERIFY) != 1) {
            why = server + " sent a timestamp whose signature is not valid: " + OpenSslReason();
            return false;
        }
        unsigned char* der = nullptr;
        // The token is re-encoded from the parsed reply; `resp` owns it and frees it on return.
        const int derLen = i2d_PKCS7(stamp, &der);
        if (derLen <= 0) {
            why = server + " sent a token that cannot be encoded";
            ERR_clear_error();
            return false;
        }
        token.assign(der, der + derLen);
        OPENSSL_free(der);
        return true;
    } catch (const std::bad_alloc&) {
        why = "the timestamp request cannot be made: out of memory";
        return false;
    }
}
