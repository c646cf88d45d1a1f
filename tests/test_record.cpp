#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "job/job_record.h"
#include "job/sha256.h"

using namespace tarvex;

Q_DECLARE_METATYPE(tarvex::JobRecord)
Q_DECLARE_METATYPE(tarvex::JobTime)
Q_DECLARE_METATYPE(tarvex::RollingCodeSettings)

namespace {

// The stored job of a.hex: series 1, verify with sector erase, no count
// limit, 1004 bytes at 0x08000000, 2020-05-07 08:09:10, rolling code off.
const char* const A_HEX_RECORD =
    "AA 06 01 02 00 00 00 00 00 00 00 00 00 00 00 08 EC 03 00 00 14 05 07 08 09 0A 00 00 00 40 "
    "00 08 00 00 00 00 00 00 00 00 01 00 00 00 03";

JobRecord AHexRecord() {
    JobRecord r;
    r.nameLength = 6;
    r.series = 1;
    r.flags = JOB_FLAG_VERIFY;
    r.loadAddress = 0x08000000;
    r.length = 1004;
    r.year = 20;
    r.month = 5;
    r.day = 7;
    r.hour = 8;
    r.minute = 9;
    r.second = 10;
    r.rollingAddress = 0x08004000;
    r.rollingStep = 1;
    r.rollingFormat = 3;
    return r;
}

QByteArray ToBytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A record as a read returns it: the 45 bytes and whatever lies behind them.
RecordAsRead AsRead(const QByteArray& record) {
    RecordAsRead bytes;
    bytes.fill(0x5A);
    std::copy(record.begin(), record.end(), bytes.begin());
    return bytes;
}

RecordAsRead AsRead(const JobRecord& record) {
    const JobRecordBytes b = EncodeJobRecord(record);
    return AsRead(ToBytes(b.data(), b.size()));
}

QStringList RowTexts(const std::vector<JobViewRow>& rows) {
    QStringList texts;
    for (const JobViewRow& row : rows) {
        texts << QString::fromStdString(row.label + "=" + row.value);
    }
    return texts;
}

}  // namespace

class TestRecord : public QObject {
    Q_OBJECT

  private slots:
    void sha256_data();
    void sha256();
    void encodeRecord_data();
    void encodeRecord();
    void decodeKeepsEveryByte_data();
    void decodeKeepsEveryByte();
    void buildRecord_data();
    void buildRecord();
    void localTimeIsNow();

    void jobViewRows_data();
    void jobViewRows();
    void viewValue_data();
    void viewValue();
    void seriesNamesMatchView();
    void selectSeries_data();
    void selectSeries();

    void encodeName_data();
    void encodeName();
    void decodeName_data();
    void decodeName();
    void nameRoundTrip_data();
    void nameRoundTrip();
    void nameLengthToRead_data();
    void nameLengthToRead();

    void parseDecimal_data();
    void parseDecimal();
};

void TestRecord::encodeRecord_data() {
    QTest::addColumn<JobRecord>("record");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("a.hex") << AHexRecord() << QByteArray::fromHex(A_HEX_RECORD);

    // Every field distinct and with all of its bytes set apart, so that a
    // swapped, shifted or narrowed field shows.
    JobRecord r;
    r.nameLength = 55;
    r.series = 6;
    r.flags = 0x3F;
    r.countLimit = -2;
    r.programmedCount = 0x01020304;
    r.loadAddress = 0x08001234;
    r.length = 0x000A0B0C;
    r.year = 26;
    r.month = 12;
    r.day = 31;
    r.hour = 23;
    r.minute = 59;
    r.second = 58;
    r.rollingFlags = 0x0201;
    r.rollingAddress = 0x20003FFC;
    r.rollingInitial = -100;
    r.rollingCurrent = 0x7FFFFFFF;
    r.rollingStep = -1;
    r.rollingFormat = 0x07;
    QTest::newRow("every field distinct")
        << r
        << QByteArray::fromHex(
               "AA 37 06 3F FE FF FF FF 04 03 02 01 34 12 00 08 0C 0B 0A 00 1A 0C 1F "
               "17 3B 3A 01 02 FC 3F 00 20 9C FF FF FF FF FF FF 7F FF FF FF FF 07");
}

