#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include <unistd.h>

#include "hex_text.h"
#include "image/hex_reader.h"
#include "image/image_buffer.h"
#include "image/image_file.h"

using namespace tarvex;

Q_DECLARE_METATYPE(tarvex::ImageType)

namespace {

// Storage bytes that no load has touched yet.
constexpr char MARK = 0x5A;

QByteArray Record(int type, uint16_t address, const QByteArray& data, int declaredCount = -1,
                  int checksumDelta = 0) {
    return HexRecordLine(type, address, data, declaredCount, checksumDelta);
}

QByteArray Data(uint16_t address, const QByteArray& bytes) {
    return Record(0x00, address, bytes);
}

QByteArray BigEndian16(uint16_t value) {
    QByteArray bytes;
    bytes.append(char(value >> 8));
    bytes.append(char(value & 0xFF));
    return bytes;
}

QByteArray Linear(uint16_t upper) {
    return Record(0x04, 0, BigEndian16(upper));
}

QByteArray Segment(uint16_t paragraph) {
    return Record(0x02, 0, BigEndian16(paragraph));
}

const QByteArray kEof = ":00000001FF\n";

QByteArray Pattern(int size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        bytes[i] = char(seed + i * 7);
    }
    return bytes;
}

QByteArray Ff(int size) {
    return QByteArray(size, char(0xFF));
}

QByteArray RandomBytes(qsizetype size, quint32 seed) {
    QRandomGenerator rng(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = char(rng.generate());
    }
    return bytes;
}

QByteArray FromHex(const char* hex) {
    return QByteArray::fromHex(hex);
}

QByteArray ReadFixture(const char* name) {
    QFile file(QStringLiteral(TARVEX_TEST_DATA "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("missing fixture %s", name);
    }
    return file.readAll();
}

std::string WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        qFatal("cannot write %s", qPrintable(path));
    }
    return path.toStdString();
}

QByteArray StorageAt(const ImageBuffer& image, int offset, int size) {
    return QByteArray(reinterpret_cast<const char*>(image.data) + offset, size);
}

void MarkStorage(ImageBuffer& image) {
    std::memset(image.data, MARK, IMAGE_STORAGE_SIZE);
}

bool StorageAllMarked(const ImageBuffer& image) {
    return std::all_of(image.data, image.data + IMAGE_STORAGE_SIZE,
                       [](uint8_t b) { return b == uint8_t(MARK); });
}

}  // namespace

class TestImage : public QObject {
    Q_OBJECT

  private slots:
    void storageStartsEmpty();

    void crcCheckValues_data();
    void crcCheckValues();
    void crcFastMatchesBitwise_data();
    void crcFastMatchesBitwise();

    void nextLine_data();
    void nextLine();
    void lineCursorsAreIndependent();

    void readHex_data();
    void readHex();
    void readHexOpenFailure_data();
    void readHexOpenFailure();
    void readHexFromObjcopy();

    void loadBin_data();
    void loadBin();
    void loadBinOpenFailure();

    void namesAndTypes_data();
    void namesAndTypes();
    void startAddress_data();
    void startAddress();
    void loadStep_data();
    void loadStep();
    void loadFailureReasons_data();
    void loadFailureReasons();
};

void TestImage::storageStartsEmpty() {
    ImageStorage storage;
    const ImageBuffer& image = storage.image();
    QVERIFY(image.data != nullptr);
    QCOMPARE(image.length, 0u);
    QCOMPARE(image.capacity, IMAGE_CAPACITY);
    QVERIFY(
        std::all_of(image.data, image.data + IMAGE_STORAGE_SIZE, [](uint8_t b) { return b == 0; }));
}

void TestImage::crcCheckValues_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint32>("crc");

    QTest::newRow("no words") << QByteArray() << quint32(0xFFFFFFFF);
    QTest::newRow("zero word") << FromHex("00000000") << quint32(0xC704DD7B);
    QTest::newRow("all ones") << FromHex("FFFFFFFF") << quint32(0x00000000);
    QTest::newRow("abcd") << QByteArray("abcd") << quint32(0xA62F1C36);
    QTest::newRow("abcdefgh") << QByteArray("abcdefgh") << quint32(0x18C4859C);
    QTest::newRow("01..08") << FromHex("0102030405060708") << quint32(0xA3141BDA);
}

