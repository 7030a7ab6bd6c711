#include "formfield.h"
#include "notifywidget.h"
#include "qtorparser.h"
#include "qvxgrphannotation.h"
#include "qvxuploadbox.h"
#include "safeinput.h"
#include "showntext.h"
#include "tagvalueview.h"
#include "templateconfig.h"

#include "laidouttexts.h"
#include "popuptestsupport.h"
#include "templatefixtures.h"

#include <QBuffer>
#include <QComboBox>
#include <QDateEdit>
#include <QDomDocument>
#include <QDoubleSpinBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QScrollArea>
#include <QSet>
#include <QSignalSpy>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QWheelEvent>

using namespace testsupport;

namespace {

// A form built from the every-kind template, without a main window.
struct Form {
    Form()
        : parser(&widget, &fields, &config)
    {
        QByteArray text = everyKindTemplate();
        QBuffer buffer(&text);
        buffer.open(QIODevice::ReadOnly);
        built = parser.parse(&buffer);
    }
    FormField &field(const char *tag) { return fields[fields.indexOfTag(QString::fromLatin1(tag))]; }

    QWidget widget;
    FormFieldList fields;
    TemplateConfig config;
    QTorParser parser;
    bool built = false;
};

// What the open notification popups say, as read on the screen.
QStringList popupPlainTexts()
{
    QStringList texts;
    for (const QString &text : popupTexts()) {
        if (!text.isEmpty())
            texts << QTextDocumentFragment::fromHtml(text).toPlainText();
    }
    return texts;
}

// The texts an input lays out: its text, its entries, its prefix and suffix.
QStringList laidOut(const QWidget *input)
{
    QStringList texts;
    if (const auto *combo = qobject_cast<const QComboBox *>(input)) {
        texts << combo->currentText();
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
    } else if (const auto *spin = qobject_cast<const QAbstractSpinBox *>(input)) {
        texts << spin->text();
    } else if (const auto *edit = qobject_cast<const QTextEdit *>(input)) {
        texts << edit->toPlainText();
    } else if (const auto *line = qobject_cast<const QLineEdit *>(input)) {
        texts << line->text();
    } else if (const auto *list = input->findChild<QListWidget *>()) {
        for (int i = 0; i < list->count(); ++i)
            texts << list->item(i)->text();
    }
    return texts;
}

// Paints the form as the screen would and keeps the picture; the longest
// text that took laying out.
LaidOutText paintForm(QWidget &form)
{
    form.grab().save(outPath(QStringLiteral("long-%1.png").arg(QString::fromLatin1(QTest::currentDataTag()))));
    return longestLaidOut(&form);
}

// A template of one field "f" from a "widget" element's inside.
QByteArray oneFieldTemplate(const QString &inside)
{
    return (QStringLiteral("<?xml version=\"1.0\"?><xdma version=\"1.0\"><config type=\"one\" version=\"1.0\"/>"
                           "<widget><label>F</label><tag_name>f</tag_name>") +
            inside + QStringLiteral("</widget></xdma>"))
        .toUtf8();
}

// A text as the inside of an element: a CR as a reference, so that it is
// read back as a CR.
QString escapedText(const QString &text)
{
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\r'), QLatin1String("&#13;"));
    return escaped;
}

// A sidecar of the item dialect whose field "f" holds the value element's
// inside as given.
QByteArray sidecarOfValue(const QString &valueXml, const QString &templateName = QStringLiteral("bound.cix"))
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><xdma_data>"
                           "<config type=\"one\" version=\"1.0\" filename=\"%1\"/>"
                           "<item type=\"x\"><name>f</name><value>")
                .arg(templateName) +
            valueXml + QStringLiteral("</value></item></xdma_data>"))
        .toUtf8();
}

// What a sidecar's field "f" holds, as an XML reader reads it: the value's
// text, or a date element's parts as an ISO date.
QString storedValue(const QByteArray &sidecar)
{
    QDomDocument document;
    if (!document.setContent(sidecar))
        return QStringLiteral("(not XML)");
    for (QDomElement item = document.documentElement().firstChildElement(QStringLiteral("item")); !item.isNull();
         item = item.nextSiblingElement(QStringLiteral("item"))) {
        if (item.firstChildElement(QStringLiteral("name")).text() != QLatin1String("f"))
            continue;
        const QDomElement value = item.firstChildElement(QStringLiteral("value"));
        const QDomElement moment = value.firstChildElement();
        if (moment.isNull())
            return value.text();
        const auto part = [&moment](const char *name, int width) {
            return QStringLiteral("%1").arg(moment.attribute(QLatin1String(name)).toInt(), width, 10, QLatin1Char('0'));
        };
        const QString date = QStringLiteral("%1-%2-%3").arg(part("year", 4), part("month", 2), part("day", 2));
        const QString time = QStringLiteral("%1:%2:%3").arg(part("hour", 2), part("minute", 2), part("second", 2));
        if (moment.tagName() == QLatin1String("time"))
            return time;
        return moment.tagName() == QLatin1String("datetime") ? date + u'T' + time : date;
    }
    return QStringLiteral("(no field f)");
}

QByteArray savedForm(FormController &form)
{
    QByteArray saved;
    QBuffer buffer(&saved);
    buffer.open(QIODevice::WriteOnly);
    if (!form.document()->saveToDevice(&buffer, form.values()))
        return QByteArray();
    return saved;
}

} // namespace

class TestFormFields : public QObject {
    Q_OBJECT
private slots:
    void cleanup();

    void roundTrip_data();
    void roundTrip();
    void lookUps();
    void everyKindOnce();
    void selection();
    void fileNameField();
    void autoclearOnlyFlagged();
    void configNames_data();
    void configNames();
    void sameTemplateNeedsNoOwner();

    void uploadBoxRefusesOtherFolders_data();
    void uploadBoxRefusesOtherFolders();
    void uploadBoxChosenFiles();
    void uploadBoxDeleteKey();
    void graphicsElement();
    void graphicsDefaultNesting_data();
    void graphicsDefaultNesting();
    void longTemplateTextsShownAtOnce_data();
    void longTemplateTextsShownAtOnce();
    void longSidecarValuesShownAtOnce_data();
    void longSidecarValuesShownAtOnce();
    void lineEditValuesPastQtsBound_data();
    void lineEditValuesPastQtsBound();
    void storedValuesComeBackAsStored_data();
    void storedValuesComeBackAsStored();
    void storedValuesShown();
    void unshownMomentShowsItsOwnText();
    void keptValueSaysWhereItCameFrom();
    void unbrokenLineLaidOutBounded();
    void lineNoteFollowsTheEdit();
    void wheelChangesOnlyAChosenField_data();
    void wheelChangesOnlyAChosenField();
    void pasteTakenWholeOrRefused_data();
    void pasteTakenWholeOrRefused();
};

void TestFormFields::cleanup()
{
    closePopups();
}

