#include "cli/option_values.h"

#include <algorithm>
#include <limits>

#include "cli/cli_options.h"
#include "image/image_file.h"
#include "platform/text_forms.h"

namespace tarvex::cli {

namespace {

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), AsciiLower);
    return text;
}

bool IsHexDigit(char c) {
    const char l = AsciiLower(c);
    return (c >= '0' && c <= '9') || (l >= 'a' && l <= 'f');
}

bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits with an optional sign; the dialogs' fields are signed 32-bit.
bool IsDecimalText(const std::string& text) {
    const size_t start = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    return AllDigits(text.substr(start));
}

// The value of IsDecimalText text, or nullopt when it is beyond 64 bits (and
// so beyond any field): such a number is out of range, never cut.
std::optional<int64_t> DecimalValue(const std::string& text) {
    const bool negative = !text.empty() && text[0] == '-';
    const size_t start = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    const size_t first = std::min(text.find_first_not_of('0', start), text.size());
    if (text.size() - first > 18) {
        return std::nullopt;
    }
    const int64_t magnitude = first == text.size() ? 0 : std::stoll(text.substr(first));
    return negative ? -magnitude : magnitude;
}

constexpr const char* kInt32Range = "-2147483648..2147483647";

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t cut = text.find(separator, start);
        parts.push_back(text.substr(start, cut - start));
        if (cut == std::string::npos) {
            return parts;
        }
        start = cut + 1;
    }
}

}  // namespace

// A 32-bit hexadecimal option: an optional "0x" and up to 8 hexadecimal
// digits; more digits is `rangeMessage`, anything else is no number.
std::optional<uint32_t> ParseHexOption(const std::string& option, const std::string& text,
                                       const char* rangeMessage, std::string& error) {
    const bool prefixed = text.size() >= 2 && text[0] == '0' && AsciiLower(text[1]) == 'x';
    const std::string digits = prefixed ? text.substr(2) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsHexDigit)) {
        error = option + ": not a hexadecimal number: " + Quoted(text);
        return std::nullopt;
    }
    if (digits.size() > 8) {
        error = rangeMessage;
        return std::nullopt;
    }
    return uint32_t(std::stoul(digits, nullptr, 16));
}

// ADDR,INITIAL,STEP,WIDTH,ORDER as the options dialog takes them.
std::optional<RollingCodeSettings> ParseRolling(const std::string& text, std::string& error) {
    const std::vector<std::string> fields = Split(text, ',');
    if (fields.size() != 5) {
        error = "--rolling: expected ADDR,INITIAL,STEP,WIDTH,ORDER, got " + Quoted(text);
        return std::nullopt;
    }
    RollingCodeSettings rolling;
    const std::optional<uint32_t> address =
        ParseHexOption("--rolling ADDR", fields[0], MSG_ROLLING_ADDRESS_RANGE, error);
    if (!address) {
        return std::nullopt;
    }
    if ((*address & 3) != 0) {
        error = MSG_ROLLING_ADDRESS_ALIGN;
        return std::nullopt;
    }
    if (!IsDecimalText(fields[1])) {
        error = "--rolling INITIAL: not a decimal number: " + Quoted(fields[1]);
        return std::nullopt;
    }
    if (!IsDecimalText(fields[2])) {
        error = "--rolling STEP: not a decimal number: " + Quoted(fields[2]);
        return std::nullopt;
    }
    if (fields[3].size() != 1 || fields[3][0] < '1' || fields[3][0] > '4') {
        error = "--rolling WIDTH: 1, 2, 3 or 4 bytes, got " + Quoted(fields[3]);
        return std::nullopt;
    }
    const std::string order = Lower(fields[4]);
    if (order != "le" && order != "be") {
        error = "--rolling ORDER: le or be, got " + Quoted(fields[4]);
        return std::nullopt;
    }
    const int width = fields[3][0] - '0';
    const std::optional<int64_t> initial = DecimalValue(fields[1]);
    const std::optional<int64_t> step = DecimalValue(fields[2]);
    const RollingValueProblem problem = !initial ? RollingValueProblem::InitialOutOfRange
                                        : !step  ? RollingValueProblem::StepOutOfRange
                                                 : CheckRollingValues(*initial, *step, width);
    switch (problem) {
        case RollingValueProblem::None:
            break;
        case RollingValueProblem::InitialOutOfRange:
            error = "--rolling INITIAL: " + fields[1] + " is outside " + kInt32Range;
            return std::nullopt;
        case RollingValueProblem::StepOutOfRange:
            error = "--rolling STEP: " + fields[2] + " is outside " + kInt32Range;
            return std::nullopt;
        case RollingValueProblem::InitialTooWide:
            error = "--rolling INITIAL: " + fields[1] + " does not fit " + fields[3] +
                    (width == 1 ? " byte" : " bytes") + " (0.." +
                    std::to_string(RollingCodeMax(width)) + ")";
            return std::nullopt;
    }
    rolling.flags = ROLLING_ENABLED;
    rolling.address = *address;
    rolling.initialValue = int32_t(*initial);
    rolling.step = int32_t(*step);
    rolling.format = uint8_t((order == "be" ? 4 : 0) + (width - 1));
    return rolling;
}

std::optional<uint8_t> ParseSeries(const std::string& text, std::string& error) {
    if (AllDigits(text) && text.size() == 1 && text[0] - '0' < SERIES_COUNT) {
        return uint8_t(text[0] - '0');
    }
    for (int i = 0; i < SERIES_COUNT; ++i) {
        if (Lower(text) == Lower(SERIES_NAMES[size_t(i)])) {
            return uint8_t(i);
        }
    }
    error = "--series: " + Quoted(text) + " is none of STM32F0XX..STM32F4XX, STM32L0XX, " +
            "STM32L1XX or 0.." + std::to_string(SERIES_COUNT - 1);
    return std::nullopt;
}

bool CheckCount(const std::string& text, std::string& error) {
    if (!AllDigits(text)) {
        error = "--count: not a number: " + Quoted(text);
        return false;
    }
    // The field is signed 32-bit.
    const std::optional<int64_t> count = DecimalValue(text);
    if (!count || *count > std::numeric_limits<int32_t>::max()) {
        error = "--count: " + text + " is above 2147483647";
        return false;
    }
    return true;
}

// --address as job repin takes it.
std::optional<uint32_t> ParseRepinAddress(const std::string& text, std::string& error) {
    if (text.empty()) {
        error = "--address: expected ADDR";
        return std::nullopt;
    }
    const bool prefixed = text.size() >= 2 && text[0] == '0' && AsciiLower(text[1]) == 'x';
    const std::string digits = prefixed ? text.substr(2) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsHexDigit)) {
        error = "--address: not a hexadecimal number: \"" + text + "\"";
        return std::nullopt;
    }
    if (digits.size() > 8) {
        error = std::string("--address: ") + MSG_ADDRESS_RANGE;
        return std::nullopt;
    }
    return uint32_t(std::stoul(digits, nullptr, 16));
}

}  // namespace tarvex::cli