void TestImage::crcCheckValues() {
    QFETCH(QByteArray, bytes);
    QFETCH(quint32, crc);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    const uint32_t words = uint32_t(bytes.size() / 4);
    QCOMPARE(crc32_words_bitwise(data, words), crc);
    QCOMPARE(crc32_words(data, words), crc);

    // The image storage gives no alignment guarantee to a caller's pointer.
    QByteArray shifted = '\0' + bytes;
    QCOMPARE(crc32_words(reinterpret_cast<const uint8_t*>(shifted.constData()) + 1, words), crc);
}

void TestImage::crcFastMatchesBitwise_data() {
    QTest::addColumn<quint32>("words");
    QTest::addColumn<int>("misalign");

    QTest::newRow("0 words") << quint32(0) << 0;
    QTest::newRow("1 word") << quint32(1) << 0;
    QTest::newRow("2 words") << quint32(2) << 0;
    QTest::newRow("3 words, unaligned") << quint32(3) << 1;
    QTest::newRow("1001 words, unaligned") << quint32(1001) << 3;
    QTest::newRow("firmware, 6187 words") << quint32(6187) << 0;
    QTest::newRow("whole storage") << quint32(IMAGE_STORAGE_SIZE / 4) << 0;
}

void TestImage::crcFastMatchesBitwise() {
    QFETCH(quint32, words);
    QFETCH(int, misalign);
    const QByteArray bytes = RandomBytes(qsizetype(words) * 4 + misalign, words + 17);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData()) + misalign;
    QCOMPARE(crc32_words(data, words), crc32_words_bitwise(data, words));
}

void TestImage::nextLine_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<QByteArray>>("lines");

    QTest::newRow("empty") << QByteArray() << QList<QByteArray>{};
    QTest::newRow("LF, last line without LF")
        << QByteArray("ab\ncd") << QList<QByteArray>{"ab", "cd"};
    QTest::newRow("CR LF keeps CR, no extra line at end")
        << QByteArray("ab\r\ncd\r\n") << QList<QByteArray>{"ab\r", "cd\r"};
    QTest::newRow("empty lines") << QByteArray("\n\nx") << QList<QByteArray>{"", "", "x"};
    QTest::newRow("CR alone does not end a line")
        << QByteArray("ab\rcd\r") << QList<QByteArray>{"ab\rcd\r"};
    QTest::newRow("zero byte stays in the line")
        << QByteArray("ab\0zz\ncd", 8) << QList<QByteArray>{QByteArray("ab\0zz", 5), "cd"};
}

void TestImage::nextLine() {
    QFETCH(QByteArray, content);
    QFETCH(QList<QByteArray>, lines);
    const auto* data = reinterpret_cast<const uint8_t*>(content.constData());
    LineCursor cursor;
    std::string line = "stale";
    QList<QByteArray> got;
    while (GetNextLine(data, size_t(content.size()), cursor, line)) {
        got.append(QByteArray::fromStdString(line));
        QVERIFY(got.size() <= lines.size());
    }
    QCOMPARE(got, lines);
    QCOMPARE(cursor.cursor, size_t(content.size()));
    QVERIFY(!GetNextLine(data, size_t(content.size()), cursor, line));
}

void TestImage::lineCursorsAreIndependent() {
    const QByteArray first("a1\na2\n");
    const QByteArray second("b1\nb2\n");
    const auto* a = reinterpret_cast<const uint8_t*>(first.constData());
    const auto* b = reinterpret_cast<const uint8_t*>(second.constData());
    LineCursor ca;
    LineCursor cb;
    std::string line;
    QVERIFY(GetNextLine(a, size_t(first.size()), ca, line));
    QCOMPARE(line, std::string("a1"));
    QVERIFY(GetNextLine(b, size_t(second.size()), cb, line));
    QCOMPARE(line, std::string("b1"));
    QVERIFY(GetNextLine(a, size_t(first.size()), ca, line));
    QCOMPARE(line, std::string("a2"));
    QVERIFY(GetNextLine(b, size_t(second.size()), cb, line));
    QCOMPARE(line, std::string("b2"));
}