void TestFormFields::roundTrip_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    // After a reset to the template default; "now" for the date and time kinds.
    QTest::addColumn<QString>("defaultText");

    // No "value": the default is the empty text, which a reset writes.
    QTest::newRow("line edit") << "free" << QVariant("hello") << "hello" << "";
    QTest::newRow("line edit, empty text") << "free" << QVariant(QStringLiteral("")) << "" << "";
    // A value from outside is kept past the template's length, range and
    // decimals (which bound typing); its default is bounded.
    QTest::newRow("line edit, past its length") << "FileName" << QVariant("longer") << "longer" << "abcde";
    QTest::newRow("spin box") << "count" << QVariant("12") << "12" << "50";
    QTest::newRow("spin box, negative") << "count" << QVariant(-3) << "-3" << "50";
    QTest::newRow("spin box, above range") << "count" << QVariant(999) << "999" << "50";
    QTest::newRow("spin box, no number") << "count" << QVariant("abc") << "0" << "50";
    QTest::newRow("spin box without default") << "bare" << QVariant(9) << "9" << "0";
    QTest::newRow("double spin box") << "pixel" << QVariant(0.1) << "0.1" << "3.1416";
    QTest::newRow("double spin box, text") << "pixel" << QVariant("2.5") << "2.5" << "3.1416";
    QTest::newRow("double spin box, finer than its decimals") << "pixel" << QVariant(1.23456) << "1.23456"
                                                               << "3.1416";
    QTest::newRow("combo box, an entry") << "colour" << QVariant("red") << "red" << "blue";
    QTest::newRow("combo box, new entry") << "colour" << QVariant("Blue") << "Blue" << "blue";
    QTest::newRow("combo box, empty") << "colour" << QVariant(QStringLiteral("")) << "" << "blue";
    QTest::newRow("combo box, default not an entry") << "colour2" << QVariant("red") << "red" << "Blue";
    // The reset takes "widget"/"value", not the initial "type"/"value".
    QTest::newRow("text edit") << "notes" << QVariant("one\ntwo <b>") << "one\ntwo <b>" << "plain default";
    QTest::newRow("date-time edit, ISO text") << "when" << QVariant("2010-03-24T10:15:00") << "2010-03-24T10:15:00"
                                              << "now";
    QTest::newRow("date-time edit, moment") << "when" << QVariant(QDateTime(QDate(2011, 1, 2), QTime(3, 4, 5)))
                                            << "2011-01-02T03:04:05" << "now";
    QTest::newRow("date edit, ISO text") << "day" << QVariant("2010-03-24") << "2010-03-24" << "now";
    QTest::newRow("date edit, date-time text") << "day" << QVariant("2010-03-24T10:15:00") << "2010-03-24" << "now";
    QTest::newRow("date edit, moment") << "day" << QVariant(QDateTime(QDate(2012, 5, 6), QTime(7, 8))) << "2012-05-06"
                                       << "now";
    QTest::newRow("time edit, ISO text") << "clock" << QVariant("10:15:00") << "10:15:00" << "now";
    QTest::newRow("time edit, moment") << "clock" << QVariant(QDateTime(QDate(2012, 5, 6), QTime(7, 8, 9)))
                                       << "07:08:09" << "now";
    QTest::newRow("files, empty parts skipped") << "attachments" << QVariant("a.png;;b.png;") << "a.png;b.png" << "";
    QTest::newRow("files, a ';' splits a name") << "attachments" << QVariant("x;y.png") << "x;y.png" << "";
    QTest::newRow("files with a default") << "more" << QVariant("c.png") << "c.png" << "a.png;b.png";
    QTest::newRow("graphics") << "annotations" << QVariant("<qom><gobject/></qom>") << "<qom><gobject/></qom>"
                              << R"(<qom environment="histology"><gobject type="point"/></qom>)";
    QTest::newRow("unknown kind: nothing applied") << "slider" << QVariant("7") << "" << "";
    QTest::newRow("no kind: nothing applied") << "notype" << QVariant("7") << "" << "";
}

void TestFormFields::roundTrip()
{
    QFETCH(QString, tag);
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QFETCH(QString, defaultText);
    Form form;
    QVERIFY(form.built);
    const int index = form.fields.indexOfTag(tag);
    QVERIFY(index >= 0);
    FormField &field = form.fields[index];
    FormValues values(form.fields.schema());
    QVERIFY(values.isFresh(index));

    // The input and the values hold a value alike.
    field.setValue(value);
    QCOMPARE(field.valueText(), text);
    values.setValue(index, value);
    QCOMPARE(values.text(index), text);
    QVERIFY(!values.isFresh(index));

    // What is read back can be set again and reads the same (a sidecar's way).
    FormField copy = field;
    copy.setValue(field.valueText());
    QCOMPARE(field.valueText(), text);
    values.setStoredText(index, text);
    QCOMPARE(values.text(index), text);

    // No value (a null text, an invalid variant): the input and the text
    // stay, the field is fresh.
    field.setValue(QString());
    QCOMPARE(field.valueText(), text);
    values.setValue(index, QString());
    QCOMPARE(values.text(index), text);
    QVERIFY(values.isFresh(index));
    values.setFresh(index, false);
    values.setValue(index, QVariant());
    QCOMPARE(values.text(index), text);
    QVERIFY(values.isFresh(index));

    // Back to the template's default, by the field and by Clear Form; the
    // input shows it as the values hold it.
    auto checkDefault = [&] {
        QVERIFY(values.isFresh(index));
        field.setValue(values.text(index));
        QCOMPARE(field.valueText(), values.text(index));
        if (defaultText != QLatin1String("now")) {
            QCOMPARE(values.text(index), defaultText);
            return;
        }
        const QVariant v = field.value();
        const QDateTime now = QDateTime::currentDateTime();
        if (v.typeId() == QMetaType::QDateTime)
            QVERIFY(qAbs(v.toDateTime().secsTo(now)) < 120);
        else if (v.typeId() == QMetaType::QDate)
            QCOMPARE(v.toDate(), now.date());
        else
            QVERIFY(qAbs(v.toTime().secsTo(now.time())) < 120);
    };
    values.setFresh(index, false);
    values.reset(index);
    checkDefault();
    values.setValue(index, value);
    values.resetAll();
    checkDefault();
}

void TestFormFields::lookUps()
{
    Form form;
    FormValues values(form.fields.schema());
    QCOMPARE(form.fields.size(), kEveryKindFields);
    QCOMPARE(values.size(), kEveryKindFields);
    QCOMPARE(form.fields.indexOfTag(QStringLiteral("twin")), kEveryKindFields - 2);
    QCOMPARE(values.indexOfTag(QStringLiteral("twin")), kEveryKindFields - 2);
    QCOMPARE(values.valueOfTag(QStringLiteral("twin"), QStringLiteral("none")), QStringLiteral("first"));
    // Values of fields sharing a tag (which no form is built of): the first
    // is found, the last answers.
    QDomDocument twins;
    QVERIFY(twins.setContent(everyKindTemplateWithTwins()));
    const FormValues twinValues(FormSchema::fromTemplate(twins.documentElement()));
    QCOMPARE(twinValues.indexOfTag(QStringLiteral("twin")), kEveryKindFields - 2);
    QCOMPARE(twinValues.valueOfTag(QStringLiteral("twin"), QStringLiteral("none")), QStringLiteral("second"));
    QCOMPARE(form.fields.indexOfTag(QStringLiteral("Twin")), -1);
    QCOMPARE(values.indexOfTag(QStringLiteral("Twin")), -1);
    QCOMPARE(values.valueOfTag(QStringLiteral("Twin"), QStringLiteral("none")), QStringLiteral("none"));

    values.setValue(values.indexOfTag(QStringLiteral("annotations")), QStringLiteral("<qom>first</qom>"));
    values.setValue(values.indexOfTag(QStringLiteral("annotations2")), QStringLiteral("<qom>second</qom>"));
    QCOMPARE(values.valueOfKind(FormElementKind::Graphics), QStringLiteral("<qom>second</qom>"));
    QCOMPARE(values.valueOfKind(FormElementKind::Other, QStringLiteral("x")), QStringLiteral(""));
    QCOMPARE(values.valueOfKind(FormElementKind::TimeEdit, QStringLiteral("x")).size(), 8);

    QCOMPARE(form.fields.autofillTagList(),
             (QStringList{"file_name", "image_num_c", "pixel_resolution_x", "file_name"}));
    QCOMPARE(values.schema().autofillTags(), form.fields.autofillTagList());
    QVERIFY(form.field("count").hasAutofill());
    QVERIFY(!form.field("free").hasAutofill());

    // Attached files, but never one that points out of the image's folder.
    values.setValue(values.indexOfTag(QStringLiteral("attachments")), QStringLiteral("a.txt;../up.txt;b.txt"));
    values.setValue(values.indexOfTag(QStringLiteral("more")), QStringLiteral("c.png"));
    QCOMPARE(values.attachedFiles(QStringLiteral("/data/")),
             (QStringList{"/data/a.txt", "/data/b.txt", "/data/c.png"}));

    // Read-only only where the input has such a state, in the form and in
    // what the values know of it.
    for (const char *tag : {"FileName", "count", "colour", "attachments", "annotations"}) {
        const bool readOnly = qstrcmp(tag, "FileName") == 0 || qstrcmp(tag, "count") == 0;
        QCOMPARE(form.field(tag).isReadOnly(), readOnly);
        QCOMPARE(values.spec(values.indexOfTag(QString::fromLatin1(tag))).readOnly, readOnly);
    }
    // Hidden by the template, whether or not the form is on screen.
    QVERIFY(!form.field("free").isHidden());
    QVERIFY(form.field("clock").isHidden());
    QVERIFY(form.field("secret").isHidden());
    QVERIFY(values.spec(values.indexOfTag(QStringLiteral("secret"))).hidden);
}

