#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

// A JSON string literal. Quotes, backslashes and control characters are
// escaped; UTF-8 passes through, and bytes that are not UTF-8 become U+FFFD so
// that the output always parses.
std::string JsonQuote(std::string_view text);

// One JSON object, members in the order they are added.
class JsonObject {
  public:
    JsonObject& String(std::string_view key, std::string_view value);
    JsonObject& Number(std::string_view key, int64_t value);
    JsonObject& Number(std::string_view key, std::optional<int64_t> value);  // null when unset
    JsonObject& Bool(std::string_view key, bool value);
    JsonObject& Null(std::string_view key);
    JsonObject& Pairs(std::string_view key,
                      const std::vector<std::pair<std::string, std::string>>& pairs);
    // A value that is already JSON text (an object or array built elsewhere).
    JsonObject& Raw(std::string_view key, const std::string& json) { return Member(key, json); }

    std::string Text() const { return "{" + m_members + "}"; }

  private:
    JsonObject& Member(std::string_view key, const std::string& json);
    std::string m_members;
};

}  // namespace tarvex