void TestImage::readHex_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("code");
    QTest::addColumn<quint32>("length");
    QTest::addColumn<quint32>("loadAddress");
    QTest::addColumn<int>("probeOffset");
    QTest::addColumn<QByteArray>("probe");  // expected storage bytes at probeOffset

    const QByteArray a = Pattern(16, 1);
    const QByteArray b = Pattern(16, 2);
    const QByteArray c = Pattern(5, 3);
    const QByteArray w1 = Pattern(4, 4);
    const QByteArray w2 = Pattern(4, 5);
    const QByteArray w3 = Pattern(4, 6);
    // Only what the image reaches is written; the rest of the storage keeps its bytes.
    const QByteArray untouched(4, MARK);

    const QByteArray ascending = Linear(0x0800) + Data(0x0000, a) + Data(0x0010, b) +
                                 Data(0x0020, c) + Record(0x05, 0, FromHex("08000000")) + kEof;
    QTest::newRow("linear base, ascending records")
        << ascending << int(HEX_OK) << quint32(0x25) << quint32(0x08000000) << 0
        << a + b + c + untouched;

    QByteArray relaxed;
    for (const QByteArray& line : ascending.split('\n')) {
        if (!line.isEmpty()) {
            relaxed += " \t" + line.toLower() + "\t \r\n";
        }
    }
    QTest::newRow("lower case, blanks around, CR LF")
        << relaxed << int(HEX_OK) << quint32(0x25) << quint32(0x08000000) << 0 << a + b + c;

    QTest::newRow("records written by hand")
        << QByteArray(":020000040800F2\r\n:0B0010006164647265737320676170A7\r\n:00000001FF\r\n")
        << int(HEX_OK) << quint32(11) << quint32(0x08000010) << 0
        << QByteArray("address gap") + untouched;

    QTest::newRow("last line without line feed")
        << Linear(0x0800) + Data(0, w1) + kEof.chopped(1) << int(HEX_OK) << quint32(4)
        << quint32(0x08000000) << 0 << w1;

    // Strict records: what objcopy refuses is refused, and nothing is dropped silently.
    QTest::newRow("zero byte at the start of a record")
        << Linear(0x0800) + QByteArray(1, '\0') + Data(0, w1) + kEof << int(HEX_ERR_FORMAT)
        << quint32(0) << quint32(0) << 0 << untouched;
    QTest::newRow("zero byte behind a record")
        << Linear(0x0800) + Data(0, w1).chopped(1) + QByteArray("\0junk\n", 6) + kEof
        << int(HEX_ERR_FORMAT) << quint32(0) << quint32(0) << 0 << untouched;
    QTest::newRow("non-hex pair that reads as 00 under a fitting checksum")
        << Linear(0x0800) + QByteArray(Data(0, FromHex("0001"))).replace(9, 2, "GG") + kEof
        << int(HEX_ERR_FORMAT) << quint32(0) << quint32(0) << 0 << untouched;
    QTest::newRow("end of file with a count but no data")
        << Linear(0x0800) + Data(0, w1) + Record(0x01, 0, {}, 1) << int(HEX_ERR_FORMAT)
        << quint32(0) << quint32(0x08000000) << 0 << w1;
    QTest::newRow("more data characters than the count")
        << Linear(0x0800) + Record(0x00, 0, Pattern(5, 9), 4) + kEof << int(HEX_ERR_FORMAT)
        << quint32(0) << quint32(0) << 0 << untouched;
    QTest::newRow("skipped type with a short count")
        << Linear(0x0800) + Data(0, w1) + Record(0x05, 0, FromHex("08000000"), 3) + kEof
        << int(HEX_ERR_FORMAT) << quint32(0) << quint32(0x08000000) << 0 << w1;
    QTest::newRow("line over 1 KB, even of blanks")
        << Linear(0x0800) + Data(0, w1).chopped(1) + QByteArray(2000, ' ') + "\n" + kEof
        << int(HEX_ERR_FORMAT) << quint32(0) << quint32(0) << 0 << untouched;
    QTest::newRow("record of 1 KB exactly, blanks included")
        << Linear(0x0800) + Data(0, w1).chopped(1) +
               QByteArray(int(HEX_LINE_MAX) - int(Data(0, w1).size() - 1), ' ') + "\n" + kEof
        << int(HEX_OK) << quint32(4) << quint32(0x08000000) << 0 << w1 + untouched;

    QTest::newRow("gap reads 0xFF")
        << Linear(0x0800) + Data(0x0000, w1) + Data(0x0010, w2) + kEof << int(HEX_OK)
        << quint32(0x14) << quint32(0x08000000) << 0 << w1 + Ff(12) + w2;

    QTest::newRow("out-of-order records keep the full length")
        << Linear(0x0800) + Data(0x0000, w1) + Data(0x0020, w2) + Data(0x0010, w3) + kEof
        << int(HEX_OK) << quint32(0x24) << quint32(0x08000000) << 0
        << w1 + Ff(12) + w3 + Ff(12) + w2;

    QTest::newRow("overlapping record overwrites")
        << Linear(0x0800) + Data(0x0000, a) + Data(0x0004, w1) + kEof << int(HEX_OK)
        << quint32(0x10) << quint32(0x08000000) << 0 << a.left(4) + w1 + a.mid(8);

    QTest::newRow("bad checksum on data")
        << Linear(0x0800) + Record(0x00, 0, w1, -1, 1) + kEof << int(HEX_ERR_CHECKSUM) << quint32(0)
        << quint32(0) << 0 << untouched;
    QTest::newRow("bad checksum on end of file")
        << Linear(0x0800) + Data(0, w1) + Record(0x01, 0, {}, -1, 0x80) << int(HEX_ERR_CHECKSUM)
        << quint32(0) << quint32(0x08000000) << 0 << w1 + untouched;
    QTest::newRow("bad checksum on linear address")
        << Record(0x04, 0, FromHex("0800"), -1, -1) + Data(0, w1) + kEof << int(HEX_ERR_CHECKSUM)
        << quint32(0) << quint32(0) << 0 << untouched;
    QTest::newRow("bad checksum on segment address")
        << Record(0x02, 0, FromHex("1000"), -1, 2) + Data(0, w1) + kEof << int(HEX_ERR_CHECKSUM)
        << quint32(0) << quint32(0) << 0 << untouched;
    QTest::newRow("bad checksum on skipped type")
        << Data(0, w1) + Record(0x05, 0, FromHex("08000000"), -1, 1) + kEof << int(HEX_ERR_CHECKSUM)
        << quint32(0) << quint32(0) << 0 << w1;

    QTest::newRow("comment line") << "; app image\n" + Data(0, w1) + kEof << int(HEX_ERR_FORMAT)
                                  << quint32(0) << quint32(0) << 0 << untouched;
    QTest::newRow("record of 10 characters")
        << Data(0, w1) + ":00000001F\n"
        << int(HEX_ERR_FORMAT) << quint32(0) << quint32(0) << 0 << w1;
    QTest::newRow("data count beyond the line")
        << Linear(0x0800) + Record(0x00, 0, w1, 16) + kEof << int(HEX_ERR_FORMAT) << quint32(0)
        << quint32(0) << 0 << untouched;
    QTest::newRow("data count running into the checksum")
        << Linear(0x0800) + Record(0x00, 0, w1, 5) + kEof << int(HEX_ERR_FORMAT) << quint32(0)
        << quint32(0) << 0 << untouched;
    QTest::newRow("linear address without its value")
        << Record(0x04, 0, FromHex("08"), 2) + Data(0, w1) + kEof << int(HEX_ERR_FORMAT)
        << quint32(0) << quint32(0) << 0 << untouched;
    QTest::newRow("segment address with count 1")
        << Record(0x02, 0, FromHex("10")) + Data(0, w1) + kEof << int(HEX_ERR_FORMAT) << quint32(0)
        << quint32(0) << 0 << untouched;
    QTest::newRow("linear address with count 3")
        << Record(0x04, 0, FromHex("080000")) + Data(0, w1) + kEof << int(HEX_ERR_FORMAT)
        << quint32(0) << quint32(0) << 0 << untouched;

    QTest::newRow("record below the load address")
        << Linear(0x0800) + Data(0x0100, w1) + Data(0x0000, w2) + kEof << int(HEX_ERR_RANGE)
        << quint32(0) << quint32(0x08000100) << 0 << w1;
    QTest::newRow("record 128 MB below lands in place")
        << Linear(0x0800) + Data(0x0000, w1) + Linear(0x0000) + Data(0x0200, w2) + kEof
        << int(HEX_OK) << quint32(0x204) << quint32(0x08000000) << 0x200 << w2;
    QTest::newRow("ends exactly at capacity")
        << Linear(0x0800) + Data(0x0000, w1) + Linear(0x080F) + Data(0xFFF0, a) + kEof
        << int(HEX_OK) << quint32(0x100000) << quint32(0x08000000) << 0xFFFF0 << a;
    QTest::newRow("one byte beyond capacity")
        << Linear(0x0800) + Data(0x0000, w1) + Linear(0x080F) + Data(0xFFF1, a) + kEof
        << int(HEX_ERR_RANGE) << quint32(0) << quint32(0x08000000) << 0xFFFF0
        << QByteArray(16, MARK);

    QTest::newRow("segment and linear bases add")
        << Linear(0x0801) + Data(0x0000, w1) + Segment(0x1000) + Data(0x0000, w2) + kEof
        << int(HEX_OK) << quint32(0x10004) << quint32(0x08010000) << 0x10000 << w2;
    QTest::newRow("types 03 and 05 are skipped")
        << Linear(0x0800) + Record(0x03, 0x0010, w3) + Data(0x0000, w1) + Record(0x05, 0x0020, w3) +
               kEof
        << int(HEX_OK) << quint32(4) << quint32(0x08000000) << 0 << w1 + untouched;

    QTest::newRow("blank lines are skipped")
        << Linear(0x0800) + "\n" + Data(0x0000, w1) + " \t\r\n\r\n" + Data(0x0004, w2) + "\n" + kEof
        << int(HEX_OK) << quint32(8) << quint32(0x08000000) << 0 << w1 + w2;
    QTest::newRow("nothing after end of file is read")
        << Linear(0x0800) + Data(0x0000, w1) + kEof + Data(0x0004, w2) + "garbage\n"
        << int(HEX_OK) << quint32(4) << quint32(0x08000000) << 0 << w1 + untouched;
    QTest::newRow("no end-of-file record")
        << Linear(0x0800) + Data(0x0000, w1) << int(HEX_ERR_FORMAT) << quint32(0)
        << quint32(0x08000000) << 0 << w1;
    QTest::newRow("only blank lines") << QByteArray("\n \r\n\t\n") << int(HEX_ERR_FORMAT)
                                      << quint32(0) << quint32(0) << 0 << untouched;
    QTest::newRow("empty file, storage untouched")
        << QByteArray() << int(HEX_ERR_FORMAT) << quint32(0) << quint32(0) << 0
        << QByteArray(4, MARK);
}

