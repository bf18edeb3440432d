// What a signed file says about its newest signature: its byte ranges, the
// SHA-1 of those ranges, and the DER message in its /Contents.
#pragma once

#include <openssl/evp.h>

#include <cstdio>
#include <string>

namespace signcheck {

struct ByteRange {
    unsigned long start = 0, end = 0, tail = 0;
};

// The /ByteRange of the newest signature dictionary.
inline ByteRange NewestByteRange(const std::string& bytes) {
    ByteRange range;
    std::size_t at = bytes.rfind("/ByteRange [");
    if (at == std::string::npos)
        return range;
    unsigned long zero = 1;
    if (std::sscanf(bytes.c_str() + at, "/ByteRange [%lu %lu %lu %lu]", &zero, &range.start,
                    &range.end, &range.tail) != 4 ||
        zero != 0)
        return ByteRange{};
    return range;
}

inline std::string Sha1OfRanges(const std::string& bytes, const ByteRange& r) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    EVP_DigestUpdate(ctx, bytes.data(), r.start);
    EVP_DigestUpdate(ctx, bytes.data() + r.end, r.tail);
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(digest), length);
}

// The DER message in /Contents: the hexadecimal digits decoded, cut to the
// length its outer header states (the placeholder's zeros follow it).
inline std::string SignatureDer(const std::string& bytes, const ByteRange& r) {
    std::string hex = bytes.substr(r.start + 1, r.end - r.start - 2);
    std::string der;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        der += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    if (der.size() < 4 || static_cast<unsigned char>(der[0]) != 0x30)
        return {};
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(der[i]); };
    std::size_t length = 0, header = 2;
    if (b(1) < 0x80) {
        length = b(1);
    } else {
        header = 2 + (b(1) & 0x7F);
        for (std::size_t i = 2; i < header; ++i)
            length = (length << 8) | b(i);
    }
    return der.substr(0, header + length);
}

// How often `what` occurs in `text`.
inline std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace signcheck
