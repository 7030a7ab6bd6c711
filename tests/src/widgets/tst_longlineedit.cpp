// A line edit of the widget kit (the viewer's name and type fields, the
// template editor's cells) given a paste it would have to cut: it takes
// none of it and says why, in a tip at the edit where no owner says it.
#include "longtextedit.h"

#include "apptestsupport.h"

#include <QClipboard>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

using namespace testsupport;

class TestLongLineEdit : public QObject {
    Q_OBJECT
private slots:
    void pasteRefusedWhole_data();
    void pasteRefusedWhole();
};

void TestLongLineEdit::pasteRefusedWhole_data()
{
    QTest::addColumn<bool>("owned");
    QTest::newRow("said in a tip at the edit") << false;
    QTest::newRow("said by the edit's owner") << true;
}

void TestLongLineEdit::pasteRefusedWhole()
{
    QFETCH(bool, owned);
    LongLineEdit edit;
    edit.setLimit(10);
    edit.setWholeText(QStringLiteral("Nucleus"));
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QSignalSpy refused(&edit, &LongLineEdit::inputRefused);
    if (!owned)
        QObject::disconnect(&edit, &LongLineEdit::inputRefused, nullptr, nullptr);
    QToolTip::hideText();
    edit.setFocus();
    edit.end(false);
    QGuiApplication::clipboard()->setText(QStringLiteral(" condensed"));
    QTest::keySequence(&edit, QKeySequence::Paste);
    QCOMPARE(edit.wholeText(), QStringLiteral("Nucleus"));
    const QString reason = QStringLiteral("The 10 characters pasted were not taken: this field holds at most 10, and "
                                          "they would have been cut. The field is as it was.");
    if (owned) {
        QCOMPARE(refused.count(), 1);
        QCOMPARE(refused.first().first().toString(), reason);
        QVERIFY(!QToolTip::isVisible());
    } else {
        QCOMPARE(QToolTip::text(), reason);
    }
    // What fits is pasted as a line edit pastes it.
    QGuiApplication::clipboard()->setText(QStringLiteral(" ok"));
    QTest::keySequence(&edit, QKeySequence::Paste);
    QCOMPARE(edit.wholeText(), QStringLiteral("Nucleus ok"));
}

QUILLARY_APP_TEST_MAIN(TestLongLineEdit)
#include "tst_longlineedit.moc"