void TestImage::readHex() {
    QFETCH(QByteArray, content);
    QFETCH(int, code);
    QFETCH(quint32, length);
    QFETCH(quint32, loadAddress);
    QFETCH(int, probeOffset);
    QFETCH(QByteArray, probe);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = WriteFile(dir, "image.hex", content);

    ImageStorage storage;
    ImageBuffer& image = storage.image();
    MarkStorage(image);
    image.length = 0x1234;
    image.loadAddress = 0x5678;

    QCOMPARE(ReadHexFile(path, image), code);
    QCOMPARE(image.length, length);
    QCOMPARE(image.loadAddress, loadAddress);
    QCOMPARE(StorageAt(image, probeOffset, int(probe.size())), probe);
    // The 0xFF fill stops where the image does.
    if (code == HEX_OK) {
        QCOMPARE(image.data[image.length], uint8_t(MARK));
    }
    QCOMPARE(image.data[IMAGE_CAPACITY], uint8_t(MARK));

    ImageStorage again;
    const auto* bytes = reinterpret_cast<const uint8_t*>(content.constData());
    QCOMPARE(ReadHexData(bytes, size_t(content.size()), again.image()), code);
    QCOMPARE(again.image().length, length);

    // Chunk boundaries anywhere, down to one byte, change nothing.
    for (const size_t chunk : {size_t(1), size_t(7), size_t(600)}) {
        ImageStorage chunked;
        QCOMPARE(detail::ReadHexFileChunked(path, chunked.image(), nullptr, chunk), code);
        QCOMPARE(chunked.image().length, length);
        QCOMPARE(StorageAt(chunked.image(), 0, int(length)), StorageAt(image, 0, int(length)));
    }
}

