#pragma once

// JSON read and written back exactly as it was written: a number keeps its
// text wherever the parsed value would print otherwise (1E5, -0, one past
// 64 bits), and a member named twice in one object is refused, since a reader
// would take one of them and a rewrite would drop the other.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex {

// Insertion order, so that a file reads top-down as it was written and a
// rewrite leaves its members where they were.
using ExactJson = nlohmann::ordered_json;

// A kept number text stands in the document as a binary value, which JSON
// text itself never yields.
bool IsRawNumber(const ExactJson& value);
std::string RawNumberText(const ExactJson& value);

struct ExactParse {
    std::optional<ExactJson> document;
    bool duplicate = false;  // `error` names the member given twice
    std::string error;       // else the parser's words, printable
};
ExactParse ParseKeeping(std::string_view text);

// As nlohmann's dump (`indent` < 0: on one line), with the kept number texts.
std::string DumpKeeping(const ExactJson& value, int indent);

}  // namespace tarvex
