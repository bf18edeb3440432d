/*
 * Reads the binary entries of one cross-reference stream into a PdfSection. ReadEntries checks
 * /Size, /W and /Index, and checks that the listed count stays within kMaxEntries and within the
 * data. It then decodes every entry into a local map before touching the section, so a refusal at
 * any entry leaves the section as it was. The merge keeps entries the section already has in use
 * and lets the stream's entries replace free ones. WholeNumber and ArrayText serve the checks and
 * their messages, and Field reads one big-endian field.
 */
#include "pdfsign/CPdfXrefStream.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace {

// A whole number in [0, limit]; FALSE for anything else.
bool WholeNumber(const PdfValue& value, long long limit, long long& out) {
    // Fractions, negatives and non-numbers are all refused. `limit` is inclusive.
    const double* number = value.Number();
    if (!number || *number != std::floor(*number) || *number < 0 ||
        *number > static_cast<double>(limit))
        return false;
    out = static_cast<long long>(*number);
    return true;
}

// Echoes an array for error messages, printing numbers in shortest form and anything else as "?".
// A value that is no array gives "[]".
std::string ArrayText(const PdfValue* value) {
    std::string text = "[";
    if (const PdfArrayPayload* array = value ? value->Array() : nullptr) {
        for (std::size_t i = 0; i < array->size(); ++i) {
            if (i)
                text += ' ';
            const double* number = (*array)[i].Number();
            char digits[64];
            const auto written = number ? std::to_chars(digits, digits + sizeof digits, *number)
                                        : std::to_chars_result{};
            text += number && written.ec == std::errc() ? std::string(digits, written.ptr) : "?";
        }
    }
    return text + "]";
}

// Reads `width` bytes, most significant first. For example, 0x01 0x2C with width 2 gives 300. A
// width of 0 gives 0, and 8 bytes still fit in 64 bits.
unsigned long long Field(const unsigned char* bytes, int width) {
    unsigned long long value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

} // namespace

