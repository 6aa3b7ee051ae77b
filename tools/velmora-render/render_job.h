#pragma once

#include <memory>
#include <string>

#include "command_line.h"
#include "render_session.h"

namespace velmora::cli {

// Finds and opens the plug-in; its messages go to standard error.
std::unique_ptr<RenderSession> openPlugin(const std::string& explicitPath);

// Renders the frames the options ask for with one plug-in instance, reading the next frame and
// writing the previous one meanwhile. Stops at the first frame that fails, keeping the files of
// the frames before it, and throws: UsageError for arguments that cannot work,
// std::runtime_error (message names the frame) for anything else.
void runRender(const RenderOptions& options);

// Prints the plug-in's version and the module file it was loaded from.
void printVersion(const std::string& explicitPath);

// Prints the plug-in's own description of its clips and parameters.
void listParams(const std::string& explicitPath);

} // namespace velmora::cli
