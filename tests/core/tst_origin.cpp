// A stored picture keeps its address and its page as extended attributes, where the file
// system has them, in the chain and in the parallel batch alike.
#include <QtTest>
#include <sys/xattr.h>

#include "downloads/picturewriter.h"
#include "engine/transferengine.h"
#include "http/inet.h"
#include "session/session.h"
#include "settings/connectionoptions.h"
#include "support/httptestserver.h"
#include "support/testsupport.h"
#include "util/fileutil.h"

namespace {

// Reads one extended attribute into a buffer of at most 4096 bytes. getxattr returns the
// attribute's length, or a negative value when the attribute is absent or cannot be read; both
// failures give an empty array, so a missing attribute and an empty one look alike here.
QByteArray attribute(const QString& path, const char* name) {
    QByteArray value(4096, Qt::Uninitialized);
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), name, value.data(),
                                 size_t(value.size()));
    return n < 0 ? QByteArray() : value.left(n);
}

// Tells whether the folder's file system takes user extended attributes. It writes a one-byte
// probe file, sets a user attribute on it and removes the file again. A failed write counts as no
// as well.
bool folderKeepsAttributes(const QString& folder) {
    const QString probe = folder + "/probe";
    if (!writeFileBytes(probe, "x")) return false;
    const bool ok = ::setxattr(QFile::encodeName(probe).constData(), "user.krallix.probe", "1", 1,
                               0) == 0;
    QFile::remove(probe);
    return ok;
}

}  // namespace

class TstOrigin : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the lane count (1 for the chain, 3 for the batch), whether the origin option
    // is on, and whether the writer is made to refuse attributes. It also gives the policy of the
    // appended entries and the referrer to expect: "PAGE" for the page address, "ORIGIN" for the
    // server's root, and an empty array for no attribute.
    void storedPictureNamesItsOrigin_data() {
        QTest::addColumn<int>("parallel");
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("refused");  // a file system without extended attributes
        QTest::addColumn<ReferrerPolicy>("policy");
        QTest::addColumn<QByteArray>("referrer");
        QTest::newRow("chain") << 1 << true << false << ReferrerPolicy::Default
                               << QByteArray("PAGE");
        QTest::newRow("batch") << 3 << true << false << ReferrerPolicy::Default
                               << QByteArray("PAGE");
        QTest::newRow("origin only")
            << 1 << true << false << ReferrerPolicy::Origin << QByteArray("ORIGIN");
        QTest::newRow("no referrer")
            << 1 << true << false << ReferrerPolicy::NoReferrer << QByteArray();
        QTest::newRow("option off")
            << 1 << false << false << ReferrerPolicy::Default << QByteArray();
        // The option is on here, but the writer refuses attributes, so neither attribute may
        // appear on the stored files.
        QTest::newRow("not kept") << 3 << true << true << ReferrerPolicy::Default << QByteArray();
    }
    // Serves two pictures, appends them under one page and policy, and runs one batch. It then
    // compares the two attributes of each stored file with what the row asks for.
    void storedPictureNamesItsOrigin() {
        QFETCH(int, parallel);
        QFETCH(bool, on);
        QFETCH(bool, refused);
        QFETCH(ReferrerPolicy, policy);
        QFETCH(QByteArray, referrer);
        SessionFixture f;
        QTemporaryDir downloads;
        // The probe runs before anything is served, so a file system without user attributes skips
        // the row instead of failing it.
        if (!folderKeepsAttributes(downloads.path()))
            QSKIP("the temporary folder's file system keeps no user attributes");
        HttpTestServer server;
        QVERIFY(server.listen());
        server.route("/g/a.jpg", HttpTestServer::ok(QByteArray(3000, 'a')));
        server.route("/g/b.jpg", HttpTestServer::ok(QByteArray(4000, 'b')));
        FixedConnectionOptions options;
        f.session.setConnectionOptions(&options);
        f.session.setDownloadFolder(AddBackslash(downloads.path()));
        Inet inet;
        TransferEngine engine(f.session, inet);
        engine.setParallelDownloads(parallel);
        engine.setOriginAttributes(on);
        // The refusal is a static switch of the writer. It is set back right after the batch and
        // before the comparisons, so a failing comparison cannot leave it on for the next row.
        PictureFile::setAttributesRefused(refused);
        // The page carries a login; a picture's address one of its own.
        const QString page = "http://leser:geheim@" + server.host() + "/g/seite.htm?x=1#oben";
        // Page and policy are set before the appends, so both entries take them.
        f.session.urls().setPageOfAppends(page);
        f.session.urls().setPolicyOfAppends(policy);
        f.session.urls().append("http://bild:pw@" + server.host() + "/g/a.jpg");
        // The file name below keeps this fragment, but the origin attribute is compared with the
        // address without it.
        f.session.urls().append(server.url("/g/b.jpg") + "#teil");  // named with its fragment
        int batches = 0;
        QObject::connect(&engine, &TransferEngine::batchFinished, [&] { ++batches; });
        engine.LoadNextPicture();
        QVERIFY(QTest::qWaitFor([&] { return batches > 0; }, 30000));
        PictureFile::setAttributesRefused(false);
        engine.Shutdown();

        QCOMPARE(engine.downloadOutcome().stored, 2);
        const QString a = downloads.filePath("a.jpg");
        QCOMPARE(readFileBytes(a), QByteArray(3000, 'a'));
        // Attributes are expected only when the option is on and the writer does not refuse them.
        // For example, the "option off" row gives kept false, and every comparison then expects an
        // empty array.
        const bool kept = on && !refused;
        QCOMPARE(attribute(a, "user.xdg.origin.url"),
                 kept ? server.url("/g/a.jpg").toUtf8() : QByteArray());
        QCOMPARE(attribute(downloads.filePath("b.jpg#teil"), "user.xdg.origin.url"),
                 kept ? server.url("/g/b.jpg").toUtf8() : QByteArray());
        // For a kept "PAGE" row, the referrer attribute holds the page with its query but without
        // login and fragment. "ORIGIN" expects the server's root, and "no referrer" expects
        // nothing.
        const QByteArray expected = !kept                  ? QByteArray()
                                    : referrer == "PAGE"   ? server.url("/g/seite.htm?x=1").toUtf8()
                                    : referrer == "ORIGIN" ? server.url("/").toUtf8()
                                                           : QByteArray();
        QCOMPARE(attribute(a, "user.xdg.referrer.url"), expected);
        // No login reaches an attribute.
        QVERIFY(!attribute(a, "user.xdg.origin.url").contains("pw"));
        QVERIFY(!attribute(a, "user.xdg.referrer.url").contains("geheim"));
    }
};

QTEST_MAIN(TstOrigin)
#include "tst_origin.moc"
