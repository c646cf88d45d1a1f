// Where a ledger is: a file, or a PostgreSQL server named by a connection URI
// or a key=value string; and the same location with its password removed.
// Both forms are read as libpq reads them, so that what is removed here is
// what libpq would take as the password.

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/ledger.h"

namespace tarvex {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

size_t UriPrefix(std::string_view location) {
    for (std::string_view prefix : {"postgresql://", "postgres://"}) {
        if (StartsWith(location, prefix)) {
            return prefix.size();
        }
    }
    return 0;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = char(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Percent-decoded, as libpq decodes a URI's parts; undecodable text stays.
std::string Decoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out += char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string RedactedUri(const std::string& uri, size_t prefix) {
    std::string out = uri.substr(0, prefix);
    size_t pos = prefix;
    // libpq takes user[:password]@ when an '@' comes before the first '/'.
    const size_t stop = uri.find_first_of("@/", pos);
    if (stop != std::string::npos && uri[stop] == '@') {
        const std::string_view userInfo(uri.data() + pos, stop - pos);
        out += userInfo.substr(0, userInfo.find(':'));
        out += '@';
        pos = stop + 1;
    }
    const size_t query = uri.find('?', pos);
    if (query == std::string::npos) {
        return out + uri.substr(pos);
    }
    out += uri.substr(pos, query - pos);
    std::string kept;
    size_t start = query + 1;
    while (start <= uri.size()) {
        size_t end = uri.find('&', start);
        if (end == std::string::npos) {
            end = uri.size();
        }
        const std::string_view param(uri.data() + start, end - start);
        const std::string key = Decoded(param.substr(0, param.find('=')));
        if (key != "password" && !param.empty()) {
            if (!kept.empty()) {
                kept += '&';
            }
            kept.append(param);
        }
        start = end + 1;
    }
    return kept.empty() ? out : out + "?" + kept;
}

struct Pair {
    size_t begin = 0;  // from the keyword
    size_t end = 0;    // past the value
    std::string key;
    std::string value;  // unquoted and unescaped
};

// The pairs of a key=value string as libpq splits it; false when it is not
// one (a word without '=', an unclosed quote).
bool SplitPairs(const std::string& text, std::vector<Pair>& pairs) {
    size_t i = 0;
    const auto space = [&](size_t at) {
        return at < text.size() && std::isspace(static_cast<unsigned char>(text[at]));
    };
    while (true) {
        while (space(i)) {
            ++i;
        }
        if (i >= text.size()) {
            return !pairs.empty();
        }
        Pair pair;
        pair.begin = i;
        while (i < text.size() && text[i] != '=' && !space(i)) {
            pair.key += text[i++];
        }
        while (space(i)) {
            ++i;
        }
        if (i >= text.size() || text[i] != '=' || pair.key.empty()) {
            return false;
        }
        ++i;
        while (space(i)) {
            ++i;
        }
        if (i < text.size() && text[i] == '\'') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                if (text[i] == '\\' && i + 1 < text.size()) {
                    pair.value += text[i + 1];
                    i += 2;
                } else if (text[i] == '\'') {
                    ++i;
                    closed = true;
                    break;
                } else {
                    pair.value += text[i++];
                }
            }
            if (!closed) {
                return false;
            }
        } else {
            while (i < text.size() && !space(i)) {
                if (text[i] == '\\' && i + 1 < text.size()) {
                    ++i;
                }
                pair.value += text[i++];
            }
        }
        pair.end = i;
        pairs.push_back(std::move(pair));
    }
}

bool IsKeyword(const std::string& key) {
    for (char c : key) {
        if (!(std::islower(static_cast<unsigned char>(c)) || c == '_')) {
            return false;
        }
    }
    return !key.empty();
}

// A key=value string that names a server: every word a pair of a keyword,
// one of them saying where to connect.
bool IsKeyValueLocation(const std::string& location, std::vector<Pair>& pairs) {
    if (!SplitPairs(location, pairs)) {
        return false;
    }
    bool names = false;
    for (const Pair& pair : pairs) {
        if (!IsKeyword(pair.key)) {
            return false;
        }
        names = names || pair.key == "host" || pair.key == "hostaddr" || pair.key == "dbname" ||
                pair.key == "service" || pair.key == "port" || pair.key == "user";
    }
    return names;
}

std::string Quoted(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "'";
}

}  // namespace

bool IsServerLocation(const std::string& location) {
    std::vector<Pair> pairs;
    return UriPrefix(location) != 0 || IsKeyValueLocation(location, pairs);
}

std::string RedactedLocation(const std::string& location) {
    if (const size_t prefix = UriPrefix(location)) {
        return RedactedUri(location, prefix);
    }
    std::vector<Pair> pairs;
    if (!IsKeyValueLocation(location, pairs)) {
        return location;
    }
    std::string out;
    size_t from = 0;
    for (const Pair& pair : pairs) {
        if (pair.key == "password") {
            // The pair and the blanks before it.
            size_t cut = pair.begin;
            while (cut > from && std::isspace(static_cast<unsigned char>(location[cut - 1]))) {
                --cut;
            }
            out += location.substr(from, cut - from);
            from = pair.end;
        } else if (pair.key == "dbname" && IsServerLocation(pair.value)) {
            // libpq reads a dbname that is itself a URI or key=value string as one.
            const std::string inner = RedactedLocation(pair.value);
            if (inner != pair.value) {
                out += location.substr(from, pair.begin - from) + "dbname=" + Quoted(inner);
                from = pair.end;
            }
        }
    }
    out += location.substr(from);
    // No blanks left at the start where the first pair was the password.
    const size_t first = out.find_first_not_of(" \t\r\n\f\v");
    return first == std::string::npos ? std::string() : out.substr(first);
}

bool LocationHasPassword(const std::string& location) {
    return RedactedLocation(location) != location;
}

}  // namespace tarvex
