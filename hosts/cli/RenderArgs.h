// The options of every command that renders a document (print, render):
// --color (or --colour), --dpi N and --timeout S.
#pragma once

#include "hosts/cli/CliArgs.h"
#include "hosts/cli/CliOption.h"
#include "hosts/render/CRenderHost.h"

#include <vector>

namespace cli {

// The rows of the rendering options, for a command's table.
std::vector<CliOption> RenderOptionTable();

// The rendering options given; Ghostscript's time is the RenderTimeout
// setting unless --timeout is given. Throws CliUsageError for a value out of
// range.
RenderOptions ReadRenderOptions(const CliArgs& args);

} // namespace cli
