/*
 * Hosts LV2 plugins as effects through one shared lilv world, loaded on first use and guarded by
 * its mutex for every lilv call. A plugin is accepted only when its ports are audio and controls
 * (others optional), its audio ins and outs match as one and one or two and two, and every feature
 * it requires is offered; the same tests decide which plugins are listed. An accepted plugin
 * becomes an Lv2Effect owning one instance, or two for a mono plugin (one per channel), whose
 * ports are wired to the effect's own buffers once when made. process() copies the interleaved
 * step into planar buffers, runs each instance and copies the result back. MakeEffect sends ids
 * with a colon here and all others to the built-ins.
 */
#include "effects/lv2_host.h"

#include <lilv/lilv.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace vx::fx {

namespace {

// The URIs plugins map through us. Mapping happens while a plugin is made (control side);
// a plugin that maps from its run would wait on this lock, so it is kept short.
class UridTable {
 public:
  // URIDs are handed out from 1 in the order URIs are first seen; a URI mapped again keeps its
  // first id, and 0 is never given out.
  LV2_URID map(const char* uri) {
    std::lock_guard lock(mutex_);
    auto [it, added] = ids_.try_emplace(uri, static_cast<LV2_URID>(ids_.size() + 1));
    // uris_[id - 1] is the URI of id, so unmap() is a plain index.
    if (added) uris_.push_back(it->first);
    return it->second;
  }
  const char* unmap(LV2_URID id) {
    std::lock_guard lock(mutex_);
    // An id never handed out gives null.
    return id >= 1 && id <= uris_.size() ? uris_[id - 1].c_str() : nullptr;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, LV2_URID> ids_;
  std::vector<std::string> uris_;
};

// The lilv world, loaded once, and the features every plugin is offered.
class World {
 public:
  static World& get() {
    // Built once, on first use from any thread; that first call loads every installed plugin's
    // data and may take a while.
    static World world;
    return world;
  }
  std::mutex mutex;  // lilv's world is not thread-safe
  LilvWorld* world = nullptr;
  LilvNode *audio, *control, *input, *output, *connectionOptional, *enumeration, *integer,
      *logarithmic, *toggled;

  const LV2_Feature* const* features() const { return features_.data(); }
  bool offers(const char* uri) const {
    // features_ ends with a null entry, which the f check skips.
    for (const LV2_Feature* f : features_)
      if (f && std::strcmp(f->URI, uri) == 0) return true;
    return false;
  }

 private:
  World() {
    world = lilv_world_new();
    lilv_world_load_all(world);
    audio = lilv_new_uri(world, LV2_CORE__AudioPort);
    control = lilv_new_uri(world, LV2_CORE__ControlPort);
    input = lilv_new_uri(world, LV2_CORE__InputPort);
    output = lilv_new_uri(world, LV2_CORE__OutputPort);
    connectionOptional = lilv_new_uri(world, LV2_CORE__connectionOptional);
    enumeration = lilv_new_uri(world, LV2_CORE__enumeration);
    integer = lilv_new_uri(world, LV2_CORE__integer);
    logarithmic = lilv_new_uri(world, "http://lv2plug.in/ns/ext/port-props#logarithmic");
    toggled = lilv_new_uri(world, LV2_CORE__toggled);
    // Captureless lambdas convert to the plain function pointers the LV2 map structs hold.
    map_ = {&urids_, [](LV2_URID_Map_Handle h, const char* uri) {
              return static_cast<UridTable*>(h)->map(uri);
            }};
    unmap_ = {&urids_, [](LV2_URID_Unmap_Handle h, LV2_URID id) {
                return static_cast<UridTable*>(h)->unmap(id);
              }};
    const LV2_URID intType = urids_.map("http://lv2plug.in/ns/ext/atom#Int");
    const LV2_URID floatType = urids_.map("http://lv2plug.in/ns/ext/atom#Float");
    // The options point into this object's own members; the world is a single static object, so
    // they stay valid. maxBlock equals kMaxFrames, the most process() will ever run at once.
    options_[0] = {LV2_OPTIONS_INSTANCE, 0,       urids_.map(LV2_BUF_SIZE__maxBlockLength),
                   sizeof(int32_t),      intType, &maxBlock_};
    options_[1] = {LV2_OPTIONS_INSTANCE, 0,       urids_.map(LV2_BUF_SIZE__minBlockLength),
                   sizeof(int32_t),      intType, &minBlock_};
    options_[2] = {LV2_OPTIONS_INSTANCE,
                   0,
                   urids_.map("http://lv2plug.in/ns/ext/parameters#sampleRate"),
                   sizeof(float),
                   floatType,
                   &rate_};
    // An all-zero entry ends the options list.
    options_[3] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    mapFeature_ = {LV2_URID__map, &map_};
    unmapFeature_ = {LV2_URID__unmap, &unmap_};
    optionsFeature_ = {LV2_OPTIONS__options, options_};
    boundedFeature_ = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
    // lilv_plugin_instantiate takes a null-terminated array of features.
    features_ = {&mapFeature_, &unmapFeature_, &optionsFeature_, &boundedFeature_, nullptr};
  }