void TestFormFields::everyKindOnce()
{
    QSet<QString> names;
    for (int i = 0; i <= int(FormElementKind::Other); ++i) {
        const auto kind = FormElementKind(i);
        const FormKind &entry = formKind(kind);
        QCOMPARE(entry.kind, kind);
        const QString name = QString::fromLatin1(entry.name);
        if (kind != FormElementKind::Other) {
            QCOMPARE(formElementKind(name), kind);
            QVERIFY2(!names.contains(name), entry.name);
            names << name;
        }
        // The date kinds, and only they, have the item dialect's date element.
        const bool dateKind = kind == FormElementKind::DateTimeEdit || kind == FormElementKind::DateEdit
                              || kind == FormElementKind::TimeEdit;
        QCOMPARE(entry.itemDate != nullptr, dateKind);

        // A field whose input is gone reads as no value and takes none.
        QDomDocument document;
        QVERIFY(document.setContent(QStringLiteral("<widget><tag_name>t</tag_name><type formelement=\"%1\"/></widget>")
                                        .arg(name)));
        FormField field(nullptr, document.documentElement(), nullptr, false, QString());
        QCOMPARE(field.kind(), kind);
        QVERIFY(!field.value().isValid());
        QCOMPARE(field.valueText(), QString());
        field.setValue(QStringLiteral("2010-03-24T10:15:00"));
    }
    // Names are compared exactly, and "" is no kind's name.
    for (const char *other : {"", "LineEdit", "lineedit ", "slider"})
        QCOMPARE(formElementKind(QString::fromLatin1(other)), FormElementKind::Other);
}

void TestFormFields::selection()
{
    Form form;
    FormField &secret = form.field("secret");
    QVERIFY(secret.isSelected());
    QVERIFY(!secret.checkBox->isEnabled());
    QVERIFY(secret.checkBox->isChecked());
    // Only mandatory boxes are checked, and they do not count.
    QVERIFY(form.fields.noneChecked());
    QVERIFY(!form.field("free").isSelected());

    form.fields.checkAll();
    QVERIFY(!form.fields.noneChecked());
    // A hidden field's box is enabled and checked with the others.
    QVERIFY(form.field("clock").checkBox->isChecked());
    form.field("free").checkBox->setCheckState(Qt::PartiallyChecked);
    QVERIFY(form.field("free").isSelected());

    form.fields.uncheckAll();
    QVERIFY(form.fields.noneChecked());
    QVERIFY(secret.checkBox->isChecked());
    QVERIFY(form.field("FileName").isSelected());
}

void TestFormFields::fileNameField()
{
    Form form;
    FormValues values(form.fields.schema());
    const int index = values.indexOfTag(QStringLiteral("FileName"));
    QCOMPARE(values.setFileName(QStringLiteral("D:/data/i.tif")), index);
    QCOMPARE(values.text(index), QStringLiteral("i.tif"));
    QVERIFY(values.isFresh(index));
    QCOMPARE(values.setFileName(QString()), -1);
    QCOMPARE(values.text(index), QStringLiteral("i.tif"));
    // The file's name whole, past the field's length of 5: the line edit
    // shows it so.
    values.setFileName(QStringLiteral("/data/cells.tif"));
    QCOMPARE(values.text(index), QStringLiteral("cells.tif"));

    // A "FileName" field that is not a line edit is left alone.
    QDomDocument document;
    QVERIFY(document.setContent(QStringLiteral(
        "<xdma><widget><tag_name>FileName</tag_name><value>red</value>"
        "<type formelement=\"combobox\"><type_conf><item>red</item></type_conf></type></widget></xdma>")));
    FormValues combo(FormSchema::fromTemplate(document.documentElement()));
    QCOMPARE(combo.setFileName(QStringLiteral("D:/data/img.tif")), -1);
    QCOMPARE(combo.text(0), QStringLiteral("red"));
}

void TestFormFields::autoclearOnlyFlagged()
{
    Form form;
    FormValues values(form.fields.schema());
    const int day = values.indexOfTag(QStringLiteral("day"));
    const int when = values.indexOfTag(QStringLiteral("when"));
    QVERIFY(form.field("day").autoclearFlag);
    QVERIFY(values.spec(day).autoclear);
    QVERIFY(!values.spec(when).autoclear);
    values.setValue(day, QStringLiteral("2001-02-03"));
    values.setValue(when, QStringLiteral("2001-02-03T04:05:06"));
    values.autoclear();
    QCOMPARE(values.text(day), QDate::currentDate().toString(Qt::ISODate));
    QVERIFY(values.isFresh(day));
    QCOMPARE(values.text(when), QStringLiteral("2001-02-03T04:05:06"));
    QVERIFY(!values.isFresh(when));
}

void TestFormFields::configNames_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("baseName");
    QTest::addColumn<QString>("displayName");
    QTest::newRow("type wins") << "histology_rat" << "/t/h.cix" << "h.cix" << "h" << "Histology rat";
    QTest::newRow("no type: the file") << "" << "/t/cell_counting.cix" << "cell_counting.cix" << "cell_counting"
                                       << "Cell counting";
    QTest::newRow("suffix in capitals stays") << "" << "x/a.CIX" << "a.CIX" << "a.CIX" << "A.CIX";
    QTest::newRow("only the suffix") << "" << "x/.cix" << ".cix" << "" << "";
    QTest::newRow("no folder, no suffix") << "" << "a/b" << "b" << "b" << "B";
    QTest::newRow("no slash") << "" << "plain.cix" << "plain.cix" << "plain" << "Plain";
}

void TestFormFields::configNames()
{
    QFETCH(QString, type);
    QFETCH(QString, path);
    QFETCH(QString, fileName);
    QFETCH(QString, baseName);
    QFETCH(QString, displayName);
    TemplateConfig config;
    config.setType(type);
    config.setPath(path);
    QCOMPARE(config.fileName(), fileName);
    QCOMPARE(config.baseName(), baseName);
    QCOMPARE(config.displayName(), displayName);
}

void TestFormFields::sameTemplateNeedsNoOwner()
{
    TemplateConfig config;
    config.setType(QStringLiteral("histology"));
    config.setVersion(QStringLiteral("1.0"));
    config.setPath(QStringLiteral("/t/histo.cix"));
    QVERIFY(config.checkDataFile(QStringLiteral("Histology"), QStringLiteral("1.0"), QStringLiteral("HISTO.CIX")));
    // Another template, and nobody to load it.
    QVERIFY(!config.checkDataFile(QStringLiteral("Histology"), QStringLiteral("1.1"), QStringLiteral("histo.cix")));
    QCOMPARE(config.type(), QStringLiteral("histology"));
}

void TestFormFields::uploadBoxRefusesOtherFolders_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("refused"); // empty: no notification

    QTest::newRow("bare names") << "a.png;b c.tif" << QStringList{"a.png", "b c.tif"} << "";
    QTest::newRow("parent folder") << "../secret.txt;a.png" << QStringList{"a.png"} << "../secret.txt";
    QTest::newRow("absolute path") << "/etc/passwd" << QStringList{} << "/etc/passwd";
    QTest::newRow("sub-folder") << "sub/x.png" << QStringList{} << "sub/x.png";
    QTest::newRow("backslashes") << "..\\x.png;C:\\x.png" << QStringList{} << "..\\x.png, C:\\x.png";
    QTest::newRow("drive-relative") << "c:x.png" << QStringList{} << "c:x.png";
    QTest::newRow("dot names") << ".;..;.hidden" << QStringList{".hidden"} << "., ..";
}

void TestFormFields::uploadBoxRefusesOtherFolders()
{
    QFETCH(QString, value);
    QFETCH(QStringList, items);
    QFETCH(QString, refused);
    QVXUploadBox box;
    QSignalSpy changed(&box, &QVXUploadBox::listChanged);
    box.setList(value);
    QCOMPARE(box.items(), items);
    QCOMPARE(changed.count(), 0);
    const QString popups = popupTexts().join(QLatin1Char(' '));
    if (refused.isEmpty()) {
        QCOMPARE(popups, QString());
    } else {
        QVERIFY2(popups.contains(QStringLiteral("Additional files MUST be located in the same folder with image!")),
                 qPrintable(popups));
        QVERIFY2(popups.contains(refused.toHtmlEscaped()), qPrintable(popups));
    }
    // The upload can only ever name files inside the image's folder.
    for (const QString &file : box.items())
        QVERIFY(!file.contains(QLatin1Char('/')));
}

