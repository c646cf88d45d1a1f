#include "job/exact_json.h"

#include <vector>

#include "platform/text_forms.h"

namespace tarvex {

namespace {

using Json = ExactJson;

// The parser's message without its id, and with the bytes it quotes from the
// file made printable: they may be cut inside a character.
std::string ParseErrorText(const std::string& what) {
    std::string text = what;
    if (!text.empty() && text[0] == '[') {
        const size_t end = text.find("] ");
        if (end != std::string::npos) {
            text = text.substr(end + 2);
        }
    }
    const std::string quoted = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

bool IsRawNumber(const Json& value) {
    return value.is_binary();
}

std::string RawNumberText(const Json& value) {
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

namespace {

// The number tokens of a JSON text, in order.
std::vector<std::string_view> NumberTokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') {
                    ++i;
                }
            }
            ++i;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const size_t start = i;
            while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) ||
                                       std::strchr(".eE+-", text[i]) != nullptr)) {
                ++i;
            }
            tokens.push_back(text.substr(start, i - start));
        } else {
            ++i;
        }
    }
    return tokens;
}

// Builds the document from the parser's events, refusing a member named
// twice in one object: a reader would take one of them and a rewrite would
// drop the other.
class KeepingParser : public nlohmann::json_sax<Json> {
  public:
    explicit KeepingParser(std::string_view text) : m_tokens(NumberTokens(text)) {}

    Json root;
    std::string error;
    bool duplicate = false;  // `error` names a member given twice

    bool null() override { return Add(Json(nullptr)); }
    bool boolean(bool value) override { return Add(Json(value)); }
    bool number_integer(number_integer_t value) override {
        return AddNumber(Json(value), std::to_string(value));
    }
    bool number_unsigned(number_unsigned_t value) override {
        return AddNumber(Json(value), std::to_string(value));
    }
    bool number_float(number_float_t, const string_t& text) override {
        return AddNumber(Json(), text);
    }
    bool string(string_t& value) override { return Add(Json(std::move(value))); }
    bool binary(binary_t& value) override { return Add(Json::binary(std::move(value))); }
    bool start_object(std::size_t) override { return Open(Json::object()); }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(Json::array()); }
    bool end_array() override { return Close(); }
    bool key(string_t& name) override {
        Json& object = *m_open.back();
        if (object.contains(name)) {
            error = DoubleQuoted(MemberName(name)) + " appears more than once";
            duplicate = true;
            return false;
        }
        m_key = name;
        m_member = &object[name];
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        error = e.what();
        return false;
    }

  private:
    // A number prints as written, or is kept as its text.
    bool AddNumber(Json value, const std::string& parsed) {
        const std::string text = m_next < m_tokens.size() ? std::string(m_tokens[m_next]) : parsed;
        ++m_next;
        if (value.is_null() || text != parsed) {
            value = Json::binary(Json::binary_t::container_type(text.begin(), text.end()));
        }
        return Add(std::move(value));
    }

    Json* Place(Json value) {
        if (m_open.empty()) {
            root = std::move(value);
            return &root;
        }
        Json& parent = *m_open.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *m_member = std::move(value);
        return m_member;
    }

    bool Add(Json value) {
        Place(std::move(value));
        return true;
    }

    bool Open(Json container) {
        std::string name;
        if (!m_open.empty()) {
            name = m_open.back()->is_array()
                       ? m_names.back() + "[" + std::to_string(m_open.back()->size()) + "]"
                       : MemberName(m_key);
        }
        m_open.push_back(Place(std::move(container)));
        m_names.push_back(name);
        return true;
    }

    bool Close() {
        m_open.pop_back();
        m_names.pop_back();
        return true;
    }

    std::string MemberName(const std::string& key) const {
        return m_names.empty() || m_names.back().empty() ? key : m_names.back() + "." + key;
    }

    std::vector<std::string_view> m_tokens;
    size_t m_next = 0;
    std::vector<Json*> m_open;
    std::vector<std::string> m_names;
    std::string m_key;
    Json* m_member = nullptr;
};

}  // namespace

ExactParse ParseKeeping(std::string_view text) {
    ExactParse result;
    KeepingParser parser(text);
    if (!Json::sax_parse(text, &parser)) {
        result.duplicate = parser.duplicate;
        result.error = parser.duplicate ? parser.error : ParseErrorText(parser.error);
        return result;
    }
    result.document = std::move(parser.root);
    return result;
}

namespace {

void DumpKeeping(const Json& value, int indent, int depth, std::string& out) {
    const auto newline = [&](int level) {
        if (indent >= 0) {
            out += '\n';
            out.append(size_t(indent * level), ' ');
        }
    };
    if (IsRawNumber(value)) {
        out += RawNumberText(value);
    } else if (value.is_object() && !value.empty()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            out += first ? "" : ",";
            first = false;
            newline(depth + 1);
            out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
            out += indent >= 0 ? ": " : ":";
            DumpKeeping(member, indent, depth + 1, out);
        }
        newline(depth);
        out += '}';
    } else if (value.is_array() && !value.empty()) {
        out += '[';
        bool first = true;
        for (const Json& element : value) {
            out += first ? "" : ",";
            first = false;
            newline(depth + 1);
            DumpKeeping(element, indent, depth + 1, out);
        }
        newline(depth);
        out += ']';
    } else {
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

}  // namespace

std::string DumpKeeping(const Json& value, int indent) {
    std::string out;
    DumpKeeping(value, indent, 0, out);
    return out;
}

}  // namespace tarvex
