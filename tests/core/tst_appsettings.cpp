/*
 * Tests the settings store through its free functions: text saved with SaveAppSetting and read
 * back with GetAppSetting, where the store file lives and who may read it, and how the typed
 * readers turn stored text into connection settings, switches, counts, limits, the preview filter
 * and port text. Each test function, and each data row, runs in its own TestEnvironment, made in
 * init and destroyed in cleanup, so nothing saved in one row is seen by the next. Rows whose
 * stored text is a null QString skip the save, so the same table covers both the absent key and
 * the stored value. The expected numbers in the tables mark where each reader's range ends and
 * which default it falls back to.
 */
#include <QtTest>
#include <unistd.h>
#include <sys/stat.h>

#include <memory>

#include "settings/appsettings.h"
#include "settings/scramble.h"
#include "support/testsupport.h"

namespace {
// Returns only the permission bits of path (mask 0777), so a result can be compared with 0600
// directly; -1 when stat fails, for example on a missing file, which no real mode can equal.
int fileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 0777);
}
}  // namespace

// Each slot calls the settings functions directly and checks their results, or the file they
// write, against the expected values in its data table.
class TestAppSettings : public QObject {
    Q_OBJECT
    std::unique_ptr<TestEnvironment> env;

private slots:
    // QtTest calls init before every data row, not just before every function, so each row starts
    // with an empty store.
    void init() { env = std::make_unique<TestEnvironment>(); }
    // Resetting here destroys the environment before the next row's init builds a new one.
    void cleanup() { env.reset(); }

    void absentKeyGivesDefaultAsText_data() {
        QTest::addColumn<QVariant>("defaultValue");
        QTest::addColumn<QString>("expected");
        QTest::newRow("integer 0") << QVariant(0) << "0";
        QTest::newRow("integer 8080") << QVariant(8080) << "8080";
        QTest::newRow("text") << QVariant(QStringLiteral("MeinProxy")) << "MeinProxy";
        QTest::newRow("none") << QVariant() << "";
    }
    // The default comes back as text whatever its type: QVariant(8080) gives "8080" and a null
    // QVariant gives "", because GetAppSetting returns a QString.
    void absentKeyGivesDefaultAsText() {
        QFETCH(QVariant, defaultValue);
        QFETCH(QString, expected);
        SaveAppSetting(QStringLiteral("LoginName"), QStringLiteral("x"));  // the store exists
        QCOMPARE(GetAppSetting(QStringLiteral("ProxyName"), defaultValue), expected);
        // Reading with a default must not write that default back into the store.
        QVERIFY(!AppSettingExists(QStringLiteral("ProxyName")));
    }

