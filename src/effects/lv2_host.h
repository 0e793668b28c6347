// Hosted LV2 plugins as effects. The installed audio plugins with one or two audio inputs and
// outputs (a mono one runs once per channel) and nothing else they must be fed are listed; one
// is made, activated and freed on the control side, and its control inputs become the slot's
// knobs. A plugin that cannot be made says why.
// Threads: everything here on the control side (the lilv world is not shared with the callback;
// a plugin's run is).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "effects/effect.h"

namespace vx::fx {

struct PluginListing {
  std::string uri, name, maker;
};

// The plugins an effect slot can load, by name.
std::vector<PluginListing> ListLv2Plugins();
// A new instance of the plugin `uri`, activated; null with the reason in `error`.
std::unique_ptr<Effect> MakeLv2(const std::string& uri, std::string* error);

// A built-in by name or a plugin by URI (anything with a colon); null with the reason.
std::unique_ptr<Effect> MakeEffect(const std::string& id, std::string* error);

}  // namespace vx::fx
