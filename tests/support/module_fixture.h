// Loads the built Velmora bundle through the test host, as a host would, for integration tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/ofx_host.h"

namespace velmora::testing {

using host::HostImage;
using host::Instance;
using host::Plugin;

inline std::string bundleDir() { return VELMORA_BUNDLE_DIR; }

// Opens the module; the test may add faults to `host` before calling this.
inline std::unique_ptr<Plugin> openModule(host::Host& host, const host::OpenOptions& options = {}) {
    std::string error;
    auto plugin = host.open(bundleDir(), &error, options);
    EXPECT_NE(plugin, nullptr) << error;
    return plugin;
}

// Load, describe and describe in the filter context; every step must succeed.
inline std::unique_ptr<Plugin> describedModule(host::Host& host, const char* context = kOfxImageEffectContextFilter) {
    auto plugin = openModule(host);
    if (!plugin) return plugin;
    EXPECT_EQ(plugin->load(), kOfxStatOK);
    EXPECT_EQ(plugin->describe(), kOfxStatOK);
    EXPECT_EQ(plugin->describeInContext(context), kOfxStatOK);
    return plugin;
}

// A created instance of a described module.
inline std::unique_ptr<Instance> createdInstance(Plugin& plugin, const char* context = kOfxImageEffectContextFilter) {
    auto instance = plugin.newInstance(context);
    EXPECT_NE(instance, nullptr);
    if (instance) {
        EXPECT_EQ(instance->create(), kOfxStatOK);
    }
    return instance;
}

} // namespace velmora::testing