void TestRecord::encodeRecord() {
    QFETCH(JobRecord, record);
    QFETCH(QByteArray, bytes);

    const JobRecordBytes encoded = EncodeJobRecord(record);
    QCOMPARE(ToBytes(encoded.data(), encoded.size()).toHex(' '), bytes.toHex(' '));
    QVERIFY(DecodeJobRecord(reinterpret_cast<const uint8_t*>(bytes.constData())) == record);
}

void TestRecord::decodeKeepsEveryByte_data() {
    QTest::addColumn<QByteArray>("bytes");

    QByteArray ramp;
    for (int i = 0; i < int(JOB_RECORD_LENGTH); ++i) {
        ramp.append(char(0x80 + i));
    }
    QTest::newRow("ramp") << ramp;
    QTest::newRow("erased") << QByteArray(JOB_RECORD_LENGTH, char(0xFF));
}

void TestRecord::decodeKeepsEveryByte() {
    QFETCH(QByteArray, bytes);

    const JobRecord decoded = DecodeJobRecord(reinterpret_cast<const uint8_t*>(bytes.constData()));
    const JobRecordBytes encoded = EncodeJobRecord(decoded);
    QCOMPARE(ToBytes(encoded.data(), encoded.size()).toHex(' '), bytes.toHex(' '));
}

void TestRecord::buildRecord_data() {
    QTest::addColumn<int>("nameLength");
    QTest::addColumn<int>("series");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("countLimit");
    QTest::addColumn<uint>("loadAddress");
    QTest::addColumn<uint>("paddedLength");
    QTest::addColumn<JobTime>("time");
    QTest::addColumn<RollingCodeSettings>("rolling");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("a.hex, rolling code at its defaults")
        << 6 << 1 << 0x02 << 0 << 0x08000000u << 1004u << JobTime{2020, 5, 7, 8, 9, 10}
        << RollingCodeSettings{} << QByteArray::fromHex(A_HEX_RECORD);

    // The current value starts as the initial value; the year is stored from 2000.
    QTest::newRow("rolling code on, 2026")
        << 11 << 0 << 0x1A << 500 << 0x08004000u << 0x200u << JobTime{2026, 12, 31, 23, 59, 59}
        << RollingCodeSettings{1, 0x0800F000, 1000, -3, 0x05}
        << QByteArray::fromHex(
               "AA 0B 00 1A F4 01 00 00 00 00 00 00 00 40 00 08 00 02 00 00 1A 0C 1F "
               "17 3B 3B 01 00 00 F0 00 08 E8 03 00 00 E8 03 00 00 FD FF FF FF 05");
}

void TestRecord::buildRecord() {
    QFETCH(int, nameLength);
    QFETCH(int, series);
    QFETCH(int, flags);
    QFETCH(int, countLimit);
    QFETCH(uint, loadAddress);
    QFETCH(uint, paddedLength);
    QFETCH(JobTime, time);
    QFETCH(RollingCodeSettings, rolling);
    QFETCH(QByteArray, bytes);

    const JobRecord record = BuildJobRecord(uint8_t(nameLength), uint8_t(series), uint8_t(flags),
                                            countLimit, loadAddress, paddedLength, time, rolling);
    const JobRecordBytes encoded = EncodeJobRecord(record);
    QCOMPARE(ToBytes(encoded.data(), encoded.size()).toHex(' '), bytes.toHex(' '));
}

void TestRecord::localTimeIsNow() {
    const JobTime t = LocalJobTime();
    const QDateTime stamped(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second));
    QVERIFY2(stamped.isValid(), "not a calendar date and time");
    // Wide enough for a slow machine; a wrong field is off by hours or more.
    QVERIFY2(qAbs(stamped.secsTo(QDateTime::currentDateTime())) <= 300,
             qPrintable(stamped.toString(Qt::ISODate)));
}

void TestRecord::jobViewRows_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<uint>("version");
    QTest::addColumn<QStringList>("rows");

    const QStringList aHex = {
        "名称=a.hex",      "类型=STM32F1XX", "设置=|校验数据|擦除扇区",  "次数=---", "已编=---",
        "地址=0x08000000", "长度=1004",      "时间=2020/05/07 08:09:10",
    };
    QTest::newRow("a.hex, newer kind") << "a.hex" << QByteArray::fromHex(A_HEX_RECORD) << 0x1000u
                                       << (aHex + QStringList{"选项=---"});
    QTest::newRow("a.hex, older kind")
        << "a.hex" << QByteArray::fromHex(A_HEX_RECORD) << 0x0FFFu << aHex;

    // Erased storage carries no mark; it is shown all the same.
    const QByteArray erased(JOB_RECORD_LENGTH, char(0xFF));
    const QStringList erasedRows = {
        "名称=",
        "类型=STM32L250XX",
        "设置=|读保护|校验数据|重启运行|擦除全片|编程次数|锁死芯片",
        "次数=-1",
        "已编=-1",
        "地址=0xffffffff",
        "长度=-1",
        "时间=20255/255/255 255:255:255",
    };
    QTest::newRow("erased, newer kind")
        << "" << erased << 0xFFFFFFFFu
        << (erasedRows + QStringList{"选项=地址:0xffffffff 起始:-1 数值:-1 步进:-1"});
    QTest::newRow("erased, older kind, rolling bytes set") << "" << erased << 0x0700u << erasedRows;
}

