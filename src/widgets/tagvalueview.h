// A tag of any length from outside in a row of a tree, its name as well as
// its value: the row shows a bounded beginning and the length
// (safeinput::shownText), and the whole text opens on request in a view
// that lays out only the lines it shows.
#pragma once

#include <QDialog>
#include <QPlainTextEdit>
#include <QString>

#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

namespace tagvalue {

// The columns of a tag's row.
inline constexpr int kNameColumn = 0;
inline constexpr int kValueColumn = 1;

// Sets a cell of the row; a text cut there is kept whole on the row, and
// the cell's tooltip says how to see it.
void setValue(QTreeWidgetItem *row, int column, const QString &value);
// A tag's row: its name and its value, each set as setValue sets it.
QTreeWidgetItem *tagRow(const QString &name, const QString &value);
// The whole text of the row's cell when the cell shows only its beginning;
// a null text otherwise.
QString wholeValue(const QTreeWidgetItem *row, int column);
// Offers the whole texts of a tree of tags. A cut cell of a row opens whole
// in a TagValueDialog when the row is activated (double-clicked): the cell
// clicked, else the row's value, else its name; a value's dialog is titled
// by the name as the row shows it, a name's by the name column's header. A
// copy (Ctrl+C) gives the current cell's whole text, where a tree would
// copy what it shows.
void offerWholeTexts(QTreeWidget *view);

} // namespace tagvalue

// The value in lines of at most a bounded length (its own line breaks kept,
// longer lines shown in pieces), so that the text view lays out only what
// it shows. A copy gives the value's own characters, without the breaks of
// the pieces.
class TagValueText : public QPlainTextEdit
{
public:
    // Lines of the view hold at most this many characters.
    static constexpr qsizetype kLineCharacters = 1000;

    explicit TagValueText(const QString &value, QWidget *parent = nullptr);
    // The value's characters between two places of the document.
    QString valueBetween(int from, int to) const;

protected:
    QMimeData *createMimeDataFromSelection() const override;

private:
    QString m_value;
    // Where each line of the view begins in the value.
    std::vector<qsizetype> m_lineStarts;
};

// The whole value of one tag, shown on request.
class TagValueDialog : public QDialog
{
    Q_OBJECT

public:
    TagValueDialog(const QString &name, const QString &value, QWidget *parent = nullptr);
    TagValueText *text() const { return m_text; }

private:
    TagValueText *m_text;
};