void TestImage::readHexOpenFailure_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("missing file") << QStringLiteral("missing.hex");
    QTest::newRow("directory") << QStringLiteral("folder.hex");
}

void TestImage::readHexOpenFailure() {
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.hex")));

    ImageStorage storage;
    ImageBuffer& image = storage.image();
    MarkStorage(image);
    image.length = 0x1234;
    image.loadAddress = 0x08000000;

    QCOMPARE(ReadHexFile(dir.filePath(name).toStdString(), image), int(HEX_ERR_OPEN));
    QCOMPARE(image.length, 0u);
    QCOMPARE(image.loadAddress, 0u);
    QVERIFY(StorageAllMarked(image));
}

void TestImage::readHexFromObjcopy() {
    const QString objcopy = QStandardPaths::findExecutable(QStringLiteral("objcopy"));
    if (objcopy.isEmpty()) {
        QSKIP("objcopy is not installed");
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Odd size: the last record is short; the image crosses 64 KB boundaries.
    const QByteArray bytes = RandomBytes(IMAGE_CAPACITY - 5, 42);
    WriteFile(dir, "random.bin", bytes);

    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(objcopy, {"-I", "binary", "-O", "ihex", "--change-addresses", "0x08000000",
                            "random.bin", "random.hex"});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);

    ImageStorage storage;
    ImageBuffer& image = storage.image();
    QCOMPARE(ReadHexFile(dir.filePath("random.hex").toStdString(), image), int(HEX_OK));
    QCOMPARE(image.loadAddress, 0x08000000u);
    QCOMPARE(image.length, uint32_t(bytes.size()));
    QVERIFY(StorageAt(image, 0, int(bytes.size())) == bytes);
}