  UridTable urids_;
  LV2_URID_Map map_{};
  LV2_URID_Unmap unmap_{};
  int32_t maxBlock_ = static_cast<int32_t>(kMaxFrames), minBlock_ = 1;
  float rate_ = static_cast<float>(kRate);
  LV2_Options_Option options_[4]{};
  LV2_Feature mapFeature_{}, unmapFeature_{}, optionsFeature_{}, boundedFeature_{};
  std::vector<const LV2_Feature*> features_;
};

// A missing node gives an empty string.
std::string Text(const LilvNode* node) {
  return node ? lilv_node_as_string(node) : "";
}

// What a plugin's ports ask of us: its audio ports and knobs, or why it cannot be a slot.
struct PortPlan {
  std::vector<uint32_t> audioIn, audioOut, controlIn, controlOut;
  std::string problem;
};

// Sorts the port indexes by kind and direction, stopping at the first port that rules the plugin
// out; an optional port of another kind is accepted and left unconnected.
PortPlan PlanPorts(World& w, const LilvPlugin* plugin) {
  PortPlan plan;
  const uint32_t ports = lilv_plugin_get_num_ports(plugin);
  for (uint32_t i = 0; i < ports; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
    const bool in = lilv_port_is_a(plugin, port, w.input);
    const bool out = lilv_port_is_a(plugin, port, w.output);
    if (lilv_port_is_a(plugin, port, w.audio)) {
      (in ? plan.audioIn : plan.audioOut).push_back(i);
    } else if (lilv_port_is_a(plugin, port, w.control)) {
      (in ? plan.controlIn : plan.controlOut).push_back(i);
    } else if (!lilv_port_has_property(plugin, port, w.connectionOptional)) {
      plan.problem = "it needs a kind of port other than audio and controls (" +
                     Text(lilv_port_get_symbol(plugin, port)) + ")";
      return plan;
    }
    if (!in && !out) {
      plan.problem = "a port is neither input nor output";
      return plan;
    }
  }
  const size_t ins = plan.audioIn.size(), outs = plan.audioOut.size();
  // E.g. two audio inputs and one output is refused; so is a plugin with no audio at all.
  if (ins < 1 || ins > 2 || outs < 1 || outs > 2 || ins != outs)
    plan.problem = "it has " + std::to_string(ins) + " audio inputs and " + std::to_string(outs) +
                   " outputs; a slot takes one and one, or two and two";
  return plan;
}

// The first required feature URI the world does not offer, or empty when all are offered; the list
// is freed either way.
std::string MissingFeature(World& w, const LilvPlugin* plugin) {
  LilvNodes* required = lilv_plugin_get_required_features(plugin);
  std::string missing;
  LILV_FOREACH(nodes, i, required) {
    const char* uri = lilv_node_as_uri(lilv_nodes_get(required, i));
    if (!w.offers(uri)) {
      missing = uri;
      break;
    }
  }
  lilv_nodes_free(required);
  return missing;
}

// Owns its lilv instances: a stereo plugin has one, a mono plugin two, the first on the left
// channel and the second on the right.
class Lv2Effect final : public Effect {
 public:
  // `defaults`: every control input's default, the knobs' and those beyond them.
  Lv2Effect(EffectInfo info, PortPlan plan, std::vector<float> defaults)
      : info_(std::move(info)), plan_(std::move(plan)), defaults_(std::move(defaults)) {}
  ~Lv2Effect() override {
    for (LilvInstance* instance : instances_) {
      lilv_instance_deactivate(instance);
      lilv_instance_free(instance);
    }
  }

