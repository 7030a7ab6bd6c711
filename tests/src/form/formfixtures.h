// Fixtures of the form core's tests, without any widget: a template with
// every field kind, the histology form of the documented examples with the
// exact files it saves in both dialects, one image's values with their
// sidecar document (no form, no window), and a clock fixed at a known moment.
#pragma once

#include "formclock.h"
#include "formvalues.h"
#include "qtorxmldata.h"
#include "templateconfig.h"
#include "testsupport.h"

#include <QBuffer>
#include <QDir>
#include <QDomDocument>
#include <QFileInfo>

namespace testsupport {

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A template with every field kind, an unknown kind, a widget without a
// type, each flag in its spellings, combo items with values, spin-box
// settings and autofill tags.
inline QByteArray everyKindTemplate()
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<xdma version="1.0">
  <config type="every_kind" version="2.1" description="All kinds"/>
  <widget>
    <label>Name</label>
    <description>
        First line
          second	line
    </description>
    <tag_name>FileName</tag_name>
    <value autofill="file_name">abcdefgh</value>
    <type formelement="lineedit"><type_conf><accessibility readonly="TRUE" mandatory="true"/><maxlength>5</maxlength></type_conf></type>
  </widget>
  <widget>
    <label>Free</label>
    <tag_name>free</tag_name>
    <type formelement="lineedit"><type_conf><maxlength>0</maxlength></type_conf></type>
  </widget>
  <widget>
    <label>Count</label>
    <tag_name>count</tag_name>
    <value autofill="image_num_c">60</value>
    <type formelement="spinbox"><type_conf><accessibility readonly="true"/>
      <minvalue>-5</minvalue><maxvalue>50</maxvalue><singlestep>0</singlestep><prefix>n=</prefix><suffix> cells</suffix>
    </type_conf></type>
  </widget>
  <widget>
    <label>Bad numbers</label>
    <tag_name>bad</tag_name>
    <value>-7</value>
    <type formelement="spinbox"><type_conf><minvalue>abc</minvalue><maxvalue></maxvalue><singlestep>-3</singlestep></type_conf></type>
  </widget>
  <widget>
    <label>Bare</label>
    <tag_name>bare</tag_name>
    <type formelement="spinbox"/>
  </widget>
  <widget>
    <label>Pixel</label>
    <tag_name>pixel</tag_name>
    <value autofill="pixel_resolution_x">3.14159</value>
    <type formelement="doublespinbox"><type_conf><minvalue>0.001</minvalue><maxvalue>10</maxvalue></type_conf></type>
  </widget>
  <widget>
    <label>Step</label>
    <tag_name>step</tag_name>
    <value>abc</value>
    <type formelement="doublespinbox"><type_conf><singlestep>-0.5</singlestep><decimals>2</decimals></type_conf></type>
  </widget>
  <widget>
    <label>Colour</label>
    <tag_name>colour</tag_name>
    <value>blue</value>
    <type formelement="combobox"><type_conf><accessibility readonly="true"/>
      <item value="r">red</item><item value="b">blue</item><item>green</item>
    </type_conf></type>
  </widget>
  <widget>
    <label>Colour in capitals</label>
    <tag_name>colour2</tag_name>
    <value>Blue</value>
    <type formelement="combobox"><type_conf><item value="r">red</item><item value="b">blue</item></type_conf></type>
  </widget>
  <widget>
    <label>Notes</label>
    <tag_name>notes</tag_name>
    <value>plain default</value>
    <type formelement="textedit"><type_conf/><value>&lt;b&gt;bold&lt;/b&gt; start</value></type>
  </widget>
  <widget>
    <label>When</label>
    <tag_name>when</tag_name>
    <value autoclear="True"/>
    <type formelement="datetimeedit"/>
  </widget>
  <widget>
    <label>Day</label>
    <tag_name>day</tag_name>
    <value autoclear="true"/>
    <type formelement="dateedit"/>
  </widget>
  <widget>
    <label>Clock</label>
    <tag_name>clock</tag_name>
    <type formelement="timeedit"><type_conf><accessibility hidden="True"/></type_conf></type>
  </widget>
  <widget>
    <label>Attachments</label>
    <tag_name>attachments</tag_name>
    <type formelement="files"><type_conf><accessibility readonly="true"/><maxfiles>3</maxfiles><filters>Text (*.txt)</filters></type_conf></type>
  </widget>
  <widget>
    <label>More files</label>
    <tag_name>more</tag_name>
    <value>a.png;b.png</value>
    <type formelement="files"/>
  </widget>
  <widget>
    <label>Regions</label>
    <tag_name>annotations</tag_name>
    <value><![CDATA[<qom environment="histology"><gobject type="point"/></qom>]]></value>
    <type formelement="graphics"><type_conf><accessibility readonly="true"/></type_conf></type>
  </widget>
  <widget>
    <label>More regions</label>
    <tag_name>annotations2</tag_name>
    <value>not &lt;xml</value>
    <type formelement="graphics"/>
  </widget>
  <widget>
    <label>Slider</label>
    <tag_name>slider</tag_name>
    <value>5</value>
    <type formelement="slider"/>
  </widget>
  <widget>
    <label>No type</label>
    <tag_name>notype</tag_name>
  </widget>
  <widget>
    <label>Secret</label>
    <tag_name>secret</tag_name>
    <value>s3cret</value>
    <type formelement="lineedit"><type_conf><accessibility hidden="true" mandatory="True"/></type_conf></type>
  </widget>
  <widget>
    <label>First twin</label>
    <tag_name>twin</tag_name>
    <value>first</value>
    <type formelement="lineedit"/>
  </widget>
  <widget>
    <label>Second twin</label>
    <tag_name>twin2</tag_name>
    <value autofill="file_name">second</value>
    <type formelement="lineedit"/>
  </widget>
</xdma>
)";
}

