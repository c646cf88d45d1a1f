#include "job/messages.h"

#include <string_view>

namespace tarvex {

namespace {

// Every tail is "%s" and the words that follow the message they end.
constexpr bool TailsFollowTheirMessage() {
    for (const MessageId id : {MessageId::TailNoCompleteJob, MessageId::TailJobAreaCleared,
                               MessageId::TailJobNotWhole}) {
        for (const Language language : {Language::Chinese, Language::English}) {
            if (std::string_view(MessageText(id, language)).substr(0, 2) != "%s") {
                return false;
            }
        }
    }
    return true;
}
static_assert(TailsFollowTheirMessage());

// Every id has its row, with words in both columns.
constexpr bool EveryIdHasItsRow() {
    for (int i = int(MessageId::CaptionInfo); i <= int(MessageId::FlagLockChip); ++i) {
        const MessageRow& row = MessageRowOf(MessageId(i));
        if (row.id != MessageId(i) || *row.chinese == 0 || *row.english == 0) {
            return false;
        }
    }
    return true;
}
static_assert(EveryIdHasItsRow());

// FailureFormat's "%s" and "%02d", in the order they stand.
std::string FillFailure(std::string_view format, std::string_view prefix, int point) {
    std::string number = std::to_string(point);
    if (number.size() < 2) {
        number.insert(0, 2 - number.size(), '0');
    }
    std::string text;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format.substr(i, 2) == "%s") {
            text += prefix;
            ++i;
        } else if (format.substr(i, 4) == "%02d") {
            text += number;
            i += 3;
        } else {
            text += format[i];
        }
    }
    return text;
}

std::string_view TailWords(MessageId tail, Language language) {
    return std::string_view(MessageText(tail, language)).substr(2);
}

}  // namespace

bool IsNumbered(MessageId id) {
    switch (id) {
        case MessageId::VersionReadFailed:
        case MessageId::UploadFailed:
        case MessageId::DownloadFailed:
        case MessageId::FirmwareUpdateFailed:
            return true;
        default:
            return false;
    }
}

std::string Render(const Message& message, Language language) {
    std::string text;
    if (message.id == MessageId::Free) {
        text = message.text;
    } else if (IsNumbered(message.id)) {
        text = FillFailure(MessageText(MessageId::FailureFormat, language),
                           MessageText(message.id, language), message.point);
    } else {
        text = MessageText(message.id, language);
    }
    if (message.tail != MessageId::None) {
        text += TailWords(message.tail, language);
    }
    return text;
}

std::string FailureMessage(const char* prefix, int code) {
    return FillFailure(FAILURE_FORMAT, prefix, code);
}

std::string NoCompleteJobMessage(const std::string& message) {
    return message + std::string(TailWords(MessageId::TailNoCompleteJob, Language::Chinese));
}

std::string JobAreaMessage(const std::string& message, bool cleared) {
    const MessageId tail = cleared ? MessageId::TailJobAreaCleared : MessageId::TailJobNotWhole;
    return message + std::string(TailWords(tail, Language::Chinese));
}

}  // namespace tarvex
