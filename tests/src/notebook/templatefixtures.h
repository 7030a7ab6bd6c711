// A template with every field kind, an unknown kind, a widget without a type,
// each flag in its spellings, combo items with values, spin-box settings and
// autofill tags; and helpers to find a field's row in the built form.
#pragma once

#include "notebooktestsupport.h"

#include <QCoreApplication>
#include <QGridLayout>

namespace testsupport {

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

inline QGridLayout *formGrid(const QWidget *form)
{
    return qobject_cast<QGridLayout *>(form->layout());
}

// The widget at a cell of the form's grid; null when the cell is empty.
inline QWidget *cellWidget(const QWidget *form, int row, int column)
{
    QLayoutItem *item = formGrid(form)->itemAtPosition(row, column);
    return item ? item->widget() : nullptr;
}

// A form built from template text on a widget of its own and bound to its
// values, as the window has it, without a window.
struct BoundForm {
    explicit BoundForm(const QByteArray &templateText, const QString &name = QStringLiteral("bound.cix"))
        : form(&widget, false)
    {
        const QString path = outPath(QStringLiteral("templates/") + name);
        built = writeFile(path, templateText) && form.loadTemplate(path);
    }
    int index(const char *tag) const { return form.values().indexOfTag(QString::fromLatin1(tag)); }
    QWidget *input(const char *tag) const { return form.fields()->at(index(tag)).widget; }
    // Puts a value into the form as a command does (not as typing).
    void setValue(const char *tag, const QVariant &value)
    {
        FormValues values = form.values();
        values.setValue(index(tag), value);
        form.setValues(values);
    }

    QWidget widget;
    FormController form;
    bool built = false;
};

// Runs the deletions a cleared form left for the event loop.
inline void flushDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace testsupport