void TestImage::loadBin_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("code");

    QTest::newRow("empty file") << 0 << 0;
    QTest::newRow("five bytes") << 5 << 0;
    QTest::newRow("whole storage") << int(IMAGE_STORAGE_SIZE) << 0;
    QTest::newRow("one byte too many") << int(IMAGE_STORAGE_SIZE) + 1 << int(HEX_ERR_RANGE);
}

void TestImage::loadBin() {
    QFETCH(int, size);
    QFETCH(int, code);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray bytes = RandomBytes(size, uint32_t(size));
    const std::string path = WriteFile(dir, "image.bin", bytes);

    ImageStorage storage;
    ImageBuffer& image = storage.image();
    MarkStorage(image);
    image.length = 77;
    image.loadAddress = 0x1111;

    QCOMPARE(LoadBinFile(path, 0x08004000, image), code);
    if (code != 0) {
        QCOMPARE(image.length, 77u);
        QCOMPARE(image.loadAddress, 0x1111u);
        QVERIFY(StorageAllMarked(image));
        return;
    }
    QCOMPARE(image.length, uint32_t(size));
    QCOMPARE(image.loadAddress, 0x08004000u);
    QVERIFY(StorageAt(image, 0, size) == bytes);
    if (size < int(IMAGE_STORAGE_SIZE)) {
        // No 0xFF fill: what lies behind the image stays as it was.
        QCOMPARE(image.data[size], uint8_t(MARK));
    }
}

void TestImage::loadBinOpenFailure() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.bin")));
    for (const char* name : {"missing.bin", "folder.bin"}) {
        ImageStorage storage;
        ImageBuffer& image = storage.image();
        MarkStorage(image);
        image.length = 77;
        image.loadAddress = 0x1111;
        QCOMPARE(LoadBinFile(dir.filePath(name).toStdString(), 0x08000000, image),
                 int(HEX_ERR_OPEN));
        QCOMPARE(image.length, 77u);
        QCOMPARE(image.loadAddress, 0x1111u);
        QVERIFY(StorageAllMarked(image));
    }
}

void TestImage::namesAndTypes_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<ImageType>("type");

    QTest::newRow("unix path") << "/home/u/fw/app.hex"
                               << "app.hex"
                               << "hex" << ImageType::Hex;
    QTest::newRow("windows path, upper case") << "C:\\fw\\Test.HEX"
                                              << "Test.HEX"
                                              << "HEX" << ImageType::Hex;
    QTest::newRow("backslash wins over slash") << "d\\sub/a.b.Bin"
                                               << "sub/a.b.Bin"
                                               << "Bin" << ImageType::Bin;
    QTest::newRow("no dot: the whole name") << "/tmp/hex"
                                            << "hex"
                                            << "hex" << ImageType::Hex;
    QTest::newRow("bare name") << "notes.txt"
                               << "notes.txt"
                               << "txt" << ImageType::Unsupported;
    QTest::newRow("trailing dot") << "/tmp/archive."
                                  << "archive."
                                  << "" << ImageType::Unsupported;
    QTest::newRow("longer extension") << "/tmp/a.hexx"
                                      << "a.hexx"
                                      << "hexx" << ImageType::Unsupported;
}