// The same with the twins sharing the tag "twin": a form refuses it, yet the
// values and sidecars of such fields are defined (the first takes the tag's
// stored value, the last answers for the tag).
inline QByteArray everyKindTemplateWithTwins()
{
    return everyKindTemplate().replace("<tag_name>twin2</tag_name>", "<tag_name>twin</tag_name>");
}

inline constexpr int kEveryKindFields = 22;


// Fixes "now" for every form built while it lives.
struct FixedClock {
    explicit FixedClock(const QDateTime &moment = QDateTime(QDate(2010, 3, 24), QTime(10, 15, 0)))
    {
        setFormClock([moment] { return moment; });
    }
    ~FixedClock() { setFormClock({}); }
    FixedClock(const FixedClock &) = delete;
    FixedClock &operator=(const FixedClock &) = delete;
};

inline QByteArray histologyTemplate()
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<xdma version="1.0">
  <config type="histology" version="1.0" description="Histology slides"/>
  <widget><label>Sample</label><tag_name>Sample</tag_name><value/><type formelement="lineedit"/></widget>
  <widget><label>Slide</label><tag_name>Slide</tag_name><value>1</value><type formelement="spinbox"/></widget>
  <widget><label>Stain</label><tag_name>Stain</tag_name><value>HE</value>
    <type formelement="combobox"><type_conf>
      <item value="3">HE</item><item value="17">DAPI</item><item>none</item>
    </type_conf></type>
  </widget>
  <widget><label>Date</label><tag_name>Date</tag_name><type formelement="dateedit"/></widget>
  <widget><label>Notes</label><tag_name>Notes</tag_name><type formelement="textedit"/></widget>
</xdma>
)";
}