void TestRecord::jobViewRows() {
    QFETCH(QString, name);
    QFETCH(QByteArray, record);
    QFETCH(uint, version);
    QFETCH(QStringList, rows);

    QCOMPARE(RowTexts(JobViewRows(name.toStdString(), AsRead(record), version)), rows);
}

void TestRecord::viewValue_data() {
    QTest::addColumn<JobRecord>("record");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("value");

    auto add = [](const char* rowName, auto change, const char* label, const char* value) {
        JobRecord r = AHexRecord();
        change(r);
        QTest::newRow(rowName) << r << QString(label) << QString(value);
    };

    add(
        "series 0", [](JobRecord& r) { r.series = 0; }, "类型", "STM32F0XX");
    add(
        "series 4", [](JobRecord& r) { r.series = 4; }, "类型", "STM32F4XX");
    add(
        "series 5", [](JobRecord& r) { r.series = 5; }, "类型", "STM32L0XX");
    add(
        "series 6", [](JobRecord& r) { r.series = 6; }, "类型", "STM32L1XX");
    add(
        "series 7", [](JobRecord& r) { r.series = 7; }, "类型", "STM32L2XX");
    add(
        "series 255", [](JobRecord& r) { r.series = 255; }, "类型", "STM32L250XX");

    add(
        "flags 0x00", [](JobRecord& r) { r.flags = 0x00; }, "设置", "|擦除扇区");
    add(
        "flags 0x02", [](JobRecord& r) { r.flags = 0x02; }, "设置", "|校验数据|擦除扇区");
    add(
        "flags 0x08", [](JobRecord& r) { r.flags = 0x08; }, "设置", "|擦除全片");
    add(
        "flags 0x25", [](JobRecord& r) { r.flags = 0x25; }, "设置",
        "|读保护|重启运行|擦除扇区|锁死芯片");
    add(
        "flags 0x3F", [](JobRecord& r) { r.flags = 0x3F; }, "设置",
        "|读保护|校验数据|重启运行|擦除全片|编程次数|锁死芯片");
    add(
        "flags 0xC0, bits 6 and 7 unnamed", [](JobRecord& r) { r.flags = 0xC0; }, "设置",
        "|擦除扇区");

    auto counts = [](uint8_t flags, int32_t limit, int32_t done) {
        return [=](JobRecord& r) {
            r.flags = flags;
            r.countLimit = limit;
            r.programmedCount = done;
        };
    };
    add("bit 4 clear hides the limit", counts(0x2F, 100, 7), "次数", "---");
    add("bit 4 clear hides the count", counts(0x2F, 100, 7), "已编", "---");
    add("bit 4 set shows the limit", counts(0x10, 100, 7), "次数", "100");
    add("bit 4 set shows the count", counts(0x10, 100, 7), "已编", "7");
    add("limit 0xFFFFFFFF", counts(0x10, -1, 0), "次数", "-1");
    add("negative count", counts(0x10, 0, -5), "已编", "-5");

    add(
        "address, low", [](JobRecord& r) { r.loadAddress = 0x1FE0; }, "地址", "0x00001fe0");
    add(
        "address, all digits", [](JobRecord& r) { r.loadAddress = 0xABCDEF01; }, "地址",
        "0xabcdef01");
    add(
        "length 0xFFFFFFFF", [](JobRecord& r) { r.length = 0xFFFFFFFF; }, "长度", "-1");
    add(
        "length 0x80000000", [](JobRecord& r) { r.length = 0x80000000; }, "长度", "-2147483648");

    auto at = [](uint8_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t s) {
        return [=](JobRecord& r) {
            r.year = y;
            r.month = mo;
            r.day = d;
            r.hour = h;
            r.minute = mi;
            r.second = s;
        };
    };
    add("time 2020-05-07", at(20, 5, 7, 8, 9, 10), "时间", "2020/05/07 08:09:10");
    add("time 2000-01-01", at(0, 1, 1, 0, 0, 0), "时间", "2000/01/01 00:00:00");
    add("time 2099-12-31", at(99, 12, 31, 23, 59, 58), "时间", "2099/12/31 23:59:58");

    auto rolling = [](uint16_t flags, uint32_t address, int32_t initial, int32_t current,
                      int32_t step) {
        return [=](JobRecord& r) {
            r.rollingFlags = flags;
            r.rollingAddress = address;
            r.rollingInitial = initial;
            r.rollingCurrent = current;
            r.rollingStep = step;
        };
    };
    add("rolling on", rolling(1, 0x08004000, 0, 5, 1), "选项",
        "地址:0x8004000 起始:0 数值:5 步进:1");
    add("rolling on, negative numbers", rolling(0x0101, 0x20000000, -10, -4, -2), "选项",
        "地址:0x20000000 起始:-10 数值:-4 步进:-2");
    add("rolling off", rolling(0, 0x08004000, 0, 5, 1), "选项", "---");
    add("rolling flags without bit 0", rolling(0x0002, 0x08004000, 0, 5, 1), "选项", "---");
}

