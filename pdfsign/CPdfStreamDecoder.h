// The bytes of a stream as its dictionary's /Filter and /DecodeParms say, as
// far as cross-reference and object streams need them: no filter, or
// /FlateDecode (zlib) without a predictor, with the TIFF predictor 2 (8 bits
// per component) or with a PNG predictor (10 to 15: a filter type byte
// before every row, as writers of cross-reference streams use them).
//
// What comes from the file is checked before it is used: the decoded bytes
// may not grow beyond the caller's limit (inflating stops there, so a small
// stream that inflates to gigabytes costs no more than the limit), and the
// predictor's /Colors, /BitsPerComponent and /Columns must give rows that
// fit it. The values of /Filter and /DecodeParms are taken as given: the
// caller resolves references first.
//
// Decode reports a stream it cannot decode by FALSE with the reason in
// words ("predictor 3 is not supported"); it throws only CMemoryException.
#pragma once

#include "pdfsign/PdfObjectModel.h"

#include <cstddef>
#include <string>
#include <string_view>

class CPdfStreamDecoder {
public:
    // Decodes `data` into `out`, at most `nMaxBytes` bytes. `filter` and
    // `parms` are the stream's /Filter and /DecodeParms values, null when
    // absent. FALSE, with `error` saying why and `out` undefined, for a
    // filter or predictor that is not supported, parameters out of range,
    // data that does not inflate, or a result beyond the limit.
    static bool Decode(const PdfValue* filter, const PdfValue* parms, std::string_view data,
                       std::size_t nMaxBytes, std::string& out, std::string& error);

private:
    // A /Filter value as it is written, for messages.
    static void Describe(const PdfValue& value, std::string& out);
    static bool Inflate(std::string_view data, std::size_t nMaxBytes, std::string& out,
                        std::string& error);
    static bool Unpredict(const PdfDictionaryPayload* parms, std::string& bytes,
                          std::string& error);
};
