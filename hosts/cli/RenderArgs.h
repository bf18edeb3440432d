// The options of every command that renders a document: --color (or
// --colour), --dpi N and --timeout S, and their defaults.
#pragma once

#include "hosts/render/RenderDocument.h"

#include <cstddef>
#include <string>
#include <vector>

namespace cli {

enum class RenderArg { NotOne, Taken, Refused };

// The options before any is given: the defaults, with Ghostscript's time
// from the RenderTimeout setting.
RenderOptions DefaultRenderOptions();

// Looks at args[i]. Taken: it was one of the options, `options` holds it and
// i stands on its last word. Refused: its value was out of range and the
// failure was shown for `command`. NotOne: args[i] is something else.
RenderArg TakeRenderArg(const char* command, const std::vector<std::string>& args, std::size_t& i,
                        RenderOptions& options);

} // namespace cli