    void storedTextComesBackUnchanged_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");
        // A stored empty text is a value of its own and wins over the default "MeinProxy", so a
        // saved empty string and a missing key give different results.
        QTest::newRow("empty text beats the default") << QVariant(QString()) << "";
        QTest::newRow("integer as digits") << QVariant(1) << "1";
        QTest::newRow("blanks kept") << QVariant(QStringLiteral("  proxy  ")) << "  proxy  ";
        QTest::newRow("comma") << QVariant(QStringLiteral("a, b")) << "a, b";
        QTest::newRow("at sign") << QVariant(QStringLiteral("@Variant(x)")) << "@Variant(x)";
        QTest::newRow("umlauts and quotes")
            << QVariant(QStringLiteral("Bücher \"ß\" ; = [x]")) << "Bücher \"ß\" ; = [x]";
        QTest::newRow("windows path") << QVariant(QStringLiteral("C:\\Bilder\\")) << "C:\\Bilder\\";
        QTest::newRow("leading zeros") << QVariant(QStringLiteral("08080")) << "08080";
    }
    // The rows include commas, an "@Variant(" prefix, quotes, semicolons, equals signs, brackets
    // and backslashes, all characters with meaning in a key=value settings file, and each must
    // come back exactly as saved; "08080" also stays text and is not turned into a number.
    void storedTextComesBackUnchanged() {
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        SaveAppSetting(QStringLiteral("ProxyName"), value);
        QCOMPARE(GetAppSetting(QStringLiteral("ProxyName"), QStringLiteral("MeinProxy")), expected);
        // A later write replaces the value.
        SaveAppSetting(QStringLiteral("ProxyName"), QStringLiteral("neu"));
        QCOMPARE(GetAppSetting(QStringLiteral("ProxyName"), QStringLiteral("MeinProxy")),
                 QStringLiteral("neu"));
    }

    // The file path is built from the environment's home folder, and one save is enough to create
    // the file with its section header and the line UseProxy=1.
    void storeLivesInTheConfigFolderOfTheMoment() {
        const QString expectedFile = env->home() + "/.config/Tervano Software/Krallix.conf";
        QCOMPARE(SettingsFilePath(), expectedFile);
        SaveAppSetting(QStringLiteral("UseProxy"), 1);
        const QByteArray content = readFileBytes(expectedFile);
        QVERIFY2(content.contains("[Krallix]"), content.constData());
        QVERIFY2(content.contains("UseProxy=1"), content.constData());

        // The folder is looked up at every call: another one holds nothing yet.
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        // Points the config folder at an empty place for a moment; reading the default "0" there
        // shows the path is worked out again on each call rather than kept from an earlier one.
        qputenv("XDG_CONFIG_HOME", env->path("other").toUtf8());
        QCOMPARE(GetAppSetting(QStringLiteral("UseProxy"), 0), QStringLiteral("0"));
        // Restores the first folder, and the stored "1" is seen again, so the store under the old
        // path was never touched.
        qputenv("XDG_CONFIG_HOME", saved);
        QCOMPARE(GetAppSetting(QStringLiteral("UseProxy"), 0), QStringLiteral("1"));
    }

    void storeIsReadableByTheUserAlone() {
        const QString file = SettingsFilePath();
        SaveAppSetting(QStringLiteral("LoginPW"), ScramblePassword(QStringLiteral("geheim"), true));
        // The very first write, here a scrambled password, already leaves the file owner-only, and
        // the second write keeps it that way.
        QCOMPARE(fileMode(file), 0600);
        SaveAppSetting(QStringLiteral("LoginName"), QStringLiteral("ich"));
        QCOMPARE(fileMode(file), 0600);

        // A file made readable for others by someone else is tightened at the next write, and
        // before the new data is written: the file it replaces (still seen through a second
        // name) is owner-only already, so its replacement never starts out readable.
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther));
        const QString earlier = env->path("earlier.conf");
        // link returns 0 on success; afterwards both names point to the same file, so a mode
        // change made to the old file in place also shows through earlier, while a new file put in
        // its place leaves earlier with the old file's mode.
        QCOMPARE(
            ::link(QFile::encodeName(file).constData(), QFile::encodeName(earlier).constData()), 0);
        SaveAppSetting(QStringLiteral("LoginName"), QStringLiteral("du"));
        QCOMPARE(fileMode(file), 0600);
        QCOMPARE(fileMode(earlier), 0600);
        // Tightening the mode must not lose the write: the new name is what is read back.
        QCOMPARE(GetAppSetting(QStringLiteral("LoginName")), QStringLiteral("du"));
    }

    void firstStartDefaults() {
        // Nothing has been saved, so every field takes its default; the port is the text "8080",
        // and the password is whatever DefaultLoginPassword returns.
        const ConnectionSettings s = LoadStoredConnectionSettings();
        QCOMPARE(s.useProxy, false);
        QCOMPARE(s.proxyName, QStringLiteral("MeinProxy"));
        QCOMPARE(s.proxyPort, QStringLiteral("8080"));
        QCOMPARE(s.useLogin, false);
        QCOMPARE(s.loginName, QStringLiteral("IhrLoginName"));
        QCOMPARE(s.password, DefaultLoginPassword());
        QCOMPARE(GetAppSetting(QStringLiteral("DownloadFolder"), QString()), QString());
        QCOMPARE(GetAppSetting(QStringLiteral("Floating"), 0), QStringLiteral("0"));
        // Reading writes nothing.
        QVERIFY(!QFile::exists(SettingsFilePath()));
    }

    // Stored values replace every default, including an empty proxy name, while the port is given
    // in its numeric form: "08080" is read back as "8080", unlike the raw "08080" that
    // GetAppSetting returned above.
    void storedConnectionSettings() {
        SaveAppSetting(QStringLiteral("UseProxy"), 1);
        SaveAppSetting(QStringLiteral("ProxyName"), QString());
        SaveAppSetting(QStringLiteral("ProxyPort"), QStringLiteral("08080"));
        SaveAppSetting(QStringLiteral("UseLogin"), 1);
        SaveAppSetting(QStringLiteral("LoginName"), QStringLiteral("anna"));
        SaveAppSetting(QStringLiteral("LoginPW"),
                       ScramblePassword(QStringLiteral("Kennwort 1"), true));
        // The password was saved scrambled with ScramblePassword(..., true), and
        // LoadStoredConnectionSettings gives it back as plain text.
        const ConnectionSettings s = LoadStoredConnectionSettings();
        QCOMPARE(s.useProxy, true);
        QCOMPARE(s.proxyName, QString());  // empty, not the default
        QCOMPARE(s.proxyPort, QStringLiteral("8080"));
        QCOMPARE(s.useLogin, true);
        QCOMPARE(s.loginName, QStringLiteral("anna"));
        QCOMPARE(s.password, QStringLiteral("Kennwort 1"));

        // A stored empty password is an empty password, not the default one.
        SaveAppSetting(QStringLiteral("LoginPW"), QString());
        QCOMPARE(LoadStoredConnectionSettings().password, QString());
    }

    void storedPortShowsItsNumericValue_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("leading zero") << "08080"
                                      << "8080";
        QTest::newRow("trailing letters") << "8080abc"
                                          << "8080";
        QTest::newRow("no number") << "abc"
                                   << "0";
        QTest::newRow("empty") << ""
                               << "0";
        QTest::newRow("above range, unchecked") << "40000"
                                                << "40000";
        QTest::newRow("blanks") << " 8 0 "
                                << "80";
        QTest::newRow("fraction") << "12.5"
                                  << "12.5";
        QTest::newRow("negative") << "-3"
                                  << "-3";
    }
    // StoredProxyPortText shows the numeric value of the stored text: blanks are removed (" 8 0 "
    // gives "80"), reading stops at the first letter ("8080abc" gives "8080"), no digits give "0",
    // and there is no range check, so "40000", "12.5" and "-3" come out as they went in.
    void storedPortShowsItsNumericValue() {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        SaveAppSetting(QStringLiteral("ProxyPort"), stored);
        QCOMPARE(StoredProxyPortText(), shown);
    }

    void storedSwitch_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("on");
        QTest::newRow("0") << "0" << false;
        QTest::newRow("1") << "1" << true;
        QTest::newRow("01") << "01" << true;
        QTest::newRow("2") << "2" << true;
        QTest::newRow("not a number") << "ja" << false;
        QTest::newRow("empty") << "" << false;
    }
    // A switch is on for any number other than zero ("01" and "2" both count), and off for "0",
    // for text that is not a number and for empty text; the connection settings reader must give
    // useLogin the same result.
    void storedSwitch() {
        QFETCH(QString, stored);
        QFETCH(bool, on);
        SaveAppSetting(QStringLiteral("UseLogin"), stored);
        QCOMPARE(StoredSwitch(QStringLiteral("UseLogin"), 0), on);
        QCOMPARE(LoadStoredConnectionSettings().useLogin, on);
    }

    void storedParallelDownloads_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("n");
        QTest::newRow("absent") << QString() << 1;
        QTest::newRow("4") << "4" << 4;
        QTest::newRow("8") << "8" << 8;
        QTest::newRow("9 is too many") << "9" << 1;
        QTest::newRow("0") << "0" << 1;
        QTest::newRow("not a number") << "viele" << 1;
    }
    // From the rows, 4 and 8 are kept while 0, 9 and text that is not a number fall back to 1.
    void storedParallelDownloads() {
        QFETCH(QString, stored);
        QFETCH(int, n);
        // Only the null QString of the "absent" row skips the save; an empty but non-null string
        // would be stored as empty text.
        if (!stored.isNull()) SaveAppSetting(QStringLiteral("ParallelDownloads"), stored);
        QCOMPARE(StoredParallelDownloads(), n);
    }

    // The renderer's time limit (seconds) and memory bound (MB): the stored whole number
    // within its range, else the default.
    void storedRenderLimits_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("value");
        QTest::newRow("time: absent") << "RenderTimeLimit" << QString() << 20;
        QTest::newRow("time: 5") << "RenderTimeLimit"
                                 << "5" << 5;
        QTest::newRow("time: 120") << "RenderTimeLimit"
                                   << "120" << 120;
        QTest::newRow("time: 4 is too short") << "RenderTimeLimit"
                                              << "4" << 20;
        QTest::newRow("time: 121 is too long") << "RenderTimeLimit"
                                               << "121" << 20;
        QTest::newRow("time: not a number") << "RenderTimeLimit"
                                            << "lang" << 20;
        QTest::newRow("memory: absent") << "RenderMemoryLimit" << QString() << 1536;
        QTest::newRow("memory: 256") << "RenderMemoryLimit"
                                     << "256" << 256;
        QTest::newRow("memory: 4096") << "RenderMemoryLimit"
                                      << "4096" << 4096;
        QTest::newRow("memory: 255 is too small") << "RenderMemoryLimit"
                                                  << "255" << 1536;
        QTest::newRow("memory: not a number") << "RenderMemoryLimit"
                                              << "viel" << 1536;
    }
    void storedRenderLimits() {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(int, value);
        if (!stored.isNull()) SaveAppSetting(key, stored);
        // The key picks which reader is checked; going by the rows, "4" seconds and "121" seconds
        // both give 20, and "255" MB gives 1536, while 256 and 4096 are kept.
        QCOMPARE(key == QLatin1String("RenderTimeLimit") ? StoredRenderTimeLimit()
                                                         : StoredRenderMemoryLimit(),
                 value);
    }

    // The pause between requests to one server: whole seconds from 0 (none) to 60, else none.
    void storedHostWait_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("seconds");
        QTest::newRow("absent") << QString() << 0;
        QTest::newRow("0") << "0" << 0;
        QTest::newRow("1") << "1" << 1;
        QTest::newRow("60") << "60" << 60;
        QTest::newRow("61 is too long") << "61" << 0;
        QTest::newRow("negative") << "-3" << 0;
        QTest::newRow("not a number") << "kurz" << 0;
    }
    void storedHostWait() {
        QFETCH(QString, stored);
        QFETCH(int, seconds);
        if (!stored.isNull()) SaveAppSetting(QStringLiteral("HostWait"), stored);
        // From the rows, "61", "-3" and "kurz" all give 0, the same as a missing key.
        QCOMPARE(StoredHostWait(), seconds);
    }

    // The preview's filter bar as stored: what is out of range or no number gives the default,
    // the formats are read as names whatever their case and blanks.
    void storedPreviewFilter_data() {
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("formats");
        QTest::addColumn<QString>("order");
        QTest::addColumn<int>("minWidth");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<int>("sortedBy");
        const QStringList all{"jpeg", "png", "gif", "webp", "avif", "svg", "other"};
        QTest::newRow("absent") << QString() << QString() << QString() << 0 << all << 0;
        QTest::newRow("as written") << "300"
                                    << "png,svg"
                                    << "2" << 300 << QStringList{"png", "svg"} << 2;
        QTest::newRow("none shown") << "0"
                                    << ""
                                    << "1" << 0 << QStringList() << 1;
        QTest::newRow("case and blanks") << "100000"
                                         << " PNG , Jpeg,,"
                                         << "0" << 100000 << QStringList{"png", "jpeg"} << 0;
        QTest::newRow("out of range") << "100001"
                                      << "png"
                                      << "3" << 0 << QStringList{"png"} << 0;
        QTest::newRow("not numbers") << "breit"
                                     << "png"
                                     << "-1" << 0 << QStringList{"png"} << 0;
    }
    // Each field falls back on its own: in the "out of range" row the width goes to 0 and the
    // order "3" to 0, yet the format "png" is still kept.
    void storedPreviewFilter() {
        QFETCH(QString, width);
        QFETCH(QString, formats);
        QFETCH(QString, order);
        QFETCH(int, minWidth);
        QFETCH(QStringList, shown);
        QFETCH(int, sortedBy);
        // With nothing stored, all seven formats are shown, but a stored empty text shows none, so
        // absent and empty give different lists.
        if (!width.isNull()) SaveAppSetting(SettingKey::PreviewMinWidth, width);
        if (!formats.isNull()) SaveAppSetting(SettingKey::PreviewFormats, formats);
        if (!order.isNull()) SaveAppSetting(SettingKey::PreviewOrder, order);
        // " PNG , Jpeg,," gives {"png","jpeg"}: each piece is trimmed and lowercased, empty pieces
        // are dropped, and the written order is kept.
        const PreviewFilterSettings s = StoredPreviewFilter();
        QCOMPARE(s.minWidth, minWidth);
        QCOMPARE(s.formats, shown);
        QCOMPARE(s.order, sortedBy);
    }

    void portCheckOnLeavingTheField_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");
        QTest::newRow("zero") << "0"
                              << "8080";
        QTest::newRow("empty") << ""
                               << "8080";
        QTest::newRow("32768") << "32768"
                               << "8080";
        QTest::newRow("32767") << "32767"
                               << "32767";
        QTest::newRow("1") << "1"
                           << "1";
        QTest::newRow("leading zeros") << "00080"
                                       << "80";
        // Halves round to the even neighbour: 12.5 gives 12 and 13.5 gives 14, while 0.5 gives 0,
        // which is out of range and so turns into 8080.
        QTest::newRow("12.5 to even") << "12.5"
                                      << "12";
        QTest::newRow("13.5 to even") << "13.5"
                                      << "14";
        QTest::newRow("0.5 to even zero") << "0.5"
                                          << "8080";
        QTest::newRow("1.5") << "1.5"
                             << "2";
        QTest::newRow("blanks ignored") << " 3 1 2 8 "
                                        << "3128";
        QTest::newRow("negative") << "-80"
                                  << "8080";
        QTest::newRow("letters") << "abc"
                                 << "8080";
        QTest::newRow("number then letters") << "80abc"
                                             << "80";
        QTest::newRow("exponent") << "1e3"
                                  << "1000";
        QTest::newRow("beyond 32 bits") << "99999999999"
                                        << "8080";
        QTest::newRow("beyond double") << "1e999"
                                       << "8080";
        QTest::newRow("comma stops the number") << "80,5"
                                                << "80";
    }
    // CheckedPortText, unlike StoredProxyPortText, checks the range: only 1 to 32767 are kept and
    // everything else becomes 8080. Blanks are removed, a leading number is read up to the first
    // letter or comma ("80,5" gives "80"), exponents count ("1e3" gives "1000"), and values beyond
    // 32 bits or beyond a double also give 8080.
    void portCheckOnLeavingTheField() {
        QFETCH(QString, typed);
        QFETCH(QString, result);
        QCOMPARE(CheckedPortText(typed), result);
    }
};

// QTEST_GUILESS_MAIN builds a QCoreApplication rather than a QApplication, which is all the
// settings functions need.
QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
