// Entry points of the PDF reading code for fuzzing: each takes arbitrary
// bytes, runs one layer on them and returns 0. The libFuzzer targets and the
// corpus replay that CTest runs call the same functions, so every crash case
// kept in fuzz/crashes replays in the normal build.
//
// A fault shows as a sanitizer report, an uncaught exception or abort(): the
// value entry aborts when a string or name written back does not read back
// as the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Token stream: the bytes stand after a valid header, with a valid tail after
// them; every token is read, strings, names and streams in their own modes.
// The bytes are also opened as a whole file (header and tail checks).
int FuzzLexTokens(const std::uint8_t* data, std::size_t size);

// Value parser: values, indirect objects and a cross-reference subsection
// read from the bytes; strings and names written back must read back equal.
int FuzzParseValue(const std::uint8_t* data, std::size_t size);

// Reader: the bytes as a whole file image; Open, then every object of the
// table (up to a bound), the page tree and the catalog written back.
int FuzzReaderOpen(const std::uint8_t* data, std::size_t size);

// Cross-reference stream: the bytes are the stream's dictionary entries, a
// NUL, and its data as the filters see it (deflated here when the entries
// name /FlateDecode, so that the fuzzer works on rows and predictors). The
// stream ends a file whose catalog 1, page tree 2 and page 3 come first
// (kFuzzXrefStreamObjects gives their offsets); the reader runs on it.
int FuzzXrefStream(const std::uint8_t* data, std::size_t size);

// Object stream: the bytes are the stream's dictionary entries (besides
// /Type and /Length), a NUL, and its decoded contents. Object 1 is the
// stream; a cross-reference stream lists objects 3 to 18 at its indexes 0
// to 15, with /Root 3 0 R; the reader runs on the file.
int FuzzObjectStream(const std::uint8_t* data, std::size_t size);

// The objects before the fuzzed cross-reference stream, and their offsets
// (catalog, page tree, page), for making seeds.
extern const char* const kFuzzXrefStreamObjects;

// The entry for a target name ("lex", "value", "reader", "xrefstm",
// "objstm"), or null.
using FuzzEntry = int (*)(const std::uint8_t*, std::size_t);
FuzzEntry FindFuzzEntry(const std::string& name);
