// A sidecar on a share that fails when its image is opened (an sshfs that
// reconnects, a soft NFS mount, an SMB share that dropped) and answers
// again later: the form holds none of it, so Save, Save As onto it and the
// save of the drawings alone each ask before replacing it, and Keep leaves
// its bytes. Only the file system's word that nothing is there lets a save
// write without asking; while the share still does not answer, a save says
// so and writes nothing. The share fails through calls interposed in a child
// (EIO, ENOTCONN) or through a FUSE mount whose process was killed.
#include "sharefault.h"
#include "templatefixtures.h"

#include "qtorxmldata.h"

using namespace testsupport;

namespace {

QByteArray shareTemplate()
{
    return R"(<?xml version="1.0"?>
<xdma version="1.0">
  <config type="findings" version="1.0" description="test"/>
  <widget><label>Name</label><tag_name>FileName</tag_name><value/><type formelement="lineedit"/></widget>
  <widget><label>Findings</label><tag_name>findings</tag_name><value/><type formelement="textedit"/></widget>
  <widget><label>Annotations</label><tag_name>annotations</tag_name><value/><type formelement="graphics"/></widget>
</xdma>
)";
}

// What the share holds: findings nobody else has.
QByteArray sharedSidecar()
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xdma_data>
<xdma_data>
    <config type="findings" version="1.0" description="test" filename="findings.cix"/>
    <item type="lineedit"><name>FileName</name><value><![CDATA[cell.tif]]></value></item>
    <item type="textedit"><name>findings</name><value><![CDATA[FINDINGS ONLY THE SHARE HOLDS]]></value></item>
    <item type="graphics"><name>annotations</name><value><![CDATA[<qom><gobject type="point"><vertex x="1" y="2"/></gobject></qom>]]></value></item>
</xdma_data>
)";
}

const QString kDrawn = QStringLiteral("<qom><gobject type=\"circle\"><vertex x=\"5\" y=\"5\"/><vertex x=\"9\" y=\"5\"/></gobject></qom>");

} // namespace

class TestSidecarOnShare : public QObject {
    Q_OBJECT
private slots:
    void failedAtOpeningIsNotReplacedUnasked_data();
    void failedAtOpeningIsNotReplacedUnasked();
    void unmountedFolderGetsNothing_data();
    void unmountedFolderGetsNothing();
};

void TestSidecarOnShare::failedAtOpeningIsNotReplacedUnasked_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("answer");
    for (const char *road : {"Save", "Save As", "drawings", "Save As elsewhere then Save"}) {
        for (const char *fault : {"EIO", "ENOTCONN", "FUSE gone", "made since"})
            QTest::addRow("%s, %s, Keep", fault, road) << fault << road << "Keep";
        QTest::addRow("EIO, %s, Replace", road) << "EIO" << road << "Replace";
        QTest::addRow("EIO still, %s", road) << "EIO still" << road << "Replace";
        QTest::addRow("absent, %s", road) << "absent" << road << "";
    }
}

