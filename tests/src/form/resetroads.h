// The table of the reset roads, shared by the values' test (form core) and
// the form's (with its inputs): every field kind, with an empty and a
// non-empty default, on every road that puts a field back to its template
// default. The template under test has that field first and a plain line
// edit second.
#pragma once

#include "formfixtures.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QTest>

namespace testsupport {

inline const QDate kRoadsToday(2010, 3, 24);

// The template of one field under test (first) and a plain line edit.
inline QByteArray roadsTemplate(const QString &kind, const QString &valueAttributes, const QString &defaultText)
{
    QString value = QStringLiteral("<value %1").arg(valueAttributes);
    value += defaultText.isNull() ? QStringLiteral("/>")
                                  : QStringLiteral("><![CDATA[%1]]></value>").arg(defaultText);
    const QString conf = kind == QLatin1String("combobox")
        ? QStringLiteral("<type_conf><item value=\"1\">red</item><item value=\"2\">blue</item></type_conf>")
        : QString();
    return QStringLiteral(R"(<?xml version="1.0"?>
<xdma version="1.0">
  <config type="roads" version="1.0" description="Reset roads"/>
  <widget><label>Field</label><tag_name>field</tag_name>%1<type formelement="%2">%3</type></widget>
  <widget><label>Other</label><tag_name>other</tag_name><value/><type formelement="lineedit"/></widget>
</xdma>
)")
        .arg(value, kind, conf)
        .toUtf8();
}

// A sidecar of the roads template that holds the other field only.
inline QByteArray otherOnlySidecar()
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<xdma_data>
    <config type="roads" version="1.0" description="Reset roads" filename="roads.cix"/>
    <item type="lineedit"><name>other</name><value><![CDATA[B's own]]></value></item>
</xdma_data>
)";
}

// A folder of the test's output, emptied, for the road's template and images.
inline QString emptyRoadsFolder()
{
    const QString folder = outPath(QStringLiteral("roads"));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

// The roads that read image B's sidecar mark the field as the road resets
// it: filled from the image's tags, or auto-clear.
inline QString roadAttributes(const QString &road)
{
    if (road == QLatin1String("autoclear"))
        return QStringLiteral("autoclear=\"true\"");
    if (road == QLatin1String("image data") || road == QLatin1String("next image without sidecar"))
        return QStringLiteral("autofill=\"sample_tag\"");
    return QString();
}

// Whether image B has a sidecar (holding the other field only) on the road.
inline bool roadHasSidecar(const QString &road)
{
    return road == QLatin1String("autoclear") || road == QLatin1String("image data");
}

// The road's folder: the template of the field under test and image B,
// with B's sidecar where the road gives it one. `ok` is false when a file
// could not be written.
struct RoadFolder {
    RoadFolder(const QString &kind, const QString &road, const QString &defaultText)
        : folder(emptyRoadsFolder()),
          templateText(roadsTemplate(kind, roadAttributes(road), defaultText)),
          templatePath(folder + QStringLiteral("/roads.cix")),
          imageB(folder + QStringLiteral("/b.png")),
          sidecarOfB(roadHasSidecar(road))
    {
        ok = QFileInfo(folder).isDir() && writeFile(templatePath, templateText)
            && (!sidecarOfB || writeFile(imageB + QStringLiteral(".qix"), otherOnlySidecar()));
    }

    QString folder;
    QByteArray templateText;
    QString templatePath;
    QString imageB;
    bool sidecarOfB;
    bool ok = false;
};

// What image B's sidecar got on the road: the field's default (for the date
// kinds, at least not A's date), nothing of image A's.
inline void checkRoadSidecar(const QString &sidecar, const QString &kind, const QString &expected,
                             const QString &previousText)
{
    const QByteArray saved = fileBytes(sidecar);
    QVERIFY(!saved.isEmpty());
    if (kind == QLatin1String("dateedit"))
        QVERIFY2(!saved.contains("year=\"2001\""), saved.constData());
    else
        QCOMPARE(storedField(saved, QStringLiteral("field")).firstChildElement(QStringLiteral("value")).text(),
                 expected);
    QVERIFY2(!saved.contains(previousText.toUtf8()), saved.constData());
}

// Columns: kind, defaultText (null: the "value" element is empty),
// previousText (image A's), expected (after the road), road.
inline void addResetRoadRows()
{
    QTest::addColumn<QString>("kind");
    // A null default: the template's "value" element is empty.
    QTest::addColumn<QString>("defaultText");
    QTest::addColumn<QString>("previousText");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("road");

    const QString graphicsA = QStringLiteral(
        "<qom environment=\"general\"><gobject type=\"point\" name=\"A's cell\"><vertex x=\"3\" y=\"4\"/></gobject></qom>");
    const QString graphicsDefault = QStringLiteral("<qom environment=\"general\"/>");
    struct Kind {
        const char *kind;
        QString defaultText;
        QString previous;
        QString expectedForEmpty;
    };
    const QList<Kind> kinds{
        {"lineedit", QStringLiteral("default line"), QStringLiteral("A's line"), QStringLiteral("")},
        {"textedit", QStringLiteral("default\ntext"), QStringLiteral("A's\nnotes"), QStringLiteral("")},
        {"combobox", QStringLiteral("blue"), QStringLiteral("red"), QStringLiteral("")},
        {"spinbox", QStringLiteral("7"), QStringLiteral("42"), QStringLiteral("0")},
        {"doublespinbox", QStringLiteral("2.5"), QStringLiteral("0.1625"), QStringLiteral("0")},
        {"dateedit", QStringLiteral("1999-01-01"), QStringLiteral("2001-02-03"), kRoadsToday.toString(Qt::ISODate)},
        {"files", QStringLiteral("protocol.pdf"), QStringLiteral("A's attachment.txt"), QStringLiteral("")},
        {"graphics", graphicsDefault, graphicsA, QStringLiteral("")},
    };
    const char *roads[] = {"next image without sidecar", "autoclear", "image data", "Clear Form", "new template"};
    for (const Kind &k : kinds) {
        for (const bool empty : {true, false}) {
            // The date kinds' default is now, whatever the template says.
            const QString expected = empty || QLatin1String(k.kind) == QLatin1String("dateedit") ? k.expectedForEmpty
                                                                                                 : k.defaultText;
            for (const char *road : roads) {
                QTest::addRow("%s, %s default, %s", k.kind, empty ? "empty" : "non-empty", road)
                    << QString::fromLatin1(k.kind) << (empty ? QString() : k.defaultText) << k.previous << expected
                    << QString::fromLatin1(road);
            }
        }
    }
}

} // namespace testsupport