void TestRecord::viewValue() {
    QFETCH(JobRecord, record);
    QFETCH(QString, label);
    QFETCH(QString, value);

    const std::vector<JobViewRow> rows = JobViewRows("a.hex", AsRead(record), 0x1000);
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const JobViewRow& r) {
        return r.label == label.toStdString();
    });
    QVERIFY2(row != rows.end(), qPrintable(label));
    QCOMPARE(QString::fromStdString(row->value), value);
}

void TestRecord::seriesNamesMatchView() {
    // The series list and the view name a series the same way.
    for (int i = 0; i < SERIES_COUNT; ++i) {
        QCOMPARE(QString(SERIES_NAMES[size_t(i)]), QString::fromStdString(SeriesText(uint8_t(i))));
    }
}

void TestRecord::selectSeries_data() {
    QTest::addColumn<int>("series");
    QTest::addColumn<uint>("version");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("older kind names its series") << 3 << 0x0102u << 1 << false;
    QTest::newRow("older kind, series 0") << 3 << 0x0000u << 0 << false;
    QTest::newRow("older kind, series 6") << 0 << 0x0600u << 6 << false;
    QTest::newRow("older kind, series 7: none") << 3 << 0x0700u << -1 << false;
    QTest::newRow("older kind, highest") << 3 << 0x0FFFu << -1 << false;
    QTest::newRow("older kind, only bits 8 to 11") << 3 << 0x0002u << 0 << false;
    QTest::newRow("newer kind takes the record") << 3 << 0x1002u << 3 << true;
    QTest::newRow("newer kind, series 6") << 6 << 0x1000u << 6 << true;
    QTest::newRow("newer kind, series 7: none") << 7 << 0x1000u << -1 << true;
    QTest::newRow("newer kind, erased: none") << 255 << 0x1000u << -1 << true;
    QTest::newRow("newer kind ignores bits 8 to 11") << 2 << 0x1500u << 2 << true;
}

void TestRecord::selectSeries() {
    QFETCH(int, series);
    QFETCH(uint, version);
    QFETCH(int, index);
    QFETCH(bool, enabled);

    const SeriesChoice choice = SelectSeries(uint8_t(series), version);
    QCOMPARE(choice.index, index);
    QCOMPARE(choice.enabled, enabled);
}