void TestSidecarOnShare::failedAtOpeningIsNotReplacedUnasked()
{
    QFETCH(QString, fault);
    QFETCH(QString, road);
    QFETCH(QString, answer);
    const bool stillDown = fault == QLatin1String("EIO still");
    if (stillDown)
        fault = QStringLiteral("EIO");
    const bool interposes = fault == QLatin1String("EIO") || fault == QLatin1String("ENOTCONN");
    if (interposes && !InterposedShare::interposed()) {
        const PreloadedRun run = InterposedShare::runInChild(
            {QStringLiteral("failedAtOpeningIsNotReplacedUnasked:") + QString::fromLatin1(QTest::currentDataTag())});
        QVERIFY2(run.passed, qPrintable(run.output));
        return;
    }
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).remove(u',').replace(u' ', u'-');
    const QString under = freshFolder(QStringLiteral("under-") + tag);
    std::unique_ptr<FuseShare> fuse;
    QString share = under;
    if (fault == QLatin1String("FUSE gone")) {
        share = outPath(QStringLiteral("mount-") + tag);
        fuse = std::make_unique<FuseShare>(under, share);
        QVERIFY2(fuse->error.isEmpty(), qPrintable(fuse->error));
    }
    const QString image = share + QStringLiteral("/cell.tif");
    const QString sidecar = image + QStringLiteral(".qix");
    const bool madeSince = fault == QLatin1String("made since");
    bool held = fault != QLatin1String("absent") && !madeSince;
    if (held)
        QVERIFY(writeFile(under + QStringLiteral("/cell.tif.qix"), sharedSidecar()));

    BoundForm bound(shareTemplate(), QStringLiteral("findings.cix"));
    QVERIFY(bound.built);
    FormController &form = bound.form;
    QStringList asked;
    form.document()->setReplaceQuestion([&](const QString &path, const QString &why) {
        asked << path + QStringLiteral(": ") + why;
        return answer == QLatin1String("Replace");
    });

    // The image is opened while the share does not answer.
    if (interposes)
        QVERIFY(InterposedShare::fail(share, qPrintable(fault)));
    else if (fuse)
        fuse->drop();
    form.setImage(image);
    QVERIFY(!form.loadSidecar(image, false));
    const QString why = fault == QLatin1String("EIO") ? QStringLiteral("Input/output error")
                                                      : QStringLiteral("Transport endpoint is not connected");
    if (held) {
        QCOMPARE(form.record().state, SidecarRead::Unread);
        QCOMPARE(form.record().reason, QStringLiteral("it could not be looked at (%1)").arg(why));
    } else {
        QCOMPARE(form.record().state, SidecarRead::None);
    }
    QCOMPARE(form.values().valueOfTag(QStringLiteral("findings")), QString());
    if (madeSince) {
        // Absent when the image was opened; another program writes it now.
        QVERIFY(writeFile(sidecar, sharedSidecar()));
        held = true;
    }

    // It answers again; the user writes or draws, and saves.
    if (interposes && !stillDown)
        QVERIFY(InterposedShare::answer());
    else if (fuse)
        QVERIFY2(fuse->answer().isEmpty(), "the share was not mounted again");
    bool saved = false;
    if (road == QLatin1String("drawings")) {
        bound.setValue("annotations", kDrawn);
        saved = form.saveDrawings(image);
    } else if (road == QLatin1String("Save As elsewhere then Save")) {
        bound.setValue("findings", QStringLiteral("TYPED AFTER THE SHARE CAME BACK"));
        form.markChanged();
        // A copy in another folder is written unasked and changes nothing
        // of what the form knows of its own sidecar.
        const QString elsewhere = outPath(QStringLiteral("elsewhere-") + tag);
        QDir(elsewhere).removeRecursively();
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(form.saveSidecar(elsewhere + QStringLiteral("/copy.qix")));
        QVERIFY2(asked.isEmpty(), qPrintable(asked.join(u'|')));
        QVERIFY(form.isFormChanged());
        saved = form.saveSidecar(image);
    } else {
        bound.setValue("findings", QStringLiteral("TYPED AFTER THE SHARE CAME BACK"));
        form.markChanged();
        // Save As: the name chosen is the sidecar's own.
        saved = form.saveSidecar(road == QLatin1String("Save") ? image : sidecar);
    }

    if (stillDown) {
        // Nothing asked, nothing written: it cannot even be looked at.
        QVERIFY(!saved);
        QVERIFY2(asked.isEmpty(), qPrintable(asked.join(u'|')));
        QCOMPARE(form.document()->lastSaveResult(), QTorXmlData::SaveResult::Failed);
        QCOMPARE(form.document()->lastError(),
                 QStringLiteral("it could not be looked at (Input/output error); nothing was written"));
        QVERIFY(InterposedShare::answer());
    }
    const QByteArray there = fileBytes(sidecar);
    if (!held) {
        QVERIFY2(asked.isEmpty(), qPrintable(asked.join(u'|')));
        QVERIFY(saved);
        QVERIFY(!there.isEmpty());
        return;
    }
    if (stillDown) {
        QCOMPARE(there, sharedSidecar());
        return;
    }
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.constFirst(),
             sidecar + (madeSince ? QStringLiteral(": it was not there when the image was opened, so the form holds none "
                                                   "of its values")
                                  : QStringLiteral(": it could not be read when the image was opened (it could not be "
                                                   "looked at (%1)), so the form holds none of its values")
                                        .arg(why)));
    const bool replaced = answer == QLatin1String("Replace");
    QCOMPARE(saved, replaced);
    QCOMPARE(form.document()->lastSaveResult(),
             replaced ? QTorXmlData::SaveResult::Saved : QTorXmlData::SaveResult::Declined);
    if (!replaced) {
        QCOMPARE(there, sharedSidecar());
        return;
    }
    QVERIFY(there.contains(road == QLatin1String("drawings") ? kDrawn.toUtf8() : QByteArray("TYPED AFTER")));
    // Asked once: what was written is the form's now.
    QVERIFY(road == QLatin1String("drawings") ? form.saveDrawings(image) : form.saveSidecar(image));
    QCOMPARE(asked.size(), 1);
}

