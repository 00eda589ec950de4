/*
 * Checks the password scrambler: zero-padded upper-case hex, the mask each character position
 * takes from a key, and scrambling followed by unscrambling. It also checks that each encoding
 * draws a fresh key and fresh fillers, and it decodes hand-made texts, including malformed ones. A
 * scrambled text is read as one four-digit hex group per character followed by a four-digit key.
 * The decode rows show that any length is accepted, that either letter case works, and that a
 * group counts by its leading hex digits.
 */
#include <QRegularExpression>
#include <QtTest>

#include "settings/scramble.h"

namespace {
// Checks the layout of a scrambled ASCII password: four upper-case digits per character and
// for the key, and each character in bits 11 to 4 of its group under the position mask.
void verifyLayout(const QString& password, const QString& scrambled) {
    // A password of n characters gives n + 1 groups, the last one holding the key, so "Ab" must
    // scramble to 12 digits.
    QCOMPARE(scrambled.size(), 4 * (password.size() + 1));
    static const QRegularExpression upperHex(QStringLiteral("^[0-9A-F]*$"));
    QVERIFY2(upperHex.match(scrambled).hasMatch(), qPrintable(scrambled));
    // The key is the last group read as hex; the top and bottom nibble of each character group are
    // fillers and are not checked.
    const auto key = static_cast<quint16>(scrambled.right(4).toUInt(nullptr, 16));
    for (int i = 0; i < password.size(); ++i) {
        const uint group = scrambled.mid(4 * i, 4).toUInt(nullptr, 16);
        // Positions passed to PositionMask are one-based, so the first character is unmasked with
        // position 1.
        QCOMPARE(((group >> 4) & 0xFF) ^ PositionMask(key, i + 1), uint(password.at(i).unicode()));
    }
}
}  // namespace

