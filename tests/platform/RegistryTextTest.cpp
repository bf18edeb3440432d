// The text form of a key's values: readable, editable, read back byte for byte.
#include "platform/RegistryText.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Value = RegistryText::Value;

// Packs a DWORD in host byte order into a 4-byte string, the shape of a REG_DWORD value's data.
std::string Dword(DWORD n) {
    return std::string(reinterpret_cast<const char*>(&n), sizeof n);
}

TEST(RegistryText, EveryValueReadsBackByteForByte) {
    // Covers quotes, backslashes, control bytes, non-ASCII and invalid UTF-8 inside a string; the
    // largest DWORD; empty binary data; a type with no keyword of its own, printed as hex(7); the
    // empty default value name; and a name holding '=', '#' and quotes, which must be quoted to
    // read back.
    const std::vector<Value> values = {
        {"CertificateName", REG_SZ, "Vardeo Demo Signer"},
        {"SendEmail", REG_DWORD, Dword(1)},
        {"SaveDir", REG_SZ, "/home/u/Signed \"PDFs\"\\x\ty\r\n\x01 Grüße \x7f\xff"},
        {"Path", REG_EXPAND_SZ, "%HOME%/x"},
        {"Largest", REG_DWORD, Dword(0xFFFFFFFFu)},
        {"Blob", REG_BINARY, std::string("\x00\x01\xfe\xff", 4)},
        {"Empty", REG_BINARY, ""},
        {"Odd type", 7, std::string("a\0b\0", 4)},
        {"", REG_SZ, "the key's default value"},
        {"a = b # \"c\"", REG_SZ, ""},
    };
    const std::string text = RegistryText::Format(values);
    // Parsing the formatted text must give the same list in the same order.
    EXPECT_EQ(RegistryText::Parse(text), values) << text;
    // What a person reads.
    EXPECT_NE(text.find("\nCertificateName = string \"Vardeo Demo Signer\"\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\nSendEmail = dword 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nBlob = binary 00 01 fe ff\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\"Odd type\" = hex(7) 61 00 62 00\n"), std::string::npos) << text;
}

TEST(RegistryText, ReadsTheOlderForm) {
    // The older form is a header line followed by lines of type number, tab, name, tab and escaped
    // data.
    const std::string old = "VARDEO-REGISTRY 1\n"
                            "4\tSendEmail\t\\x01\\x00\\x00\\x00\n"
                            "1\tSaveDir\t/home/u/a\\\\b\\x09c\n"
                            "not a value line\n"
                            "3\tHalf\t\\x0"; // an unterminated line was never written whole
    // The line without tabs is dropped, and so is the last one, which has no line end.
    const std::vector<Value> expected = {
        {"SendEmail", REG_DWORD, Dword(1)},
        {"SaveDir", REG_SZ, "/home/u/a\\b\tc"},
    };
    EXPECT_EQ(RegistryText::Parse(old), expected);
}

TEST(RegistryText, HonoursWhatAPersonWrites) {
    // A byte-order mark, CRLF line ends, spaces around '=', a keyword in capitals, a hex number,
    // commas between bytes, and comment lines even when indented are all accepted.
    const std::string edited = "\xEF\xBB\xBF# my settings\r\n"
                               "\r\n"
                               "   SendEmail=DWORD 0x1   \r\n"
                               "SaveDir = string \"/srv/out\"\n"
                               "  # CertificateName = string \"Old\"\n"
                               "Bytes = hex 0a,0B, 0c\n"
                               "Broken = string \"no end\n"
                               "Negative = dword -1\n"
                               "TooBig = dword 4294967296\n"
                               "savedir = string \"/srv/later\"\n"
                               "CertificateName = string \"Sales Seal\""; // no line end
    // Lines that fail to parse are skipped: an unclosed quote, a negative DWORD and one past 32
    // bits. The later "savedir" line replaces SaveDir, taking its own case and its own place after
    // Bytes. Unlike the older form, a last line without a line end is still read.
    const std::vector<Value> expected = {
        {"SendEmail", REG_DWORD, Dword(1)},
        {"Bytes", REG_BINARY, "\x0a\x0b\x0c"},
        {"savedir", REG_SZ, "/srv/later"},
        {"CertificateName", REG_SZ, "Sales Seal"},
    };
    EXPECT_EQ(RegistryText::Parse(edited), expected);
}

} // namespace