  // Ports are wired to members of this object, so it must stay where it is after this call; it
  // lives behind a unique_ptr. On failure the destructor frees the instances already made.
  bool make(World& w, const LilvPlugin* plugin, std::string* error) {
    const bool mono = plan_.audioIn.size() == 1;
    // All copies share controls_, so both halves of a mono plugin read the same knob values; each
    // copy gets its own block of outputs_.
    controls_ = defaults_;
    outputs_.assign(plan_.controlOut.size() * (mono ? 2 : 1), 0.0f);
    for (int copy = 0; copy < (mono ? 2 : 1); ++copy) {
      LilvInstance* instance = lilv_plugin_instantiate(plugin, kRate, w.features());
      if (!instance) {
        *error = "the plugin would not start (instantiate failed)";
        return false;
      }
      instances_.push_back(instance);
      for (size_t i = 0; i < plan_.controlIn.size(); ++i)
        lilv_instance_connect_port(instance, plan_.controlIn[i], &controls_[i]);
      for (size_t i = 0; i < plan_.controlOut.size(); ++i)
        lilv_instance_connect_port(
            instance, plan_.controlOut[i],
            &outputs_[static_cast<size_t>(copy) * plan_.controlOut.size() + i]);
      for (size_t c = 0; c < plan_.audioIn.size(); ++c) {
        // Mono: copy 0 reads and writes channel 0, copy 1 channel 1; stereo: port c uses channel
        // c.
        const size_t channel = mono ? static_cast<size_t>(copy) : c;
        lilv_instance_connect_port(instance, plan_.audioIn[c], in_[channel]);
        lilv_instance_connect_port(instance, plan_.audioOut[c], out_[channel]);
      }
      lilv_instance_activate(instance);
    }
    return true;
  }

  const EffectInfo& info() const override { return info_; }
  void reset() override {
    // A plugin forgets its sound when it is started again; that is not for the callback.
  }
  void process(float* io, uint32_t frames, const float* p, const BeatTime&) override {
    // p holds only the shown knobs, the first control inputs in port order; the ports beyond them
    // keep their defaults in controls_.
    const size_t knobs = std::min<size_t>(info_.params.size(), kMaxParams);
    for (size_t i = 0; i < knobs; ++i) controls_[i] = p[i];
    // The plugin takes planar buffers, so the interleaved step is split into left and right first.
    for (uint32_t i = 0; i < frames; ++i) {
      in_[0][i] = io[2 * i];
      in_[1][i] = io[2 * i + 1];
    }
    // frames is at most kMaxFrames, the size of in_ and out_.
    for (LilvInstance* instance : instances_) lilv_instance_run(instance, frames);
    for (uint32_t i = 0; i < frames; ++i) {
      io[2 * i] = out_[0][i];
      io[2 * i + 1] = out_[1][i];
    }
  }

 private:
  EffectInfo info_;
  PortPlan plan_;
  std::vector<float> defaults_;
  std::vector<LilvInstance*> instances_;
  std::vector<float> controls_, outputs_;
  float in_[2][kMaxFrames]{}, out_[2][kMaxFrames]{};
};

// A missing lower or upper bound becomes 0 or 1 and a missing default the minimum; reversed bounds
// are swapped and the default clamped, e.g. lo 10, hi 0, default 20 gives 0..10, default 10.
ParamInfo KnobOf(World& w, const LilvPlugin* plugin, uint32_t index, float* def) {
  const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
  ParamInfo p;
  p.name = Text(lilv_port_get_symbol(plugin, port));
  LilvNode* label = lilv_port_get_name(plugin, port);
  p.label = label ? Text(label) : p.name;
  lilv_node_free(label);
  LilvNode *d = nullptr, *lo = nullptr, *hi = nullptr;
  lilv_port_get_range(plugin, port, &d, &lo, &hi);
  p.min = lo ? lilv_node_as_float(lo) : 0.0f;
  p.max = hi ? lilv_node_as_float(hi) : 1.0f;
  p.def = d ? lilv_node_as_float(d) : p.min;
  lilv_node_free(d);
  lilv_node_free(lo);
  lilv_node_free(hi);
  if (p.max < p.min) std::swap(p.min, p.max);
  p.def = std::clamp(p.def, p.min, p.max);
  // A toggle is treated as a whole-number knob.
  p.integer = lilv_port_has_property(plugin, port, w.integer) ||
              lilv_port_has_property(plugin, port, w.toggled);
  // Logarithmic only with a minimum above 0, as a log scale cannot reach 0.
  p.logarithmic = lilv_port_has_property(plugin, port, w.logarithmic) && p.min > 0;
  if (lilv_port_has_property(plugin, port, w.enumeration)) {
    LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
    LILV_FOREACH(scale_points, i, points) {
      const LilvScalePoint* sp = lilv_scale_points_get(points, i);
      p.choices.push_back({lilv_node_as_float(lilv_scale_point_get_value(sp)),
                           Text(lilv_scale_point_get_label(sp))});
    }
    lilv_scale_points_free(points);
    // Choices sorted by value, then label.
    std::sort(p.choices.begin(), p.choices.end());
  }
  *def = p.def;
  return p;
}

// Null when no installed plugin has this URI.
const LilvPlugin* FindPlugin(World& w, const std::string& uri) {
  LilvNode* node = lilv_new_uri(w.world, uri.c_str());
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w.world), node);
  lilv_node_free(node);
  return plugin;
}

}  // namespace

