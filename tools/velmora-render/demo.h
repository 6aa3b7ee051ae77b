#pragma once

#include <string>

namespace velmora::cli {

// Builds the demo scene, renders it through the plug-in and writes the inputs, the smear and a
// contact sheet (source | vectors | depth | smear) to `folder`, which is created if needed.
// Throws std::runtime_error; the inputs are written before the render, so they are there to
// inspect even when it fails.
void runDemo(const std::string& folder, const std::string& explicitPlugin);

} // namespace velmora::cli