void TestRecord::encodeName_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("stored");  // zero included

    const QByteArray ascii60 = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWX";
    const QByteArray cheng = "程";  // GBK B3 CC
    QByteArray chinese28;
    QByteArray gbk27;
    for (int i = 0; i < 28; ++i) {
        chinese28 += cheng;
        if (i < 27) {
            gbk27 += QByteArray::fromHex("B3 CC");
        }
    }

    QTest::newRow("a.hex") << QByteArray("a.hex") << QByteArray::fromHex("61 2E 68 65 78 00");
    QTest::newRow("empty") << QByteArray() << QByteArray(1, '\0');
    QTest::newRow("10 ASCII") << QByteArray("abcdef.hex") << QByteArray("abcdef.hex", 11);
    QTest::newRow("54 ASCII fit") << ascii60.left(54) << ascii60.left(54) + '\0';
    QTest::newRow("60 ASCII cut to 54") << ascii60 << ascii60.left(54) + '\0';
    QTest::newRow("Chinese") << QByteArray("程序.hex")
                             << QByteArray::fromHex("B3 CC D0 F2 2E 68 65 78 00");
    QTest::newRow("double byte fits at the end")
        << ascii60.left(52) + "程序" << ascii60.left(52) + QByteArray::fromHex("B3 CC 00");
    QTest::newRow("double byte would be split")
        << ascii60.left(53) + "程序" << ascii60.left(53) + '\0';
    QTest::newRow("28 double-byte characters") << chinese28 << gbk27 + '\0';
    QTest::newRow("emoji unmappable") << QByteArray("a😀b.hex") << QByteArray("a?b.hex", 8);
    QTest::newRow("hangul unmappable") << QByteArray("한.bin") << QByteArray("?.bin", 6);
    QTest::newRow("euro sign") << QByteArray("€.bin") << QByteArray::fromHex("80 2E 62 69 6E 00");
    QTest::newRow("invalid UTF-8 bytes") << QByteArray(
                                                "a\xFF\xFE"
                                                "b")
                                         << QByteArray("a??b", 5);
    QTest::newRow("UTF-8 cut off at the end") << QByteArray("ab\xE7\xA8") << QByteArray("ab??", 5);
}

void TestRecord::encodeName() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, stored);

    const EncodedJobName encoded = EncodeJobName(name.toStdString());
    QCOMPARE(int(encoded.length), int(stored.size()));
    QCOMPARE(ToBytes(encoded.bytes.data(), encoded.length).toHex(' '), stored.toHex(' '));
    QVERIFY(std::all_of(encoded.bytes.begin() + encoded.length, encoded.bytes.end(),
                        [](uint8_t b) { return b == 0; }));
}

void TestRecord::decodeName_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("ends at the zero") << QByteArray("abcd\0junk", 9) << 9 << QByteArray("abcd");
    QTest::newRow("64 bytes, no zero") << QByteArray(64, 'x') << 64 << QByteArray(64, 'x');
    QTest::newRow("capped at 64") << QByteArray(70, 'y') << 70 << QByteArray(64, 'y');
    QTest::newRow("ends at size") << QByteArray("abcdef") << 3 << QByteArray("abc");
    QTest::newRow("size 0") << QByteArray("abc") << 0 << QByteArray();
    QTest::newRow("zero first") << QByteArray("\0abc", 4) << 4 << QByteArray();
    QTest::newRow("GBK") << QByteArray::fromHex("B3 CC D0 F2 2E 68 65 78 00") << 9
                         << QByteArray("程序.hex");
    QTest::newRow("euro sign") << QByteArray::fromHex("80 41") << 2 << QByteArray("€A");
    QTest::newRow("lead byte at the end") << QByteArray("ab\xB3") << 3 << QByteArray("ab?");
    QTest::newRow("pair cut by the cap")
        << QByteArray(63, 'x') + QByteArray::fromHex("B3 CC") << 65 << QByteArray(63, 'x') + '?';
    QTest::newRow("invalid byte") << QByteArray(
                                         "a\xFF"
                                         "b")
                                  << 3 << QByteArray("a?b");
    // A well-formed but unassigned pair is one character, not "?" and "@".
    QTest::newRow("unassigned pair") << QByteArray(
                                            "a\xA1\x40"
                                            "b")
                                     << 4 << QByteArray("a?b");
    QTest::newRow("lead byte before a non-trail byte") << QByteArray(
                                                              "\x81"
                                                              "0x")
                                                       << 3 << QByteArray("?0x");
}

void TestRecord::decodeName() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, size);
    QFETCH(QByteArray, name);

    const std::string decoded =
        DecodeJobName(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(size));
    QCOMPARE(QByteArray::fromStdString(decoded), name);
}

void TestRecord::nameRoundTrip_data() {
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("ASCII") << QByteArray("APP_v1.2.HEX");
    QTest::newRow("Chinese") << QByteArray("程序.hex");
    QTest::newRow("mixed") << QByteArray("测试 文件(2)_固件.bin");
    QTest::newRow("full-width punctuation") << QByteArray("【主板】，版本一。hex");
}

void TestRecord::nameRoundTrip() {
    QFETCH(QByteArray, name);

    const EncodedJobName encoded = EncodeJobName(name.toStdString());
    QCOMPARE(QByteArray::fromStdString(DecodeJobName(encoded.bytes.data(), encoded.length)), name);
}