bool CPdfXrefStream::ReadEntries(const PdfDictionaryPayload& dictionary, std::string_view data,
                                 PdfSection& section, std::string& error) {
    long long size = 0;
    const PdfValue* sizeValue = FindKey(dictionary, "Size");
    // /Size may be one past the largest object number, because it counts objects from 0.
    if (!sizeValue || !WholeNumber(*sizeValue, kMaxObjectNumber + 1LL, size)) {
        error = "its /Size is missing or not a number from 0 to " +
                std::to_string(kMaxObjectNumber + 1LL);
        return false;
    }

    const PdfValue* wValue = FindKey(dictionary, "W");
    const PdfArrayPayload* w = wValue ? wValue->Array() : nullptr;
    int widths[3] = {0, 0, 0};
    bool wGood = w && w->size() == 3;
    for (std::size_t i = 0; wGood && i < 3; ++i) {
        long long width = 0;
        wGood = WholeNumber((*w)[i], kMaxFieldBytes, width);
        widths[i] = static_cast<int>(width);
    }
    // Each width is at most 8, so an entry is at most 24 bytes. A total of 0 would read nothing
    // per entry.
    const int entryBytes = widths[0] + widths[1] + widths[2];
    if (!wGood || entryBytes == 0) {
        error = "/W " + ArrayText(wValue) + " is not three field widths of 0 to " +
                std::to_string(kMaxFieldBytes) + " bytes with at least one byte in all";
        return false;
    }

    // The subsections: (first object, count) pairs.
    std::vector<std::pair<long long, long long>> subsections;
    const PdfValue* indexValue = FindKey(dictionary, "Index");
    if (!indexValue) {
        // Without /Index, the stream lists objects 0 to /Size − 1 in one subsection.
        subsections.emplace_back(0, size);
    } else {
        const PdfArrayPayload* index = indexValue->Array();
        if (!index || index->size() % 2 != 0) {
            error = "/Index " + ArrayText(indexValue) + " is not pairs of numbers";
            return false;
        }
        for (std::size_t i = 0; i < index->size(); i += 2) {
            long long first = 0, count = 0;
            if (!WholeNumber((*index)[i], kMaxObjectNumber, first) ||
                !WholeNumber((*index)[i + 1], kMaxObjectNumber + 1LL, count)) {
                error = "/Index " + ArrayText(indexValue) + " is not pairs of numbers from 0 to " +
                        std::to_string(kMaxObjectNumber);
                return false;
            }
            // For example, /Index [0 3 10 2] with /Size 12 lists objects 0–2 and 10–11. A pair
            // reaching 12 or beyond is refused.
            if (first + count > size) {
                error = "/Index lists objects " + std::to_string(first) + " to " +
                        std::to_string(first + count - 1) + ", past its /Size " +
                        std::to_string(size);
                return false;
            }
            subsections.emplace_back(first, count);
        }
    }
    // Subsections that overlap are counted once per listing, so the total matches the bytes the
    // data must hold.
    unsigned long long total = 0;
    for (const auto& [first, count] : subsections)
        total += static_cast<unsigned long long>(count);
    if (total > kMaxEntries) {
        error = "it lists " + std::to_string(total) + " objects, more than the " +
                std::to_string(kMaxEntries) + " this reader takes from one stream";
        return false;
    }
    // With /W [1 2 1] and 5 objects, at least 20 bytes are needed. The product cannot overflow,
    // since total ≤ 2^21 and entryBytes ≤ 24.
    if (total * static_cast<unsigned long long>(entryBytes) > data.size()) {
        error = "it lists " + std::to_string(total) + " objects of " + std::to_string(entryBytes) +
                " bytes but holds " + std::to_string(data.size()) + " bytes";
        return false;
    }

    // Read whole before anything goes into the section.
    std::map<LONG, PdfXrefEntry> entries;
    const auto* at = reinterpret_cast<const unsigned char*>(data.data());
    // Offsets and generations must fit LONG before they are narrowed.
    constexpr unsigned long long kMaxLong = std::numeric_limits<LONG>::max();
    for (const auto& [first, count] : subsections) {
        for (long long k = 0; k < count; ++k, at += entryBytes) {
            const auto number = static_cast<LONG>(first + k);
            // With /W[0] 0 the type field is absent and every entry is type 1.
            const unsigned long long type = widths[0] ? Field(at, widths[0]) : 1;
            const unsigned long long two = Field(at + widths[0], widths[1]);
            const unsigned long long three = Field(at + widths[0] + widths[1], widths[2]);
            PdfXrefEntry entry;
            if (type == 1) {
                if (two > kMaxLong || three > kMaxLong) {
                    error = "object " + std::to_string(number) + " has the offset " +
                            std::to_string(two) + " and generation " + std::to_string(three) +
                            ", beyond 2 GiB";
                    return false;
                }
                entry.nOffset = static_cast<LONG>(two);
                entry.nGeneration = static_cast<LONG>(three);
                entry.bInUse = TRUE;
            } else if (type == 2) {
                // Object stream number 0 is refused, as are indexes beyond what one stream may
                // hold.
                if (two == 0 || two > static_cast<unsigned long long>(kMaxObjectNumber) ||
                    three > kMaxEntries) {
                    error = "object " + std::to_string(number) + " is listed at index " +
                            std::to_string(three) + " of object stream " + std::to_string(two) +
                            ", which cannot exist";
                    return false;
                }
                // An object stored in an object stream of its own number could never be reached.
                if (two == static_cast<unsigned long long>(number)) {
                    error = "object " + std::to_string(number) +
                            " is listed inside an object stream of its own number";
                    return false;
                }
                entry.nStreamObject = static_cast<LONG>(two);
                entry.nStreamIndex = static_cast<LONG>(three);
                entry.bInUse = TRUE;
            } else if (type == 0) {
                // A free entry's generation is clamped instead of refused.
                entry.nGeneration = static_cast<LONG>(std::min(three, kMaxLong));
            }
            // A second listing of one number in the same stream: the first
            // stands, as in a table.
            entries.emplace(number, entry);
        }
    }
    // The map iterates in ascending number order. An existing in-use entry wins, and a free one is
    // overwritten by the stream's entry.
    for (auto& [number, entry] : entries) {
        auto it = section.entries.find(number);
        if (it == section.entries.end())
            section.entries.emplace_hint(section.entries.end(), number, entry);
        else if (!it->second.bInUse)
            it->second = entry;
    }
    return true;
}