void TestFormFields::uploadBoxChosenFiles()
{
    const QString folder = outDir();
    QVXUploadBox box;
    box.setFolder(folder);
    QSignalSpy changed(&box, &QVXUploadBox::listChanged);

    box.setMaxFiles(2);
    box.takeChosenFiles({folder + "/a.png", folder + "/b.png", folder + "/c.png"});
    QCOMPARE(box.items(), (QStringList{"a.png", "b.png"}));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("a.png;b.png"));

    // A Browse replaces the list; a file in a sub-folder is refused by name.
    box.setMaxFiles(0);
    box.takeChosenFiles({folder + "/c.png", folder + "/sub/x.png", folder + "/d.png"});
    QCOMPARE(box.items(), (QStringList{"c.png", "d.png"}));
    QCOMPARE(changed.count(), 2);
    // The name first, where a long message cannot push it out of sight.
    const QStringList popups = popupPlainTexts();
    QCOMPARE(popups.size(), 1);
    QCOMPARE(popups.first(),
             QStringLiteral("sub/x.png removed...\nAdditional files MUST be located in the same folder with image!"));
    closePopups();

    // A long path stays on the screen, whole.
    const QString deep = QStringLiteral("a_rather_long_folder_name_of_the_lab/another_level_of_folders/"
                                        "2024-03-18_HeLa_DAPI_field07_deconvolved_maximum_projection.tif");
    QVXUploadBox other;
    other.setFolder(folder);
    other.takeChosenFiles({folder + QLatin1Char('/') + deep});
    const QList<DNotificationWidget *> shown = openPopups(nullptr);
    QCOMPARE(shown.size(), 1);
    QVERIFY(popupPlainTexts().first().startsWith(deep + QStringLiteral(" removed...")));
    QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(shown.first()->frameGeometry()));
    const QLabel *message = shown.first()->findChildren<QLabel *>().first();
    QVERIFY(message->heightForWidth(message->width()) <= message->height());

    // Every file refused: the list ends empty and says so.
    box.takeChosenFiles({QDir::cleanPath(folder + "/../elsewhere.png")});
    QCOMPARE(box.items(), QStringList());
    QCOMPARE(changed.count(), 3);
    QCOMPARE(changed.at(2).at(0).toString(), QString());

    // A cancelled dialog chose nothing: nothing changes.
    box.setList(QStringLiteral("keep.png"));
    box.takeChosenFiles({});
    QCOMPARE(box.text(), QStringLiteral("keep.png"));
    QCOMPARE(changed.count(), 3);
}

void TestFormFields::uploadBoxDeleteKey()
{
    QVXUploadBox box;
    box.setList(QStringLiteral("a.png;b.png;c.png"));
    QSignalSpy changed(&box, &QVXUploadBox::listChanged);
    auto *list = box.findChild<QListWidget *>();
    QVERIFY(list);

    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(box.text(), QStringLiteral("a.png;b.png;c.png"));
    QCOMPARE(changed.count(), 0);

    list->item(0)->setSelected(true);
    list->item(2)->setSelected(true);
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(box.text(), QStringLiteral("b.png"));
    QCOMPARE(box.fileNames(), QStringLiteral("b.png"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("b.png"));
}

void TestFormFields::graphicsElement()
{
    QVXGrphAnnotation element;
    QCOMPARE(element.findChild<QPushButton *>()->text(), QStringLiteral("&Graphical Annotation"));
    QSignalSpy changed(&element, &QVXGrphAnnotation::annotationChanged);
    QSignalSpy next(&element, &QVXGrphAnnotation::loadNextRequest);
    QSignalSpy asked(&element, &QVXGrphAnnotation::imageRequest);

    // The button asks which image to show; unanswered, it shows nothing.
    element.findChild<QPushButton *>()->click();
    QCOMPARE(asked.count(), 1);
    QVERIFY(!element.viewer());
    QCOMPARE(popupTexts(), QStringList());

    element.setAnnotation(QStringLiteral("<qom/>"));
    QCOMPARE(changed.count(), 0);
    // The viewer's text is announced only when it changed.
    element.onDataUpdated(QStringLiteral("<qom/>"));
    QCOMPARE(changed.count(), 0);
    element.onDataUpdated(QStringLiteral("<qom><gobject/></qom>"));
    QCOMPARE(element.annotation(), QStringLiteral("<qom><gobject/></qom>"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toBool(), false);

    // Nothing to save the form: the viewer hears that nothing was saved.
    FormSaveResult answer = element.requestSave(FormSaving::Always);
    QVERIFY(!answer.saved);
    QCOMPARE(answer.reason, QStringLiteral("Nothing saves this form here."));
    // The saver's answer reaches whoever asked.
    QList<FormSaving> saves;
    element.setFormSaver([&saves](FormSaving when) {
        saves << when;
        return FormSaveResult{false, QStringLiteral("disk full")};
    });
    answer = element.requestSave(FormSaving::IfUnsaved);
    QVERIFY(!answer.saved);
    QCOMPARE(answer.reason, QStringLiteral("disk full"));
    QCOMPARE(saves, QList<FormSaving>{FormSaving::IfUnsaved});

    element.onLoadNextRequest();
    QCOMPARE(next.count(), 1);
}

void TestFormFields::graphicsDefaultNesting_data()
{
    QTest::addColumn<QByteArray>("prologue");
    QTest::addColumn<int>("depth");
    QTest::addColumn<QString>("environment");
    const int most = safeinput::kMaxXmlDepth;
    QTest::newRow("at the limit") << QByteArray() << most << "counting";
    QTest::newRow("one beyond") << QByteArray() << most + 1 << "";
    // The bytes' scan stops at the subset, and the bytes' reader fails at
    // once on the declared encoding; the text is parsed whatever it declares.
    const QByteArray declared = R"(<?xml version="1.0" encoding="UTF-16"?><!DOCTYPE qom []>)";
    QTest::newRow("UTF-16 declared, internal subset, at the limit") << declared << most << "counting";
    QTest::newRow("UTF-16 declared, internal subset, 60,000 levels") << declared << 60000 << "";
}

// The default value of a graphics field is parsed as text for its
// environment, and only when its nesting is judged as that text.
void TestFormFields::graphicsDefaultNesting()
{
    QFETCH(QByteArray, prologue);
    QFETCH(int, depth);
    QFETCH(QString, environment);
    QByteArray text = R"(<?xml version="1.0"?><xdma version="1.0"><config type="g" version="1.0"/>)"
                      R"(<widget><label>Regions</label><tag_name>annotations</tag_name><value><![CDATA[)" +
                      prologue + R"(<qom environment="counting">)" + QByteArray("<g>").repeated(depth - 1) +
                      QByteArray("</g>").repeated(depth - 1) + R"(</qom>]]></value><type formelement="graphics"/></widget></xdma>)";
    QWidget widget;
    FormFieldList fields;
    TemplateConfig config;
    QTorParser parser(&widget, &fields, &config);
    QBuffer buffer(&text);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QVERIFY(parser.parse(&buffer));
    const auto *graphics = widget.findChild<QVXGrphAnnotation *>();
    QVERIFY(graphics);
    QCOMPARE(graphics->environment(), environment);
}

void TestFormFields::longTemplateTextsShownAtOnce_data()
{
    QTest::addColumn<QString>("inside"); // "%1" stands for the long text
    QTest::addColumn<QString>("value");  // the field's value; "%1" the long text
    QTest::newRow("combo box entry, chosen by the default")
        << R"(<value>%1</value><type formelement="combobox"><type_conf><item value="7">%1</item><item>short</item></type_conf></type>)"
        << "%1";
    QTest::newRow("spin box prefix") << R"(<value>3</value><type formelement="spinbox"><type_conf><prefix>%1</prefix></type_conf></type>)"
                                     << "3";
    QTest::newRow("spin box suffix") << R"(<value>3</value><type formelement="spinbox"><type_conf><suffix>%1</suffix></type_conf></type>)"
                                     << "3";
    QTest::newRow("decimal spin box prefix")
        << R"(<value>0.5</value><type formelement="doublespinbox"><type_conf><prefix>%1</prefix></type_conf></type>)"
        << "0.5";
    QTest::newRow("decimal spin box suffix")
        << R"(<value>0.5</value><type formelement="doublespinbox"><type_conf><suffix>%1</suffix></type_conf></type>)"
        << "0.5";
}

// A template's text of a megabyte in an input (an entry, a prefix, a
// suffix): the input shows its beginning and length, and the form is built
// and painted laying out no more; the field's value is whole. Laid out
// whole, 100,000 characters took ten seconds and a megabyte half a minute,
// and the inputs grew wider than any screen.
void TestFormFields::longTemplateTextsShownAtOnce()
{
    QFETCH(QString, inside);
    QFETCH(QString, value);
    const QString text = QStringLiteral("Long caption ") + QString(1000000, QLatin1Char('c'));
    BoundForm form(oneFieldTemplate(inside.arg(text)));
    QVERIFY(form.built);
    form.widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form.widget));
    const LaidOutText laid = paintForm(form.widget);
    QVERIFY2(laid.length < kLaidOutAtMost, qPrintable(laid.said()));

    QWidget *input = form.input("f");
    const QStringList texts = laidOut(input);
    QVERIFY(std::all_of(texts.cbegin(), texts.cend(), [](const QString &t) { return t.size() < 1000; }));
    QVERIFY2(std::any_of(texts.cbegin(), texts.cend(),
                         [&](const QString &t) { return t.contains(safeinput::shownText(text)); }),
             qPrintable(texts.join(QLatin1Char('|'))));
    QVERIFY(form.widget.sizeHint().width() < 2000);
    const QString expected = value.arg(text);
    QCOMPARE(form.form.values().text(0), expected);
    QCOMPARE(form.form.fields()->at(0).valueText(), expected);
}

