// A small writer of JSON objects for vxtool's machine-readable output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vx::tool {

std::string JsonQuote(std::string_view text);

// Builds one JSON object or array a member at a time; nested values are passed as raw JSON.
class JsonObject {
 public:
  JsonObject& Add(std::string_view key, std::string_view text);
  JsonObject& Add(std::string_view key, const char* text) {
    return Add(key, std::string_view(text));
  }
  JsonObject& Add(std::string_view key, int64_t value);
  JsonObject& Add(std::string_view key, double value);
  JsonObject& Add(std::string_view key, bool value);
  JsonObject& AddRaw(std::string_view key, std::string_view json);
  std::string str() const { return "{" + body_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string body_;
};

}  // namespace vx::tool
