/*
 * Converts a key's values to and from the text kept in its values file. Parse accepts two forms:
 * an older tab-separated one, chosen when the first line is kOldHeader, and the line form NAME =
 * TYPE VALUE, read token by token by LineReader and ParseLine. Format always writes the line form
 * after a comment header. Lines that do not parse are skipped rather than failing the whole file.
 * In the line form, a later line replaces an earlier one with the same name, compared without
 * letter case.
 */
#include "platform/RegistryText.h"

#include "platform/Registry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// A file is read in the older form only when its first complete line is exactly this.
constexpr const char* kOldHeader = "VARDEO-REGISTRY 1";
// Both lines begin with '#', so Parse skips them as comments.
constexpr const char* kHeader = "# Vardeo registry values: one a line, NAME = TYPE VALUE\n"
                                "# TYPE: string \"text\", expand \"text\", dword NUMBER, "
                                "binary HEX BYTES, hex(N) HEX BYTES\n";

const char kHexDigits[] = "0123456789abcdef";

// Returns -1 for any byte that is not a hex digit; callers test for a negative result.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Names made only of these characters are written bare. Any other name, including the empty one,
// is quoted.
bool IsBareNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == ':' || c == '-';
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

// With keepUnterminated false, text after the last newline is dropped: "a\nb" gives only "a",
// while with it true it gives "a" and "b". Empty text gives no lines.
std::vector<std::string> Lines(const std::string& text, bool keepUnterminated) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            if (keepUnterminated)
                lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

// ---- the older form --------------------------------------------------------