void TestFormFields::longSidecarValuesShownAtOnce_data()
{
    QTest::addColumn<QString>("inside");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");
    const QString text = QStringLiteral("Findings ") + QString(4 << 20, QLatin1Char('f'));
    const QString length = QLocale().toString(text.size());
    const QString tooLong =
        text.left(100) +
        QStringLiteral("… (%1 characters: too long to edit here, and kept whole; double-click to see them all)").arg(length);
    QTest::newRow("text edit") << R"(<type formelement="textedit"/>)" << text << tooLong;
    QTest::newRow("line edit") << R"(<type formelement="lineedit"/>)" << text << tooLong;
    QTest::newRow("combo box") << R"(<type formelement="combobox"><type_conf><item>a</item></type_conf></type>)" << text
                               << text.left(100) + QStringLiteral("… (%1 characters)").arg(length);
    const QString name = QString(4 << 20, QLatin1Char('n')) + QStringLiteral(".png");
    QTest::newRow("files") << R"(<type formelement="files"/>)" << name
                           << name.left(100) + QStringLiteral("… (%1 characters)").arg(QLocale().toString(name.size()));
}

// A value of megabytes in a sidecar: the input shows its beginning and
// length, and the form is filled and painted laying out no more; the value
// stays whole, is saved whole, and a text edit is read-only only while it
// shows it. Laid out whole, 13 MB took 36 seconds.
void TestFormFields::longSidecarValuesShownAtOnce()
{
    QFETCH(QString, inside);
    QFETCH(QString, value);
    QFETCH(QString, shown);
    BoundForm form(oneFieldTemplate(inside));
    QVERIFY(form.built);
    form.widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form.widget));
    const QString image = freshFolder(QStringLiteral("long-values")) + QStringLiteral("/cell.tif");
    QVERIFY(writeFile(image + QStringLiteral(".qix"),
                      (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><xdma_data>"
                                      "<config type=\"one\" version=\"1.0\" filename=\"bound.cix\"/>"
                                      "<item type=\"x\"><name>f</name><value><![CDATA[") +
                       value + QStringLiteral("]]></value></item></xdma_data>"))
                          .toUtf8()));
    QVERIFY(form.form.loadSidecar(image, true));
    const LaidOutText laid = paintForm(form.widget);
    QVERIFY2(laid.length < kLaidOutAtMost, qPrintable(laid.said()));

    QWidget *input = form.input("f");
    const QStringList texts = laidOut(input);
    QVERIFY(std::all_of(texts.cbegin(), texts.cend(), [](const QString &t) { return t.size() < 1000; }));
    QVERIFY2(texts.contains(shown), qPrintable(texts.join(QLatin1Char('|'))));
    QCOMPARE(form.form.values().text(0), value);
    QCOMPARE(form.form.fields()->at(0).valueText(), value);
    QVERIFY(!form.form.fields()->at(0).isReadOnly());
    QByteArray saved;
    QBuffer buffer(&saved);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY(form.form.document()->saveToDevice(&buffer, form.form.values()));
    QVERIFY(saved.contains(value.toUtf8()));

    if (qobject_cast<QTextEdit *>(input) || qobject_cast<QLineEdit *>(input)) {
        // Not to be edited: a key pressed would replace the value by what is shown.
        QVERIFY(input->property("readOnly").toBool());
        form.setValue("f", QStringLiteral("short findings"));
        QVERIFY(!input->property("readOnly").toBool());
        QCOMPARE(laidOut(input), QStringList{QStringLiteral("short findings")});
        QCOMPARE(form.form.fields()->at(0).valueText(), QStringLiteral("short findings"));
    }
}

void TestFormFields::lineEditValuesPastQtsBound_data()
{
    QTest::addColumn<QString>("conf");
    QTest::addColumn<int>("limit");
    QTest::newRow("no length of the template's") << QString() << 32767;
    QTest::newRow("the template's length") << QStringLiteral("<type_conf><maxlength>100</maxlength></type_conf>") << 100;
    QTest::newRow("a template's length past Qt's bound")
        << QStringLiteral("<type_conf><maxlength>50000</maxlength></type_conf>") << 32767;
}

// A line of 40,000 characters in a sidecar: a line edit lays out its whole
// text at every key, so past Qt's bound of 32,767 it shows the beginning,
// read-only, and the value is kept and saved whole, whatever the template's
// length; what is typed keeps to that length and to the bound.
void TestFormFields::lineEditValuesPastQtsBound()
{
    QFETCH(QString, conf);
    QFETCH(int, limit);
    BoundForm form(oneFieldTemplate(QStringLiteral("<type formelement=\"lineedit\">") + conf + QStringLiteral("</type>")));
    QVERIFY(form.built);
    QString value;
    for (int i = 0; value.size() < 40000; ++i)
        value += QString::number(i) + QLatin1Char(' ');
    value.truncate(40000);
    const QString image = freshFolder(QStringLiteral("long-lines")) + QStringLiteral("/cell.tif");
    QVERIFY(writeFile(image + QStringLiteral(".qix"),
                      (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><xdma_data>"
                                      "<config type=\"one\" version=\"1.0\" filename=\"bound.cix\"/>"
                                      "<item type=\"x\"><name>f</name><value>") +
                       value + QStringLiteral("</value></item></xdma_data>"))
                          .toUtf8()));
    QVERIFY(form.form.loadSidecar(image, true));
    auto *line = qobject_cast<QLineEdit *>(form.input("f"));
    QVERIFY(line);
    QVERIFY(line->isReadOnly());
    QVERIFY(line->text().size() < 1000);
    QCOMPARE(form.form.fields()->at(0).valueText(), value);
    QByteArray saved;
    QBuffer buffer(&saved);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY(form.form.document()->saveToDevice(&buffer, form.form.values()));
    QVERIFY(saved.contains(value.toUtf8()));

    form.setValue("f", QStringLiteral("short"));
    QVERIFY(!line->isReadOnly());
    QCOMPARE(line->maxLength(), limit);
}