// The item dialect's file of the histology form holding Liver section 3, 12,
// DAPI, 24 March 2010 and no notes.
inline QByteArray histologyItemFile()
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xdma_data>
<xdma_data>
    <config type="histology" version="1.0" description="Histology slides" filename="histology.cix"/>
    <item type="lineedit">
        <name>Sample</name>
        <value><![CDATA[Liver section 3]]></value>
    </item>
    <item type="spinbox">
        <name>Slide</name>
        <value><![CDATA[12]]></value>
    </item>
    <item type="combobox">
        <name>Stain</name>
        <value><![CDATA[DAPI]]></value>
        <dbvalue><![CDATA[17]]></dbvalue>
    </item>
    <item type="dateedit">
        <name>Date</name>
        <value>
            <date year="2010" month="3" day="24"/>
        </value>
    </item>
    <item type="textedit">
        <name>Notes</name>
        <value><![CDATA[]]></value>
    </item>
</xdma_data>
)";
}

// The tag dialect's file of the same form, the notes now holding "Nuclei
// counted in five fields".
inline QByteArray histologyTagFile()
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE orvanik>
<image>
    <tag name="config" type="config">
        <tag name="version" type="config" value="1.0"/>
        <tag name="type" type="config" value="histology"/>
        <tag name="description" type="config" value="Histology slides"/>
        <tag name="filename" type="config" value="histology.cix"/>
    </tag>
    <tag type="string" name="Sample" value="Liver section 3"/>
    <tag type="integer" name="Slide" value="12"/>
    <tag type="enumeration" name="Stain" value="DAPI">
        <dbvalue><![CDATA[17]]></dbvalue>
    </tag>
    <tag type="date" name="Date" value="2010-03-24"/>
    <tag type="text" name="Notes">
        <value><![CDATA[Nuclei counted in five fields]]></value>
    </tag>
</image>
)";
}

// The histology sidecar as edited by hand or written by another program, in
// the writer's own layout (an element no field reads has its attributes in
// the order of their names): comments and processing instructions around
// and inside items, attributes and elements the reader has no use for, an
// item of a template field long gone, an element of another namespace.
inline QByteArray itemFileWithMore()
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xdma_data>
<!--exported by the lab's import script-->
<xdma_data version="1.0">
    <config type="histology" version="1.0" description="Histology slides" filename="histology.cix" operator="jsmith"/>
    <item type="lineedit" checked="yes">
        <name>Sample</name>
        <value><![CDATA[Liver section 3]]></value>
        <!--checked against the slide box-->
    </item>
    <item type="spinbox">
        <name>Slide</name>
        <value unit="slide"><![CDATA[12]]></value>
        <?review done?>
    </item>
    <!--the stain as ordered-->
    <item type="combobox">
        <name>Stain</name>
        <value><![CDATA[DAPI]]></value>
        <dbvalue><![CDATA[17]]></dbvalue>
        <supplier>Sigma</supplier>
    </item>
    <item type="dateedit">
        <name>Date</name>
        <value>
            <date year="2010" month="3" day="24" zone="CET"/>
        </value>
    </item>
    <item type="textedit">
        <name>Notes</name>
        <value><![CDATA[]]></value>
        <unit>none</unit>
    </item>
    <item type="lineedit">
        <name>Retired</name>
        <value><![CDATA[from an older template]]></value>
    </item>
    <!--end of the form-->
</xdma_data>
<!--after the form-->
)";
}

inline QByteArray tagFileWithMore()
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE orvanik>
<image source="import">
    <tag name="config" type="config" operator="jsmith">
        <tag name="version" type="config" value="1.0"/>
        <tag name="type" type="config" value="histology"/>
        <tag name="description" type="config" value="Histology slides"/>
        <tag name="filename" type="config" value="histology.cix"/>
        <tag name="site" type="config" value="Lab 3"/>
    </tag>
    <!--checked against the slide box-->
    <tag type="string" name="Sample" value="Liver section 3" checked="yes"/>
    <tag type="integer" name="Slide" value="12">
        <unit>slide</unit>
    </tag>
    <tag type="enumeration" name="Stain" value="DAPI">
        <dbvalue><![CDATA[17]]></dbvalue>
        <?review done?>
    </tag>
    <tag type="date" name="Date" value="2010-03-24"/>
    <tag type="text" name="Notes">
        <value lang="en"><![CDATA[Nuclei counted in five fields]]></value>
    </tag>
    <tag name="Retired" type="string" value="older"/>
    <q:note xmlns:q="urn:lab:notes">seen twice</q:note>