class TestScramble : public QObject {
    Q_OBJECT
private slots:
    void hexPad_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << 0 << 4 << "0000";
        // The width is a minimum: shorter values are padded with zeros on the left and longer ones
        // are kept whole.
        QTest::newRow("below 4096") << 0xFF << 4 << "00FF";
        QTest::newRow("upper case") << 0xABCD << 4 << "ABCD";
        QTest::newRow("longer is not cut") << 0x12345 << 4 << "12345";
        // A negative value comes out as its 32-bit two's complement, eight digits for -1, and is
        // then padded like any other.
        QTest::newRow("negative") << -1 << 4 << "FFFFFFFF";
        QTest::newRow("negative padded") << -2 << 10 << "00FFFFFFFE";
        QTest::newRow("no width") << 10 << 0 << "A";
    }
    void hexPad() {
        QFETCH(int, value);
        QFETCH(int, width);
        QFETCH(QString, expected);
        QCOMPARE(HexPad(value, width), expected);
    }

    void positionMask_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("mask");
        // The rows expect the low byte of the key divided by two to the position: 0x1234 / 2 =
        // 0x91A gives 0x1A, and 4660 / 128 = 36.4 gives 0x24.
        QTest::newRow("key/2") << 0x1234 << 1 << 0x1A;
        QTest::newRow("key/128") << 0x1234 << 7 << 0x24;
        // At every eighth position, where the divisor would reach 256, the key's own low byte is
        // used, and position 9 starts the cycle again.
        QTest::newRow("8th uses the key") << 0x1234 << 8 << 0x34;
        QTest::newRow("9th like 1st") << 0x1234 << 9 << 0x1A;
        QTest::newRow("16th uses the key") << 0x1234 << 16 << 0x34;
        // Halves round to the even neighbour: 5 / 2 = 2.5 gives 2 and 7 / 2 = 3.5 gives 4, while
        // 11 / 4 = 2.75 is above a half and rounds up to 3.
        QTest::newRow("2.5 to 2") << 5 << 1 << 2;
        QTest::newRow("3.5 to 4") << 7 << 1 << 4;
        QTest::newRow("1.5 to 2 (s=2)") << 6 << 2 << 2;
        QTest::newRow("2.5 to 2 (s=2)") << 10 << 2 << 2;
        QTest::newRow("above half rounds up") << 11 << 2 << 3;
        // 0xFFFF / 2 = 32767.5 rounds to 32768 = 0x8000, whose low byte is 0.
        QTest::newRow("32767.5 to 32768, low byte 0") << 0xFFFF << 1 << 0;
        QTest::newRow("0xFF/2 = 127.5 to 128") << 0xFF << 1 << 0x80;
    }
    void positionMask() {
        QFETCH(int, key);
        QFETCH(int, position);
        QFETCH(int, mask);
        QCOMPARE(int(PositionMask(static_cast<quint16>(key), position)), mask);
    }

    void roundTrip_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("ascii");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("1") << "x" << true;
        QTest::newRow("8") << "abcdefgh" << true;
        QTest::newRow("9") << "abcdefghi" << true;
        QTest::newRow("long") << QString("Passw0rd!-").repeated(30) << true;
        QTest::newRow("blanks") << " a b " << true;
        QTest::newRow("control and DEL") << QString::fromLatin1("\x01\t\x7f") << true;
        QTest::newRow("latin-1") << QString::fromUtf8("Grüße à ÿ") << false;
        QTest::newRow("euro") << QString::fromUtf8("5€") << false;
        QTest::newRow("cjk") << QString::fromUtf8("日本語のパスワード") << false;
        QTest::newRow("emoji") << QString::fromUtf8("😀x") << false;
        QTest::newRow("mixed") << QString::fromUtf8("ä€") << false;
        QTest::newRow("latin-1 that reads as UTF-8") << QString::fromUtf8("Ã¤") << false;
        QTest::newRow("byte order mark") << QString::fromUtf8(
                                                "\xEF\xBB\xBF"
                                                "abc")
                                         << false;
        QTest::newRow("latin-1 BOM bytes") << QString::fromLatin1("\xEF\xBB\xBF") << false;
    }
    void roundTrip() {
        QFETCH(QString, password);
        QFETCH(bool, ascii);
        // Two encodings of one password are decoded separately, because each one draws its own key
        // and fillers.
        const QString first = ScramblePassword(password, true);
        const QString second = ScramblePassword(password, true);
        QCOMPARE(ScramblePassword(first, false), password);
        QCOMPARE(ScramblePassword(second, false), password);
        // Decoding must accept the hex digits in lower case too.
        QCOMPARE(ScramblePassword(first.toLower(), false), password);
        // The plain password must not appear inside its encoding; a single character or none may
        // appear by chance.
        QVERIFY(!first.contains(password) || password.size() < 2);
        // Only ASCII rows are checked against the layout, since the decode rows below show that
        // one non-ASCII character can take more than one group.
        if (ascii) verifyLayout(password, first);
    }

    void encodingsDrawFreshNumbers() {
        QSet<QString> seen;
        // Twenty encodings of one password must not all be equal.
        for (int i = 0; i < 20; ++i) seen.insert(ScramblePassword(QStringLiteral("geheim"), true));
        QVERIFY(seen.size() > 1);
        // Six characters plus the key make seven groups, which is 28 digits.
        QCOMPARE(ScramblePassword(QStringLiteral("geheim"), true).size(), 28);
    }

    void decodeHandMadeTexts_data() {
        QTest::addColumn<QString>("scrambled");
        QTest::addColumn<QString>("password");
        // "Ab" with key 3: masks 2 (1.5 to even 2) and 1 (0.75), fillers chosen freely.
        QTest::newRow("two characters") << "743CF63A0003"
                                        << "Ab";
        QTest::newRow("lower case") << "743cf63a0003"
                                    << "Ab";
        QTest::newRow("other fillers") << "043096390003"
                                       << "Ab";
        // Nine times "A" with key 0x00FF: masks 80 40 20 10 08 04 02 FF 80.
        QTest::newRow("nine, key itself at 8") << "0C10001006100510049004500430FBE00C1000FF"
                                               << "AAAAAAAAA";
        QTest::newRow("nine, fillers changed") << "FC1A9017A61B6512E49F745C1432CBE73C1B00FF"
                                               << "AAAAAAAAA";
        // Texts with no whole group before the key decode to an empty password.
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("key alone") << "ABCD"
                                   << "";
        QTest::newRow("shorter than the key") << "1F"
                                              << "";
        // Five to eight characters give one character; the group overlaps the key.
        // "0C100": key 0xC100, mask 0x80 for position 1, so 0xC1 gives "A".
        QTest::newRow("five") << "0C100"
                              << "A";
        QTest::newRow("eight") << "04100000" << QString(QChar(0x41));
        // A group that is not a hexadecimal number counts by its leading digits.
        QTest::newRow("non-hex tail") << "041Z0000" << QString(QChar(0x04));
        QTest::newRow("no hex digits") << "ZZZZ0000" << QString(QChar(0));
        QTest::newRow("non-hex key") << "0410ZZZZ" << QString(QChar(0x41));
        // A lone byte above 127 decodes to the character with that code, while two groups forming
        // valid UTF-8 decode together to one character.
        QTest::newRow("one byte above 127") << "0E400000" << QString(QChar(0xE4));
        QTest::newRow("UTF-8 bytes") << "0C300A400000" << QString::fromUtf8("ä");
    }
    void decodeHandMadeTexts() {
        QFETCH(QString, scrambled);
        QFETCH(QString, password);
        QCOMPARE(ScramblePassword(scrambled, false), password);
    }

    void decodedLengthFollowsTheTextLength() {
        // Groups of "0000" with key 0 decode to code 0 each: (L - 1) / 4 characters.
        for (int length = 0; length <= 21; ++length) {
            const QString text(length, QLatin1Char('0'));
            // For example, length 9 gives (9 - 1) / 4 = 2 characters, and lengths 1 to 4 give
            // none.
            QCOMPARE(ScramblePassword(text, false).size(), length == 0 ? 0 : (length - 1) / 4);
        }
    }
};

QTEST_GUILESS_MAIN(TestScramble)
#include "tst_scramble.moc"