void TestImage::namesAndTypes() {
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, extension);
    QFETCH(ImageType, type);
    const std::string fileName = FileNameOfPath(path.toStdString());
    QCOMPARE(QString::fromStdString(fileName), name);
    QCOMPARE(QString::fromStdString(ExtensionOfName(fileName)), extension);
    QVERIFY(ImageTypeFromExtension(extension.toStdString()) == type);
}

void TestImage::startAddress_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<quint32>("address");

    const quint32 current = DEFAULT_LOAD_ADDRESS;
    QTest::newRow("seven digits") << "8004000" << true << quint32(0x08004000);
    QTest::newRow("proposal") << "08000000" << true << quint32(0x08000000);
    QTest::newRow("empty keeps the value") << "" << true << current;
    QTest::newRow("0x prefix") << "0x100" << true << quint32(0x100);
    QTest::newRow("0X prefix, lower case") << "0X1f" << true << quint32(0x1F);
    QTest::newRow("0x without digits") << "0x" << true << quint32(0);
    QTest::newRow("leading blanks") << "  1A" << true << quint32(0x1A);
    QTest::newRow("stops at a non-digit") << "12g4" << true << quint32(0x12);
    QTest::newRow("largest") << "FFFFFFFF" << true << quint32(0xFFFFFFFF);
    QTest::newRow("no digits keeps the value") << "zz" << true << current;
    QTest::newRow("nine characters") << "123456789" << false << quint32(0);
    QTest::newRow("nine with prefix") << "0x1234567" << false << quint32(0);
}

void TestImage::startAddress() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(quint32, address);
    const std::optional<uint32_t> result =
        ParseStartAddress(text.toStdString(), DEFAULT_LOAD_ADDRESS);
    QCOMPARE(result.has_value(), accepted);
    if (accepted) {
        QCOMPARE(*result, address);
    }
}

void TestImage::loadStep_data() {
    QTest::addColumn<QString>("fileName");  // empty: the file does not exist
    QTest::addColumn<QString>("pathName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<ImageType>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");  // 1: no loader ran
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<quint32>("loadAddress");

    const QByteArray hex = ReadFixture("hex_app.hex");
    const QByteArray bin = ReadFixture("bin_app.bin");
    const QString failed = QString::fromUtf8(MSG_LOAD_FAILED);
    const QString unsupported = QString::fromUtf8(MSG_UNSUPPORTED_TYPE);
    const QByteArray unchanged("old");

    QTest::newRow("Test.HEX") << "Test.HEX"
                              << "Test.HEX" << hex << ImageType::Hex << QString() << 0 << bin
                              << quint32(0x08000000);
    QTest::newRow("a.Bin at the typed address")
        << "a.Bin"
        << "a.Bin" << bin << ImageType::Bin << QString() << 0 << bin << quint32(0x08004000);
    QTest::newRow("a file named hex")
        << "hex"
        << "hex" << hex << ImageType::Hex << QString() << 0 << bin << quint32(0x08000000);
    QTest::newRow("a.txt") << "a.txt"
                           << "a.txt" << hex << ImageType::Unsupported << unsupported << 1
                           << unchanged << quint32(0x1111);
    QTest::newRow("HEX with a bad checksum")
        << "bad.hex"
        << "bad.hex" << QByteArray(hex).replace("F2\r\n", "F3\r\n") << ImageType::Hex << failed
        << int(HEX_ERR_CHECKSUM) << QByteArray() << quint32(0);
    QTest::newRow("missing BIN") << ""
                                 << "missing.bin" << QByteArray() << ImageType::Bin << failed
                                 << int(HEX_ERR_OPEN) << unchanged << quint32(0x1111);
}