void TestRecord::nameLengthToRead_data() {
    QTest::addColumn<int>("lengthByte");
    QTest::addColumn<uint>("toRead");

    QTest::newRow("0") << 0 << 0u;
    QTest::newRow("11") << 11 << 11u;
    QTest::newRow("55") << 55 << 55u;
    QTest::newRow("64") << 64 << 64u;
    QTest::newRow("65") << 65 << 64u;
    QTest::newRow("200") << 200 << 64u;
    QTest::newRow("erased") << 0xFF << 64u;
}

void TestRecord::nameLengthToRead() {
    QFETCH(int, lengthByte);
    QFETCH(uint, toRead);

    RecordAsRead record;
    record.fill(0x05);
    record[1] = uint8_t(lengthByte);
    QCOMPARE(NameLengthToRead(record), toRead);
}

void TestRecord::parseDecimal_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");

    const int max = std::numeric_limits<int32_t>::max();
    const int min = std::numeric_limits<int32_t>::min();

    QTest::newRow("zero") << QByteArray("0") << 0;
    QTest::newRow("plain") << QByteArray("1234") << 1234;
    QTest::newRow("leading zeros") << QByteArray("00012") << 12;
    QTest::newRow("blanks before") << QByteArray(" \t\n\v\f\r42") << 42;
    QTest::newRow("trailing text") << QByteArray("42abc") << 42;
    QTest::newRow("stops at a blank") << QByteArray("1 2") << 1;
    QTest::newRow("plus") << QByteArray("+5") << 5;
    QTest::newRow("minus") << QByteArray("-17") << -17;
    QTest::newRow("empty") << QByteArray("") << 0;
    QTest::newRow("letters") << QByteArray("abc") << 0;
    QTest::newRow("sign alone") << QByteArray("-") << 0;
    QTest::newRow("two signs") << QByteArray("+-3") << 0;
    QTest::newRow("blank after sign") << QByteArray("- 3") << 0;
    QTest::newRow("hex is not read") << QByteArray("0x1F") << 0;
    QTest::newRow("int32 max") << QByteArray("2147483647") << max;
    QTest::newRow("one above max") << QByteArray("2147483648") << max;
    QTest::newRow("far above max") << QByteArray("99999999999999999999999999") << max;
    QTest::newRow("int32 min") << QByteArray("-2147483648") << min;
    QTest::newRow("one below min") << QByteArray("-2147483649") << min;
    QTest::newRow("far below min") << QByteArray("-99999999999999999999999999") << min;
}

void TestRecord::parseDecimal() {
    QFETCH(QByteArray, text);
    QFETCH(int, value);

    QCOMPARE(ParseDecimalSaturating(text.toStdString()), value);
}

QTEST_GUILESS_MAIN(TestRecord)
// The job log's file digest, against the FIPS 180-4 examples and the long
// message of the NIST test vectors; fed whole and in uneven pieces.
void TestRecord::sha256_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("repeat");
    QTest::addColumn<QString>("digest");

    QTest::newRow("empty") << QByteArray() << 1
                           << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    QTest::newRow("abc") << QByteArray("abc") << 1
                         << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    QTest::newRow("448 bits, two blocks")
        << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq") << 1
        << "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
    QTest::newRow("896 bits")
        << QByteArray(
               "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmno"
               "pqklmnopqrlmnopqrsmnopqrstnopqrstu")
        << 1 << "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1";
    QTest::newRow("one million a")
        << QByteArray(1000, 'a') << 1000
        << "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
}

void TestRecord::sha256() {
    QFETCH(QByteArray, message);
    QFETCH(int, repeat);
    QFETCH(QString, digest);
    tarvex::Sha256 whole;
    tarvex::Sha256 pieces;
    for (int r = 0; r < repeat; ++r) {
        whole.Update(message.constData(), size_t(message.size()));
        // 1, 2, 3 ... bytes at a time: every split of a block is crossed.
        for (qsizetype at = 0, step = 1; at < message.size(); at += step, ++step) {
            pieces.Update(message.constData() + at, size_t(std::min(step, message.size() - at)));
        }
    }
    QCOMPARE(QString::fromStdString(tarvex::Sha256::Hex(whole.Finish())), digest);
    QCOMPARE(QString::fromStdString(tarvex::Sha256::Hex(pieces.Finish())), digest);
}

#include "test_record.moc"
