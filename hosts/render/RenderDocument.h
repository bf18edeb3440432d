// Prints a document through the render plug-in as one print job: PDF and
// PostScript are rasterised by Ghostscript page by page through a pipe; PNM
// files (P4, P5, P6, one or more images) are read directly. The spool bytes
// the plug-in writes go to the sink.
#pragma once

#include "hosts/render/CPnmReader.h"
#include "hosts/render/CRenderHost.h"

#include <string>

// The job identifier the host passes with the start of document.
constexpr DWORD kRenderJobId = 1;

enum class InputKind { Unknown, Pdf, PostScript, Pnm };

// What the first bytes of a file say it is.
InputKind DetectInputKind(const BYTE* head, std::size_t size);

// Prints every image `reader` yields as one page on a loaded host; returns
// the number of pages.
std::size_t PrintPnmPages(CPnmReader& reader, CRenderHost& host);

// The whole job for the file at `input`: load, start of document, every page,
// end of document, unload. Returns the number of pages; throws CException.
std::size_t RenderDocument(const std::string& input, const RenderOptions& options,
                           CRenderHost::SpoolSink sink);