void TestImage::loadStep() {
    QFETCH(QString, fileName);
    QFETCH(QString, pathName);
    QFETCH(QByteArray, content);
    QFETCH(ImageType, type);
    QFETCH(QString, message);
    QFETCH(int, code);
    QFETCH(QByteArray, image);
    QFETCH(quint32, loadAddress);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (!fileName.isEmpty()) {
        WriteFile(dir, fileName, content);
    }
    const std::string path = dir.filePath(pathName).toStdString();

    ImageStorage storage;
    ImageBuffer& buffer = storage.image();
    std::memcpy(buffer.data, "old", 3);
    buffer.length = 3;
    buffer.loadAddress = 0x1111;

    const LoadOutcome outcome =
        LoadImageFile(path, ExtensionOfName(FileNameOfPath(path)), 0x08004000, buffer);
    QCOMPARE(outcome.ok, message.isEmpty());
    QVERIFY(outcome.type == type);
    QCOMPARE(QString::fromStdString(outcome.message), message);
    QCOMPARE(outcome.code.has_value(), code != 1);
    if (outcome.code) {
        QCOMPARE(*outcome.code, code);
    }
    QCOMPARE(StorageAt(buffer, 0, int(buffer.length)), image);
    QCOMPARE(buffer.loadAddress, loadAddress);
}

Q_DECLARE_METATYPE(tarvex::LoadFailure)

void TestImage::loadFailureReasons_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");  // "missing", "folder", "locked", "huge": made so
    QTest::addColumn<LoadFailure>("failure");
    QTest::addColumn<quint32>("line");
    QTest::addColumn<QString>("text");

    const QByteArray w1 = Pattern(4, 4);
    QTest::newRow("missing") << "a.hex" << QByteArray("missing") << LoadFailure::Missing
                             << quint32(0) << "file not found";
    QTest::newRow("folder") << "a.bin" << QByteArray("folder") << LoadFailure::NotRegular
                            << quint32(0) << "not a regular file";
    QTest::newRow("no read permission")
        << "a.hex" << QByteArray("locked") << LoadFailure::PermissionDenied << quint32(0)
        << "permission denied";
    QTest::newRow("BIN over the storage")
        << "a.bin" << QByteArray("huge") << LoadFailure::TooLarge << quint32(0)
        << "file too large (the image storage holds 2097152 bytes)";
    QTest::newRow("stray letter on line 3")
        << "a.hex" << Linear(0x0800) + Data(0, w1) + ":0X000001FF\n"
        << LoadFailure::HexFormat << quint32(3) << "HEX format error at line 3";
    QTest::newRow("checksum on line 2")
        << "a.hex" << Linear(0x0800) + Record(0x00, 0, w1, -1, 1) + kEof << LoadFailure::HexChecksum
        << quint32(2) << "HEX checksum error at line 2";
    QTest::newRow("below the load address on line 4")
        << "a.hex" << Linear(0x0800) + Data(0x0100, w1) + "\n" + Data(0x0000, w1) + kEof
        << LoadFailure::BelowLoadAddress << quint32(4)
        << "address below the load address at line 4";
    QTest::newRow("over 1 MB on line 4")
        << "a.hex" << Linear(0x0800) + Data(0, w1) + Linear(0x0810) + Data(0, w1) + kEof
        << LoadFailure::OverCapacity << quint32(4) << "image over 1 MB at line 4";
    QTest::newRow("no end-of-file record")
        << "a.hex" << Linear(0x0800) + Data(0, w1) << LoadFailure::HexFormat << quint32(0)
        << "HEX format error: no end-of-file record";
    QTest::newRow("loaded") << "a.hex" << Linear(0x0800) + Data(0, w1) + kEof << LoadFailure::None
                            << quint32(0) << "";
}

void TestImage::loadFailureReasons() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(LoadFailure, failure);
    QFETCH(quint32, line);
    QFETCH(QString, text);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(name);
    if (content == "folder") {
        QVERIFY(QDir(dir.path()).mkdir(name));
    } else if (content == "huge") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(IMAGE_STORAGE_SIZE + 1));
    } else if (content == "locked") {
        if (geteuid() == 0) {
            QSKIP("root reads every file");
        }
        WriteFile(dir, name, Data(0, Pattern(4, 1)) + kEof);
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    } else if (content != "missing") {
        WriteFile(dir, name, content);
    }

    ImageStorage storage;
    const std::string p = path.toStdString();
    const LoadOutcome outcome =
        LoadImageFile(p, ExtensionOfName(FileNameOfPath(p)), DEFAULT_LOAD_ADDRESS, storage.image());
    QCOMPARE(outcome.ok, failure == LoadFailure::None);
    QCOMPARE(outcome.failure, failure);
    QCOMPARE(outcome.line, line);
    QCOMPARE(QString::fromStdString(LoadFailureText(outcome.failure, outcome.line)), text);
}

QTEST_GUILESS_MAIN(TestImage)
#include "test_image.moc"