void TestFormFields::storedValuesComeBackAsStored_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("stored");
    // The value element's inside in the sidecar; the stored text escaped
    // where empty.
    QTest::addColumn<QString>("valueXml");
    // The input's own text form of what it shows.
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("noted");
    QTest::addColumn<QTestEventList>("typed");
    QTest::addColumn<QString>("afterTyping");

    const QString plate = QStringLiteral("HeLa-2026-12-17-plate3-A04");
    QTestEventList replaceLast;
    replaceLast.addKeyClick(Qt::Key_End);
    replaceLast.addKeyClick(Qt::Key_Left, Qt::ShiftModifier);
    replaceLast.addKeyClick('X');
    QTestEventList append;
    append.addKeyClick(Qt::Key_End, Qt::ControlModifier);
    append.addKeyClick('X');
    QTestEventList up;
    up.addKeyClick(Qt::Key_Up);
    QTestEventList down;
    down.addKeyClick(Qt::Key_Down);
    const QString line8 = QStringLiteral(R"(<type formelement="lineedit"><type_conf><maxlength>8</maxlength></type_conf></type>)");
    const QString line32 = QStringLiteral(R"(<type formelement="lineedit"><type_conf><maxlength>32</maxlength></type_conf></type>)");
    const QString text = QStringLiteral(R"(<type formelement="textedit"/>)");
    const QString past = QString(32768, QLatin1Char('w'));
    const QString huge = QStringLiteral("Sample ") + QString((1 << 20) + 16, QLatin1Char('s'));

    QTest::newRow("line edit: 26 characters, maxlength 8")
        << line8 << plate << QString() << plate << true << replaceLast << plate.chopped(1) + u'X';
    QTest::newRow("line edit: 32,768 characters, maxlength 32")
        << line32 << past << QString() << past << true << append << past;
    QTest::newRow("line edit: past 1 MiB, maxlength 32")
        << line32 << huge << QString() << huge << true << append << huge;
    // The first step of the user's brings it into the template's range.
    QTest::newRow("spin box: 250, range to 100")
        << QStringLiteral(R"(<type formelement="spinbox"><type_conf><minvalue>0</minvalue><maxvalue>100</maxvalue></type_conf></type>)")
        << "250" << QString() << "250" << true << down << "100";
    // Shown with the decimals it takes, which an edit keeps.
    QTest::newRow("double spin box: 3.4 Å in µm, 4 decimals")
        << QStringLiteral(R"(<type formelement="doublespinbox"><type_conf><minvalue>0</minvalue><maxvalue>1000</maxvalue>)"
                          R"(<singlestep>0.01</singlestep><decimals>4</decimals></type_conf></type>)")
        << "3.4e-04" << QString() << "0.00034" << false << up << "0.01034";
    QTest::newRow("text edit: no-break spaces")
        << text << QString::fromUtf16(u"5\u00a0\u00b5m\u00a0wide, pasted") << QString()
        << QString::fromUtf16(u"5\u00a0\u00b5m\u00a0wide, pasted") << false << append
        << QString::fromUtf16(u"5\u00a0\u00b5m\u00a0wide, pastedX");
    QTest::newRow("text edit: line separator")
        << text << QString::fromUtf16(u"one\u2028two") << QString() << QString::fromUtf16(u"one\u2028two") << false
        << append << QString::fromUtf16(u"one\u2028twoX");
    QTest::newRow("text edit: CR LF") << text << "first\r\nsecond\r\n" << QString() << "first\r\nsecond\r\n" << false
                                      << append << "first\r\nsecond\r\nX";
    // Before the date edit's first day: shown as near as it can be, noted.
    QTest::newRow("date edit: 1700")
        << QStringLiteral(R"(<type formelement="dateedit"/>)") << "1700-01-01"
        << QStringLiteral(R"(<date year="1700" month="1" day="1"/>)") << "1752-09-14" << true << QTestEventList()
        << "1700-01-01";
    // No day or time of the calendar: kept as stored, whatever the input
    // shows (a null "shown" is not compared).
    QTest::newRow("date edit: February 30")
        << QStringLiteral(R"(<type formelement="dateedit"/>)") << "2021-02-30"
        << QStringLiteral(R"(<date year="2021" month="2" day="30"/>)") << QString() << true << QTestEventList()
        << "2021-02-30";
    QTest::newRow("time edit: 25:61")
        << QStringLiteral(R"(<type formelement="timeedit"/>)") << "25:61:00"
        << QStringLiteral(R"(<time hour="25" minute="61" second="0"/>)") << QString() << true << QTestEventList()
        << "25:61:00";
    QTest::newRow("date-time edit: February 30, 25:61")
        << QStringLiteral(R"(<type formelement="datetimeedit"/>)") << "2021-02-30T25:61:00"
        << QStringLiteral(R"(<datetime year="2021" month="2" day="30" hour="25" minute="61" second="0"/>)")
        << QString() << true << QTestEventList() << "2021-02-30T25:61:00";
}

// A sidecar's value that the template's input cannot hold (past its length,
// range or decimals, characters a text edit's plain text changes): opened
// and saved untouched, the sidecar holds it as it was; the input shows it as
// it is where it can, and says so where it cannot; one character typed
// keeps the rest as it was. The form saved "HeLa-202", 32 characters of a
// megabyte, 100 for 250, 3e-04 for 3.4e-04, spaces for no-break spaces.
void TestFormFields::storedValuesComeBackAsStored()
{
    QFETCH(QString, type);
    QFETCH(QString, stored);
    QFETCH(QString, valueXml);
    QFETCH(QString, shown);
    QFETCH(bool, noted);
    QFETCH(QTestEventList, typed);
    QFETCH(QString, afterTyping);
    BoundForm form(oneFieldTemplate(type));
    QVERIFY(form.built);
    const QString image = freshFolder(QStringLiteral("stored")) + QStringLiteral("/cell.tif");
    QVERIFY(writeFile(image + QStringLiteral(".qix"), sidecarOfValue(valueXml.isNull() ? escapedText(stored) : valueXml)));
    QCOMPARE(storedValue(fileBytes(image + QStringLiteral(".qix"))), stored);

    QVERIFY(form.form.loadSidecar(image, true));
    QCOMPARE(form.form.values().text(0), stored);
    QWidget *input = form.input("f");
    if (!shown.isNull())
        QCOMPARE(form.form.fields()->at(0).valueText(), shown);
    QCOMPARE(!inputNote(input).isEmpty(), noted);
    QCOMPARE(storedValue(savedForm(form.form)), stored);

    typed.simulate(input);
    QCOMPARE(form.form.values().text(0), afterTyping);
    QCOMPARE(storedValue(savedForm(form.form)), afterTyping);
}

// A date the calendar has not (February 30) stands in its field as it was
// stored, never as the date the field showed before (another image's); the
// user's first change shows the date chosen.
void TestFormFields::unshownMomentShowsItsOwnText()
{
    BoundForm form(oneFieldTemplate(QStringLiteral(R"(<type formelement="dateedit"/>)")));
    QVERIFY(form.built);
    const QString folder = freshFolder(QStringLiteral("unshown-moment"));
    QVERIFY(writeFile(folder + QStringLiteral("/a.tif.qix"), sidecarOfValue(QStringLiteral(R"(<date year="2020" month="5" day="6"/>)"))));
    QVERIFY(writeFile(folder + QStringLiteral("/b.tif.qix"), sidecarOfValue(QStringLiteral(R"(<date year="2021" month="2" day="30"/>)"))));
    auto *edit = qobject_cast<QDateEdit *>(form.input("f"));
    QVERIFY(edit);
    QVERIFY(form.form.loadSidecar(folder + QStringLiteral("/a.tif"), true));
    QCOMPARE(edit->date(), QDate(2020, 5, 6));
    QVERIFY(inputNote(edit).isEmpty());
    QVERIFY(form.form.loadSidecar(folder + QStringLiteral("/b.tif"), true));
    QCOMPARE(edit->text(), QStringLiteral("2021-02-30"));
    QVERIFY2(!edit->text().contains(QStringLiteral("2020")), qPrintable(edit->text()));
    QVERIFY2(inputNote(edit).contains(QStringLiteral("2021-02-30")), qPrintable(inputNote(edit)));
    QCOMPARE(form.form.values().text(0), QStringLiteral("2021-02-30"));
    edit->setDate(QDate(2021, 3, 1));
    QCOMPARE(edit->text(), edit->locale().toString(QDate(2021, 3, 1), edit->displayFormat()));
    QCOMPARE(form.form.values().text(0), QStringLiteral("2021-03-01"));
    QVERIFY(inputNote(edit).isEmpty());
}

// A value past the field's limits kept from the image shown before says so
// in its note, and which image that was; its own image's value says nothing
// of another.
void TestFormFields::keptValueSaysWhereItCameFrom()
{
    BoundForm form(oneFieldTemplate(
        QStringLiteral(R"(<type formelement="lineedit"><type_conf><maxlength>8</maxlength></type_conf></type>)")));
    QVERIFY(form.built);
    const QString folder = freshFolder(QStringLiteral("kept-note"));
    const QString plate = QStringLiteral("HeLa-2026-12-17-plate3-A04");
    QVERIFY(writeFile(folder + QStringLiteral("/a.tif.qix"), sidecarOfValue(escapedText(plate))));
    QWidget *input = form.input("f");
    QVERIFY(form.form.loadSidecar(folder + QStringLiteral("/a.tif"), true));
    QCOMPARE(inputNote(input), QStringLiteral("26 characters, more than this field's 8: kept whole until you change it."));
    // b has no sidecar: the form keeps a's value, and says whose it is.
    QVERIFY(!form.form.loadSidecar(folder + QStringLiteral("/b.tif"), true));
    QCOMPARE(form.form.values().text(0), plate);
    QCOMPARE(inputNote(input), QStringLiteral("Kept from a.tif, the image shown before: 26 characters, more than this "
                                              "field's 8: kept whole until you change it."));
    QVERIFY(form.form.loadSidecar(folder + QStringLiteral("/a.tif"), true));
    QCOMPARE(inputNote(input), QStringLiteral("26 characters, more than this field's 8: kept whole until you change it."));
}

