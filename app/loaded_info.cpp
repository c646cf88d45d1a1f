#include "app/loaded_info.h"

#include <QCoreApplication>
#include <vector>

#include "app/serial_text.h"

namespace tarvex {

namespace {

QString Tr(const char* text) {
    return QCoreApplication::translate("tarvex::LoadedInfo", text);
}

QString Hex32(uint32_t value) {
    return QStringLiteral("0x") +
           QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

LoadedImageFacts DescribeImage(const ImageBuffer& image, ImageType type) {
    LoadedImageFacts facts;
    facts.type = type;
    facts.length = image.length;
    facts.first = image.loadAddress;
    facts.last = image.loadAddress + (image.length > 0 ? image.length - 1 : 0);
    // The storage behind the image may hold anything: the download pads with 0xFF.
    std::vector<uint8_t> padded(image.data, image.data + image.length);
    padded.resize(PaddedLength(image.length), 0xFF);
    facts.crc = crc32_words(padded.data(), uint32_t(padded.size() / 4));
    return facts;
}

QString LoadedImageText(const LoadedImageFacts& facts) {
    //: %1 type (HEX, BIN, ELF, SREC), %2 first and %3 last address, %4 the
    //: length in bytes, %5 the CRC-32.
    return Tr(QT_TRANSLATE_NOOP("tarvex::LoadedInfo", "%1 %2–%3 · %4 字节 · CRC-32 %5"))
        .arg(QString::fromLatin1(ImageTypeName(facts.type)).toUpper(), Hex32(facts.first),
             Hex32(facts.last))
        .arg(facts.length)
        .arg(Hex32(facts.crc));
}

QString NextSerialsText(const RollingCodeSettings& rolling, std::optional<int32_t> countLimit) {
    if ((rolling.flags & ROLLING_ENABLED) == 0) {
        return Tr(QT_TRANSLATE_NOOP("tarvex::LoadedInfo", "作业不写序列号"));
    }
    std::optional<int64_t> count;
    if (countLimit) {
        count = *countLimit;
    }
    return Tr(QT_TRANSLATE_NOOP("tarvex::LoadedInfo", "下一序列号 %1"))
        .arg(SerialRangeDisplay(SerialRangeOf(rolling, count)));
}

}  // namespace tarvex
