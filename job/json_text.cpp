/*
 * Builds JSON by appending to strings, with no document tree in between. The typed JsonObject
 * methods turn their value into JSON text and end in Member, which quotes the key and adds the
 * pair to m_members; Text() then only puts braces around it. Keys and string values go through
 * JsonQuote, which tests bytes from 0x80 up with Utf8SequenceLength. Keys are not compared, so a
 * key added twice appears twice.
 */
#include "job/json_text.h"

#include <cstdio>

namespace tarvex {

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return uint8_t(s[k]); };
    const uint8_t lead = byte(i);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4) {
        return 0;
    }
    // Smallest code point that needs each length, indexed by that length. C0 AF decodes to 0x2F,
    // which is below 0x80, so it is refused as overlong.
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    const uint32_t min = kSmallest[length];
    // Tested before the loop, so a sequence cut off by the end of the text is not read past it.
    if (i + length > s.size()) {
        return 0;
    }
    // The mask keeps the lead's payload bits. For length 3 it is 0x0F: E2 82 AC starts at 2, goes
    // to 0x82 and ends as 0x20AC.
    uint32_t code = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        code = code << 6 | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        return 0;
    }
    return length;
}

}  // namespace

std::string JsonQuote(std::string_view text) {
    std::string json = "\"";
    for (size_t i = 0; i < text.size();) {
        const uint8_t c = uint8_t(text[i]);
        if (c >= 0x80) {
            const size_t n = Utf8SequenceLength(text, i);
            if (n == 0) {
                json += "\\ufffd";
                // Skips one byte only, so valid text right after a broken lead survives: E2 82 41
                // gives two replacements and then "A".
                ++i;
            } else {
                json.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"':
                json += "\\\"";
                break;
            case '\\':
                json += "\\\\";
                break;
            case '\b':
                json += "\\b";
                break;
            case '\f':
                json += "\\f";
                break;
            case '\n':
                json += "\\n";
                break;
            case '\r':
                json += "\\r";
                break;
            case '\t':
                json += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    json += escaped;
                } else {
                    json += char(c);
                }
        }
        ++i;
    }
    return json + "\"";
}

JsonObject& JsonObject::Member(std::string_view key, const std::string& json) {
    if (!m_members.empty()) {
        m_members += ", ";
    }
    m_members += JsonQuote(key) + ": " + json;
    return *this;
}

JsonObject& JsonObject::String(std::string_view key, std::string_view value) {
    return Member(key, JsonQuote(value));
}

JsonObject& JsonObject::Number(std::string_view key, int64_t value) {
    return Member(key, std::to_string(value));
}

JsonObject& JsonObject::Number(std::string_view key, std::optional<int64_t> value) {
    return value ? Number(key, *value) : Null(key);
}

JsonObject& JsonObject::Bool(std::string_view key, bool value) {
    return Member(key, value ? "true" : "false");
}

JsonObject& JsonObject::Null(std::string_view key) {
    return Member(key, "null");
}

JsonObject& JsonObject::Pairs(std::string_view key,
                              const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string json = "[";
    for (const auto& [first, second] : pairs) {
        // The text starts as "[", so a size above 1 means a pair is already in it. Two pairs come
        // out as [["a", "b"], ["c", "d"]], which keeps order and repeated first values.
        json += (json.size() > 1 ? ", [" : "[") + JsonQuote(first) + ", " + JsonQuote(second) + "]";
    }
    return Member(key, json + "]");
}

}  // namespace tarvex