</image>
)";
}

// One image's values of a template and the sidecar document that writes and
// reads them: no form, no window. The template seems to come from
// templatePath.
struct SidecarForm {
    explicit SidecarForm(bool tagDialect, QByteArray templateText = histologyTemplate(),
                         const QString &templatePath = QStringLiteral("/templates/histology.cix"))
        : xml(&config, tagDialect)
    {
        QDomDocument document;
        built = document.setContent(templateText) && document.documentElement().tagName() == QLatin1String("xdma");
        const QDomElement identity = document.documentElement().firstChildElement(QStringLiteral("config"));
        config.setPath(templatePath);
        config.setType(identity.attribute(QStringLiteral("type")));
        config.setVersion(identity.attribute(QStringLiteral("version")));
        config.setDescription(identity.attribute(QStringLiteral("description")));
        values = FormValues(FormSchema::fromTemplate(document.documentElement()));
    }

    // One field of the values, by position or by its (first) tag.
    struct Field {
        FormValues *values;
        int index;
        void setValue(const QVariant &v) const { values->setValue(index, v); }
        QString valueText() const { return values->text(index); }
        bool isFresh() const { return values->isFresh(index); }
        void setFresh(bool fresh) const { values->setFresh(index, fresh); }
    };
    Field at(int index) { return Field{&values, index}; }
    Field field(const QString &tag) { return at(values.indexOfTag(tag)); }
    int index(const QString &tag) const { return values.indexOfTag(tag); }
    QString text(const QString &tag) const { return values.text(values.indexOfTag(tag)); }
    bool fresh(const QString &tag) const { return values.isFresh(values.indexOfTag(tag)); }

    // Every field's value text, in form order.
    QStringList texts() const { return values.texts(); }

    // What saving the values writes.
    QByteArray saved()
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!xml.saveToDevice(&buffer, values))
            return QByteArray("save failed");
        return bytes;
    }

    // Reads a document of either dialect, by its root; the fields marked in
    // keep keep their values.
    bool read(QByteArray bytes, const QList<bool> &keep = {})
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        return bytes.contains("<xdma_data") ? xml.readXdmaData(&buffer, values, true, keep)
                                            : xml.readTagDocument(&buffer, values, true, keep);
    }

    void fillHistology(const QString &notes)
    {
        field(QStringLiteral("Sample")).setValue(QStringLiteral("Liver section 3"));
        field(QStringLiteral("Slide")).setValue(12);
        field(QStringLiteral("Stain")).setValue(QStringLiteral("DAPI"));
        field(QStringLiteral("Date")).setValue(QDate(2010, 3, 24));
        field(QStringLiteral("Notes")).setValue(notes);
    }

    TemplateConfig config;
    QTorXmlData xml;
    FormValues values;
    bool built = false;
};

inline QDomElement parsedRoot(const QByteArray &bytes)
{
    QDomDocument document;
    document.setContent(bytes);
    return document.documentElement();
}

// The field "tag" (tag dialect) or "item" (item dialect) of a field's tag.
inline QDomElement storedField(const QByteArray &bytes, const QString &tag)
{
    const QDomElement root = parsedRoot(bytes);
    const bool items = root.tagName() == QLatin1String("xdma_data");
    const QString element = items ? QStringLiteral("item") : QStringLiteral("tag");
    const QString nameKey = QStringLiteral("name");
    for (QDomElement e = root.firstChildElement(element); !e.isNull(); e = e.nextSiblingElement(element)) {
        const QString name = items ? e.firstChildElement(nameKey).text() : e.attribute(nameKey);
        if (name == tag)
            return e;
    }
    return QDomElement();
}

} // namespace testsupport