std::vector<PluginListing> ListLv2Plugins() {
  World& w = World::get();
  std::lock_guard lock(w.mutex);
  std::vector<PluginListing> list;
  const LilvPlugins* plugins = lilv_world_get_all_plugins(w.world);
  LILV_FOREACH(plugins, i, plugins) {
    const LilvPlugin* plugin = lilv_plugins_get(plugins, i);
    // Listed plugins pass the same port and feature tests MakeLv2 makes, though instantiating one
    // may still fail.
    if (!PlanPorts(w, plugin).problem.empty() || !MissingFeature(w, plugin).empty()) continue;
    PluginListing item;
    item.uri = Text(lilv_plugin_get_uri(plugin));
    LilvNode* name = lilv_plugin_get_name(plugin);
    item.name = name ? Text(name) : item.uri;
    lilv_node_free(name);
    LilvNode* maker = lilv_plugin_get_author_name(plugin);
    item.maker = Text(maker);
    lilv_node_free(maker);
    list.push_back(std::move(item));
  }
  std::sort(list.begin(), list.end(),
            [](const PluginListing& a, const PluginListing& b) { return a.name < b.name; });
  return list;
}

std::unique_ptr<Effect> MakeLv2(const std::string& uri, std::string* error) {
  World& w = World::get();
  std::lock_guard lock(w.mutex);
  const LilvPlugin* plugin = FindPlugin(w, uri);
  if (!plugin) {
    *error = "no LV2 plugin " + uri + " is installed";
    return nullptr;
  }
  PortPlan plan = PlanPorts(w, plugin);
  if (!plan.problem.empty()) {
    *error = uri + " cannot be used: " + plan.problem;
    return nullptr;
  }
  if (std::string missing = MissingFeature(w, plugin); !missing.empty()) {
    *error = uri + " cannot be used: it needs " + missing;
    return nullptr;
  }
  EffectInfo info;
  info.id = uri;
  LilvNode* name = lilv_plugin_get_name(plugin);
  info.name = name ? Text(name) : uri;
  lilv_node_free(name);
  LilvNode* maker = lilv_plugin_get_author_name(plugin);
  info.maker = Text(maker);
  lilv_node_free(maker);
  std::vector<float> defaults;
  for (uint32_t index : plan.controlIn) {
    float def = 0;
    ParamInfo knob = KnobOf(w, plugin, index, &def);
    defaults.push_back(def);
    // Control inputs past kMaxParams get only a default, no knob.
    if (info.params.size() < kMaxParams) info.params.push_back(std::move(knob));
  }
  auto effect = std::make_unique<Lv2Effect>(std::move(info), std::move(plan), std::move(defaults));
  std::string why;
  if (!effect->make(w, plugin, &why)) {
    *error = uri + ": " + why;
    return nullptr;
  }
  return effect;
}

std::unique_ptr<Effect> MakeEffect(const std::string& id, std::string* error) {
  // Built-in ids have no colon, so any id with one is taken as a plugin URI.
  if (id.find(':') != std::string::npos) return MakeLv2(id, error);
  if (auto effect = MakeBuiltin(id)) return effect;
  std::string names;
  for (const auto& n : BuiltinIds()) names += (names.empty() ? "" : ", ") + n;
  *error = "no effect named '" + id + "' (built-in: " + names + "; or an LV2 plugin's URI)";
  return nullptr;
}

}  // namespace vx::fx