// The form of a lab's template holding such values, as the user sees it.
void TestFormFields::storedValuesShown()
{
    BoundForm form(QStringLiteral(R"(<?xml version="1.0"?><xdma version="1.0"><config type="lab" version="1.0"/>
<widget><label>Sample</label><tag_name>sample</tag_name><type formelement="lineedit"><type_conf><maxlength>8</maxlength></type_conf></type></widget>
<widget><label>Cells counted</label><tag_name>count</tag_name><type formelement="spinbox"><type_conf><minvalue>0</minvalue><maxvalue>100</maxvalue></type_conf></type></widget>
<widget><label>Pixel size</label><tag_name>pixel</tag_name><type formelement="doublespinbox"><type_conf><minvalue>0</minvalue><maxvalue>1000</maxvalue><decimals>4</decimals><suffix> µm</suffix></type_conf></type></widget>
<widget><label>Findings</label><tag_name>notes</tag_name><type formelement="textedit"/></widget>
<widget><label>Sequence</label><tag_name>sequence</tag_name><type formelement="lineedit"/></widget>
<widget><label>Slide made</label><tag_name>made</tag_name><type formelement="dateedit"/></widget>
<widget><label>Operator</label><tag_name>operator</tag_name><type formelement="lineedit"/></widget>
</xdma>)").toUtf8(), QStringLiteral("lab.cix"));
    QVERIFY(form.built);
    const QString image = freshFolder(QStringLiteral("stored-shown")) + QStringLiteral("/cell.tif");
    QString items;
    const auto item = [&](const char *name, const QString &inside) {
        items += QStringLiteral("<item type=\"x\"><name>%1</name><value>%2</value></item>").arg(QLatin1String(name), inside);
    };
    item("sample", QStringLiteral("HeLa-2026-12-17-plate3-A04"));
    item("count", QStringLiteral("250"));
    item("pixel", QStringLiteral("0.00034"));
    item("notes", escapedText(QString::fromUtf16(u"Nuclei 5\u00a0\u00b5m\u00a0wide,\r\nround.")));
    item("sequence", QStringLiteral("ACGT").repeated(250000));
    item("made", QStringLiteral(R"(<date year="1700" month="1" day="1"/>)"));
    item("operator", QStringLiteral("jsmith"));
    QVERIFY(writeFile(image + QStringLiteral(".qix"),
                      (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><xdma_data>"
                                      "<config type=\"lab\" version=\"1.0\" filename=\"lab.cix\"/>") +
                       items + QStringLiteral("</xdma_data>"))
                          .toUtf8()));
    QScrollArea area;
    area.setWidgetResizable(true);
    area.setWidget(&form.widget);
    area.resize(560, 560);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QVERIFY(form.form.loadSidecar(image, true));
    QCoreApplication::processEvents();
    QVERIFY(area.grab().save(outPath(QStringLiteral("form-stored-values.png"))));
    QVERIFY(!inputNote(form.input("sample")).isEmpty());
    QVERIFY(!inputNote(form.input("count")).isEmpty());
    QVERIFY(inputNote(form.input("pixel")).isEmpty());
    QVERIFY(!inputNote(form.input("made")).isEmpty());
    QVERIFY(!inputNote(form.input("sequence")).isEmpty());
    QVERIFY(inputNote(form.input("operator")).isEmpty());
    // The sequence is shown by its beginning, and the form lays out no more.
    const LaidOutText laid = longestLaidOut(&area);
    QVERIFY2(laid.length < kLaidOutAtMost, qPrintable(laid.said()));
    area.takeWidget();
}

// One unbroken word of 1,000,000 characters in a line field: a line edit
// lays out its whole text at every key and paint (1.7 s of CPU a key), so
// the field lays out its beginning only, read-only, and the whole value
// opens on a double-click in a view that lays out the lines it shows. At
// the bound it is editable, and a key lays out no more than the bound.
void TestFormFields::unbrokenLineLaidOutBounded()
{
    BoundForm form(oneFieldTemplate(QStringLiteral(R"(<type formelement="lineedit"/>)")));
    QVERIFY(form.built);
    form.widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form.widget));
    const QString word(1000000, QLatin1Char('A'));
    form.setValue("f", word);
    auto *line = qobject_cast<QLineEdit *>(form.input("f"));
    QVERIFY(line);
    QVERIFY(line->isReadOnly());
    QVERIFY(line->text().size() < 1000);
    LaidOutText laid = longestLaidOut(&form.widget);
    QVERIFY2(laid.length < 1000, qPrintable(laid.said()));
    QCOMPARE(form.form.fields()->at(0).valueText(), word);

    QTest::mouseDClick(line, Qt::LeftButton);
    auto *whole = line->findChild<TagValueDialog *>();
    QVERIFY(whole);
    QVERIFY(QTest::qWaitForWindowExposed(whole));
    QVERIFY(form.widget.grab().save(outPath(QStringLiteral("line-field-kept-whole.png"))));
    QVERIFY(whole->grab().save(outPath(QStringLiteral("line-field-shown-whole.png"))));
    QCOMPARE(whole->text()->valueBetween(0, whole->text()->document()->characterCount()), word);
    laid = longestLaidOut(whole);
    QVERIFY2(laid.length <= TagValueText::kLineCharacters * 200, qPrintable(laid.said()));
    whole->close();

    const QString atBound(safeinput::kLongestEditedLine, QLatin1Char('A'));
    form.setValue("f", atBound);
    QVERIFY(!line->isReadOnly());
    QTest::keyClick(line, Qt::Key_End);
    QTest::keyClick(line, Qt::Key_Backspace);
    QTest::keyClick(line, 'C');
    QCOMPARE(form.form.values().text(0), atBound.chopped(1) + u'C');
    laid = longestLaidOut(&form.widget);
    QVERIFY2(laid.length <= safeinput::kLongestEditedLine, qPrintable(laid.said()));
}

// A line read longer than the field's length: each edit says its length
// now, until it fits and the note goes.
void TestFormFields::lineNoteFollowsTheEdit()
{
    BoundForm form(oneFieldTemplate(
        QStringLiteral(R"(<type formelement="lineedit"><type_conf><maxlength>8</maxlength></type_conf></type>)")));
    QVERIFY(form.built);
    const QString image = freshFolder(QStringLiteral("line-note")) + QStringLiteral("/cell.tif");
    QVERIFY(writeFile(image + QStringLiteral(".qix"), sidecarOfValue(QStringLiteral("HeLa-2026-12-17-plate3-A04"))));
    QVERIFY(form.form.loadSidecar(image, true));
    QWidget *input = form.input("f");
    QVERIFY2(inputNote(input).startsWith(QStringLiteral("26 characters")), qPrintable(inputNote(input)));
    QTest::keyClick(input, Qt::Key_End);
    QTest::keyClick(input, Qt::Key_Backspace);
    QCOMPARE(inputNote(input),
             QStringLiteral("25 characters, more than this field's 8: what you type makes it no longer."));
    for (int i = 0; i < 17; ++i)
        QTest::keyClick(input, Qt::Key_Backspace);
    QCOMPARE(form.form.values().text(0), QStringLiteral("HeLa-202"));
    QCOMPARE(inputNote(input), QString());
}

void TestFormFields::wheelChangesOnlyAChosenField_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("spin box") << R"(<type formelement="spinbox"/>)" << QVariant(13);
    QTest::newRow("double spin box") << R"(<type formelement="doublespinbox"/>)" << QVariant(1.5);
    QTest::newRow("combo box")
        << R"(<type formelement="combobox"><type_conf><item>one</item><item>two</item><item>three</item></type_conf></type>)"
        << QVariant(QStringLiteral("two"));
    QTest::newRow("date edit") << R"(<type formelement="dateedit"/>)" << QVariant(QStringLiteral("2026-03-13"));
    QTest::newRow("date-time edit") << R"(<type formelement="datetimeedit"/>)"
                                    << QVariant(QStringLiteral("2026-03-13T10:20:30"));
    QTest::newRow("time edit") << R"(<type formelement="timeedit"/>)" << QVariant(QStringLiteral("10:20:30"));
}