bool UnescapeOld(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (i + 3 < text.size() && text[i + 1] == 'x' && HexDigit(text[i + 2]) >= 0 &&
                   HexDigit(text[i + 3]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

std::vector<RegistryText::Value> ParseOld(const std::vector<std::string>& lines) {
    std::vector<RegistryText::Value> values;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::size_t t1 = line.find('\t');
        std::size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string::npos)
            continue;
        RegistryText::Value v;
        v.type = static_cast<DWORD>(std::strtoul(line.substr(0, t1).c_str(), nullptr, 10));
        if (!UnescapeOld(line.substr(t1 + 1, t2 - t1 - 1), v.name) ||
            !UnescapeOld(line.substr(t2 + 1), v.data))
            continue;
        values.push_back(std::move(v));
    }
    return values;
}

// ---- the text form ---------------------------------------------------------

std::string Quote(const std::string& raw) {
    // The escapes mirror LineReader::Quoted. Backslash, quote, tab, newline and return are written
    // by letter; other control bytes and 0x7F as \x with two lowercase digits, so byte 0x1B
    // becomes \x1b. Bytes from 0x80 up pass unchanged.
    std::string out = "\"";
    for (unsigned char c : raw) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\x";
                out += kHexDigits[c >> 4];
                out += kHexDigits[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string Name(const std::string& name) {
    bool bare = !name.empty() && std::all_of(name.begin(), name.end(), IsBareNameChar);
    return bare ? name : Quote(name);
}

// Writes two lowercase digits per byte with a space between: bytes 0x61 0x62 give "61 62".
std::string HexBytes(const std::string& data) {
    std::string out;
    for (unsigned char c : data) {
        if (!out.empty())
            out += ' ';
        out += kHexDigits[c >> 4];
        out += kHexDigits[c & 15];
    }
    return out;
}

// Reads one line of the text form, left to right.
class LineReader {
public:
    // Keeps a reference to the line, which must outlive the reader. m_pos only moves forward, and
    // every token reader skips blanks (space and tab) before it looks.
    explicit LineReader(const std::string& line) : m_line(line) {}

    void SkipSpace() {
        while (m_pos < m_line.size() && IsSpace(m_line[m_pos]))
            ++m_pos;
    }
    // True only when nothing but blanks is left; it also consumes those blanks.
    bool AtEnd() {
        SkipSpace();
        return m_pos == m_line.size();
    }
    bool Take(char c) {
        SkipSpace();
        if (m_pos < m_line.size() && m_line[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    // A failure leaves m_pos somewhere inside the string. ParseLine then drops the whole line, so
    // no caller resumes after a failed read.
    bool Quoted(std::string& out) {
        if (!Take('"'))
            return false;
        out.clear();
        while (m_pos < m_line.size()) {
            char c = m_line[m_pos++];
            if (c == '"')
                return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_pos >= m_line.size())
                return false;
            char e = m_line[m_pos++];
            switch (e) {
            case '\\':
            case '"':
                out += e;
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 'x':
                // Needs two more bytes, both hex digits, so m_pos + 1 must still be inside the
                // line.
                if (m_pos + 1 >= m_line.size() || HexDigit(m_line[m_pos]) < 0 ||
                    HexDigit(m_line[m_pos + 1]) < 0)
                    return false;
                out +=
                    static_cast<char>(HexDigit(m_line[m_pos]) * 16 + HexDigit(m_line[m_pos + 1]));
                m_pos += 2;
                break;
            default:
                return false;
            }
        }
        return false; // no closing quote
    }
    // Takes the longest run of allowed characters; an empty run counts as failure.
    bool Word(std::string& out, bool (*allowed)(char)) {
        SkipSpace();
        std::size_t start = m_pos;
        while (m_pos < m_line.size() && allowed(m_line[m_pos]))
            ++m_pos;
        out = m_line.substr(start, m_pos - start);
        return !out.empty();
    }
    bool Name(std::string& out) {
        SkipSpace();
        if (m_pos < m_line.size() && m_line[m_pos] == '"')
            return Quoted(out);
        return Word(out, IsBareNameChar);
    }
    // Hex bytes to the end of the line, pairs of digits, blanks and commas between.
    bool Bytes(std::string& out) {
        // Pairs of digits need no separator, so "0a0b", "0a 0b" and "0a,0b" all give the same two
        // bytes. A lone digit or any other character fails.
        out.clear();
        while (!AtEnd()) {
            if (m_line[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_pos + 1 >= m_line.size() || HexDigit(m_line[m_pos]) < 0 ||
                HexDigit(m_line[m_pos + 1]) < 0)
                return false;
            out += static_cast<char>(HexDigit(m_line[m_pos]) * 16 + HexDigit(m_line[m_pos + 1]));
            m_pos += 2;
        }
        return true;
    }

private:
    const std::string& m_line;
    std::size_t m_pos = 0;
};

// Parentheses let "hex(7)" read as one word. The same set reads the dword number, so "0x1F" is one
// word too.
bool IsTypeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '(' ||
           c == ')';
}

// Accepts decimal, or hex after 0x or 0X, with no sign. At most ten digits keeps the running value
// well inside unsigned long long, and anything above 0xFFFFFFFF is refused: "0x10" gives 16,
// "4294967296" fails. "0x" alone is not taken as a prefix and fails on the x.
bool ParseNumber(const std::string& word, DWORD& value) {
    std::string digits = word;
    int base = 10;
    if (digits.size() > 2 && (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0)) {
        digits = digits.substr(2);
        base = 16;
    }
    if (digits.empty() || digits.size() > 10)
        return false;
    unsigned long long v = 0;
    for (char c : digits) {
        int d = HexDigit(c);
        if (d < 0 || d >= base)
            return false;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    if (v > 0xFFFFFFFFull)
        return false;
    value = static_cast<DWORD>(v);
    return true;
}

// On failure, v may already hold a name or type; Parse discards it.
bool ParseLine(const std::string& line, RegistryText::Value& v) {
    LineReader in(line);
    std::string type;
    if (!in.Name(v.name) || !in.Take('=') || !in.Word(type, IsTypeChar))
        return false;
    // Type words are read without case, so "DWORD" and "Dword" both work.
    for (char& c : type)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (type == "string" || type == "expand") {
        v.type = type == "string" ? REG_SZ : REG_EXPAND_SZ;
        return in.Quoted(v.data) && in.AtEnd();
    }
    if (type == "dword") {
        std::string word;
        DWORD number = 0;
        if (!in.Word(word, IsTypeChar) || !ParseNumber(word, number) || !in.AtEnd())
            return false;
        v.type = REG_DWORD;
        // Stored as the four bytes of the number in memory order, which Format copies back with
        // memcpy.
        v.data.assign(reinterpret_cast<const char*>(&number), sizeof number);
        return true;
    }
    // Both words give REG_BINARY. The bytes may be empty, as Format writes for an empty value.
    if (type == "binary" || type == "hex") {
        v.type = REG_BINARY;
        return in.Bytes(v.data);
    }
    // Takes any type number with raw bytes: "hex(4)" gives REG_DWORD whatever the byte count, and
    // "hex()" fails in ParseNumber.
    if (type.rfind("hex(", 0) == 0 && type.back() == ')') {
        return ParseNumber(type.substr(4, type.size() - 5), v.type) && in.Bytes(v.data);
    }
    return false;
}

} // namespace

std::vector<RegistryText::Value> RegistryText::Parse(const std::string& text) {
    std::string body = text;
    if (body.rfind("\xEF\xBB\xBF", 0) == 0) // a byte order mark an editor may add
        body.erase(0, 3);
    // Only complete lines are considered here, so a file holding just the header without its
    // newline is read in the line form.
    std::vector<std::string> oldLines = Lines(body, false);
    if (!oldLines.empty() && oldLines.front() == kOldHeader)
        return ParseOld(oldLines);

    std::vector<Value> values;
    for (std::string line : Lines(body, true)) {
        // Drops the return of a CRLF line end, so files saved with them still parse.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        Value v;
        if (!ParseLine(line, v))
            continue;
        // The earlier value is removed and the new one appended, so the last line wins and the
        // value moves to that line's place in the list.
        values.erase(std::remove_if(values.begin(), values.end(),
                                    [&](const Value& old) {
                                        return old.name.size() == v.name.size() &&
                                               ::strncasecmp(old.name.c_str(), v.name.c_str(),
                                                             v.name.size()) == 0;
                                    }),
                     values.end());
        values.push_back(std::move(v));
    }
    return values;
}

std::string RegistryText::Format(const std::vector<Value>& values) {
    std::string text = kHeader;
    for (const Value& v : values) {
        text += Name(v.name) + " = ";
        switch (v.type) {
        case REG_SZ:
            text += "string " + Quote(v.data);
            break;
        case REG_EXPAND_SZ:
            text += "expand " + Quote(v.data);
            break;
        // A REG_DWORD of any other length falls through and is written as hex(4) with its bytes,
        // which reads back as the same type and data.
        case REG_DWORD:
            if (v.data.size() == sizeof(DWORD)) {
                DWORD number = 0;
                std::memcpy(&number, v.data.data(), sizeof number);
                text += "dword " + std::to_string(number);
                break;
            }
            [[fallthrough]];
        default:
            text += (v.type == REG_BINARY ? std::string("binary")
                                          : "hex(" + std::to_string(v.type) + ")");
            // Empty data writes the type alone, as in "x = binary", which Bytes reads back as no
            // bytes.
            if (!v.data.empty())
                text += " " + HexBytes(v.data);
        }
        text += "\n";
    }
    return text;
}