void TestSidecarOnShare::unmountedFolderGetsNothing_data()
{
    QTest::addColumn<bool>("sidecarThere");
    QTest::addColumn<QString>("road");
    for (const bool there : {false, true})
        for (const char *road : {"Save", "drawings"})
            QTest::addRow("%s, %s", there ? "sidecar read" : "no sidecar", road) << there << road;
}

// The share the image was opened from is unmounted: its folder's path is
// the bare mount point, which holds no sidecar either. A save there would
// land where the share hides it once mounted again (or keep it from being
// mounted): it fails, saying why, and writes nothing. Mounted again, the
// save goes into the share, asking nothing.
void TestSidecarOnShare::unmountedFolderGetsNothing()
{
    QFETCH(bool, sidecarThere);
    QFETCH(QString, road);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).remove(u',').replace(u' ', u'-');
    const QString under = freshFolder(QStringLiteral("unmounted-under-") + tag);
    const QString mount = outPath(QStringLiteral("unmounted-") + tag);
    QVERIFY(writeFile(under + QStringLiteral("/cell.tif"), "the image's bytes"));
    if (sidecarThere)
        QVERIFY(writeFile(under + QStringLiteral("/cell.tif.qix"), sharedSidecar()));
    FuseShare share(under, mount);
    QVERIFY2(share.error.isEmpty(), qPrintable(share.error));
    const QString image = mount + QStringLiteral("/cell.tif");

    BoundForm bound(shareTemplate(), QStringLiteral("findings.cix"));
    QVERIFY(bound.built);
    FormController &form = bound.form;
    QStringList asked;
    form.document()->setReplaceQuestion([&](const QString &path, const QString &why) {
        asked << path + QStringLiteral(": ") + why;
        return false;
    });
    form.setImage(image);
    QCOMPARE(form.loadSidecar(image, false), sidecarThere);
    const auto save = [&] {
        if (road == QLatin1String("drawings")) {
            bound.setValue("annotations", kDrawn);
            return form.saveDrawings(image);
        }
        bound.setValue("findings", QStringLiteral("TYPED"));
        form.markChanged();
        return form.saveSidecar(image);
    };

    share.drop();
    QCOMPARE(unmountFuse(mount), QString());
    QVERIFY(!save());
    QCOMPARE(form.document()->lastSaveResult(), QTorXmlData::SaveResult::Failed);
    QVERIFY2(form.document()->lastError().startsWith(QStringLiteral("its folder %1 is not the one the image was "
                                                                     "opened from")
                                                          .arg(mount)),
             qPrintable(form.document()->lastError()));
    QCOMPARE(QDir(mount).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QVERIFY(form.isFormChanged() || road == QLatin1String("drawings"));

    QCOMPARE(share.answer(), QString());
    QVERIFY2(save(), qPrintable(form.document()->lastError()));
    QVERIFY2(asked.isEmpty(), qPrintable(asked.join(u'|')));
    const QByteArray written = fileBytes(under + QStringLiteral("/cell.tif.qix"));
    QVERIFY(written.contains(road == QLatin1String("drawings") ? kDrawn.toUtf8() : QByteArray("TYPED")));
    if (sidecarThere)
        QVERIFY(written.contains("FINDINGS ONLY THE SHARE HOLDS") || road != QLatin1String("drawings"));
}

QTEST_MAIN(TestSidecarOnShare)
#include "tst_sidecaronshare.moc"