// The field among forty in a scroll area shorter than the form: ten notches
// of the wheel over it, unchosen, leave its value and are left to the form
// to scroll; the wheel does not choose it either. Chosen by a click, it
// takes the wheel.
void TestFormFields::wheelChangesOnlyAChosenField()
{
    QFETCH(QString, type);
    QFETCH(QVariant, value);
    QString widgets;
    for (int i = 0; i < 40; ++i) {
        widgets += i == 20 ? QStringLiteral("<widget><label>F</label><tag_name>f</tag_name>%1</widget>").arg(type)
                           : QStringLiteral("<widget><label>Line %1</label><tag_name>l%1</tag_name>"
                                            "<type formelement=\"lineedit\"/></widget>")
                                 .arg(i);
    }
    // Before the form, which it must outlive while it shows it.
    QScrollArea area;
    BoundForm form(QStringLiteral("<?xml version=\"1.0\"?><xdma version=\"1.0\"><config type=\"tall\" version=\"1.0\"/>"
                                  "%1</xdma>")
                       .arg(widgets)
                       .toUtf8());
    QVERIFY(form.built);
    form.setValue("f", value);
    area.setWidgetResizable(true);
    area.setWidget(&form.widget);
    area.resize(420, 300);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    area.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&area));
    QWidget *input = form.input("f");
    area.ensureWidgetVisible(input);
    const QString before = form.form.fields()->at(form.index("f")).valueText();
    QVERIFY(!input->hasFocus());

    const auto turn = [input] {
        const QPointF at = input->rect().center();
        QWheelEvent wheel(at, input->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(input, &wheel);
        return wheel.isAccepted();
    };
    for (int notch = 0; notch < 10; ++notch)
        QVERIFY2(!turn(), "a wheel over a field not chosen is left to the form's scroll area");
    QCOMPARE(form.form.fields()->at(form.index("f")).valueText(), before);
    QVERIFY(!input->hasFocus());
    QCOMPARE(form.form.unsaved(), 0U);

    QTest::mouseClick(input->focusProxy() ? input->focusProxy() : input, Qt::LeftButton, Qt::NoModifier,
                      QPoint(4, input->height() / 2));
    QTRY_VERIFY(input->hasFocus());
    if (auto *combo = qobject_cast<QComboBox *>(input))
        combo->hidePopup();
    QVERIFY(turn());
    QVERIFY(form.form.fields()->at(form.index("f")).valueText() != before);
}

void TestFormFields::pasteTakenWholeOrRefused_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("selectAll");
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("given");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("said");

    const QString free = QStringLiteral(R"(<type formelement="lineedit"/>)");
    const QString hundred = QStringLiteral(R"(<type formelement="lineedit"><type_conf><maxlength>100</maxlength></type_conf></type>)");
    QString sequence;
    for (int i = 0; sequence.size() < 100000; ++i)
        sequence += QStringLiteral("ACGT%1").arg(i % 10);
    sequence.truncate(100000);
    const QString plate = QStringLiteral("HeLa-2026-12-17-plate3-");
    const QString cut = QStringLiteral("The %L1 characters %2 were not taken: this field holds at most %L3");
    // Past Qt's bound of a line, by each road a paste takes: the field cut
    // it to 32,767 characters and said nothing, and Save wrote them.
    QTest::newRow("100,000 characters by Ctrl+V") << free << plate << false << "key" << sequence << false
                                                  << cut.arg(100000).arg(QStringLiteral("pasted")).arg(32767);
    QTest::newRow("100,000 characters by the menu's Paste")
        << free << plate << false << "menu" << sequence << false << cut.arg(100000).arg(QStringLiteral("pasted")).arg(32767);
    QTest::newRow("100,000 characters dropped")
        << free << plate << false << "drop" << sequence << false << cut.arg(100000).arg(QStringLiteral("dropped")).arg(32767);
    // Past the template's length.
    QTest::newRow("80 after 23, the template's length 100")
        << hundred << plate << false << "key" << sequence.left(80) << false
        << cut.arg(80).arg(QStringLiteral("pasted")).arg(100);
    QTest::newRow("a key past the template's length")
        << hundred << sequence.left(100) << false << "type" << "x" << false
        << QStringLiteral("This field holds at most 100 characters: what was typed past them was not taken.");
    // What fits is taken as it was.
    QTest::newRow("80 over a selection of 23, the template's length 100")
        << hundred << plate << true << "key" << sequence.left(80) << true << QString();
    QTest::newRow("32,767 characters by the menu's Paste")
        << free << QString() << false << "menu" << sequence.left(32767) << true << QString();
    // A list field's edit: the same bound, cut unsaid and saved cut before.
    const QString list =
        QStringLiteral(R"(<type formelement="combobox"><type_conf><item>Widefield</item></type_conf></type>)");
    QTest::newRow("list field, 100,000 characters by Ctrl+V")
        << list << plate << false << "key" << sequence << false << cut.arg(100000).arg(QStringLiteral("pasted")).arg(32767);
    QTest::newRow("list field, 100,000 characters dropped")
        << list << plate << false << "drop" << sequence << false << cut.arg(100000).arg(QStringLiteral("dropped")).arg(32767);
    QTest::newRow("list field, 80 characters by the menu's Paste")
        << list << plate << false << "menu" << sequence.left(80) << true << QString();
}

// Text pasted, dropped or typed into a line field that it would have to
// cut is not taken: the field keeps what it had, says why under itself,
// and Save writes what the field had; what fits is taken whole.
void TestFormFields::pasteTakenWholeOrRefused()
{
    QFETCH(QString, type);
    QFETCH(QString, before);
    QFETCH(bool, selectAll);
    QFETCH(QString, road);
    QFETCH(QString, given);
    QFETCH(bool, taken);
    QFETCH(QString, said);
    BoundForm form(oneFieldTemplate(type));
    QVERIFY(form.built);
    // As the window shows the form: in a scroll area of its width.
    QScrollArea area;
    area.setWidgetResizable(true);
    area.setWidget(&form.widget);
    area.resize(560, 200);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    // A list field's text is its edit's.
    QWidget *input = form.input("f");
    auto *combo = qobject_cast<QComboBox *>(input);
    auto *line = combo ? combo->lineEdit() : qobject_cast<QLineEdit *>(input);
    QVERIFY(line);
    line->setFocus();
    QTest::keyClicks(line, before);
    QCOMPARE(form.form.values().text(0), before);
    if (selectAll)
        line->selectAll();
    else
        line->end(false);

    QGuiApplication::clipboard()->setText(given);
    if (road == QLatin1String("key")) {
        QTest::keySequence(line, QKeySequence::Paste);
    } else if (road == QLatin1String("type")) {
        QTest::keyClicks(line, given);
    } else if (road == QLatin1String("menu")) {
        const QPoint at = line->rect().center();
        QContextMenuEvent opened(QContextMenuEvent::Mouse, at, line->mapToGlobal(at));
        QCoreApplication::sendEvent(line, &opened);
        auto *menu = line->findChild<QMenu *>();
        QVERIFY(menu);
        QAction *paste = nullptr;
        for (QAction *action : menu->actions())
            paste = action->text().startsWith(QStringLiteral("&Paste")) ? action : paste;
        QVERIFY(paste);
        paste->trigger();
        menu->close();
    } else {
        QMimeData dragged;
        dragged.setText(given);
        const QPointF at(line->width() - 2, line->height() / 2);
        QDragEnterEvent entered(at.toPoint(), Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(line, &entered);
        QDropEvent dropped(at, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(line, &dropped);
    }
    const QString expected = taken ? (selectAll ? given : before + given) : before;
    QCOMPARE(form.form.values().text(0).size(), expected.size());
    QCOMPARE(form.form.values().text(0), expected);
    QCOMPARE(storedValue(savedForm(form.form)), expected);
    const QString note = inputNote(input);
    QVERIFY2(taken ? note.isEmpty() : note.startsWith(said), qPrintable(note));
    if (!taken) {
        QCoreApplication::processEvents();
        QVERIFY(area.grab().save(
            outPath(QStringLiteral("%1-field-refused-%2.png").arg(combo ? "list" : "line", road))));
    }
    area.takeWidget();
}

QUILLARY_APP_TEST_MAIN(TestFormFields)
#include "tst_formfields.moc"
