// Edits of a text from outside (a form's value, a gobject's name, type or
// description) that give it back exactly as given unless the user changed
// it, and then with only what the user changed: a line edit would cut it at
// its bound, a text edit turn CRLF into LF, no-break spaces into spaces and
// U+2028 into LF. An edit lays out a whole line at every key, so a text with
// a line too long for that (safeinput::kLongestEditedLine), or too long as a
// whole (kLongestEdited), is shown by its beginning and length, read-only,
// and kept whole; a double-click shows it all in a view that lays out only
// what it shows. A paste, drop or key that a line edit would cut to fit it
// is refused whole, and the edit says why (inputRefused).
#pragma once

#include <QClipboard>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTextEdit>

class LongLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit LongLineEdit(QWidget *parent = nullptr);

    // How long a text the user may type: length when above 0, and never
    // past kLongestEditedLine. A longer text given is shown whole all the
    // same, and what is typed keeps it no longer than it was.
    void setLimit(int length);
    int limit() const { return m_limit; }
    // Whether the user may change the text (a text too long to edit here
    // is read-only whatever this says).
    void setEditable(bool editable);
    // Names the text in the window that shows it whole.
    void setTitle(const QString &title) { m_title = title; }

    void setWholeText(const QString &text);
    // The text given while what the edit shows is as it was, else what it
    // shows now.
    QString wholeText() const;
    bool isTouched() const { return text() != m_shown; }
    // The edit shows a beginning only, read-only.
    bool keepsWhole() const { return m_tooLong; }
    // Opens the text kept whole in a view of its own; null when the edit
    // shows all of it.
    QWidget *showWholeText();

    // Whether the edit takes text in place of its selection whole (a line
    // edit cuts what passes its length).
    bool takesWhole(const QString &text) const;

signals:
    // Text pasted, dropped, typed or composed that the edit could not take
    // whole was not taken at all; reason says why. An edit whose owner
    // does not listen says it in a tip at the edit.
    void inputRefused(const QString &reason);

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    // Pastes the clipboard's text unless it would be cut; true when it was
    // taken.
    bool pasteWhole(QClipboard::Mode mode);
    enum class Road { Pasted, Dropped, Typed };
    void refuse(qsizetype length, Road road);
    // Refuses text added beside what the edit holds (its selection let go)
    // when it would be cut; true when it did.
    bool refusesBeside(const QString &added, Road road);

    QString m_whole;
    QString m_shown;
    QString m_title;
    int m_limit;
    bool m_editable = true;
    bool m_tooLong = false;
};

class LongTextEdit : public QTextEdit
{
    Q_OBJECT

public:
    explicit LongTextEdit(QWidget *parent = nullptr);

    void setEditable(bool editable);
    void setTitle(const QString &title) { m_title = title; }

    // Plain text, never markup.
    void setWholeText(const QString &text);
    // The text given, with what the user changed in it: the characters and
    // line breaks of the rest stay as they were given, and a line break the
    // user types is of the kind the text had.
    QString wholeText() const;
    bool isTouched() const;
    bool keepsWhole() const { return m_tooLong; }
    QWidget *showWholeText();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QString m_whole;
    // The document's raw text as it showed m_whole.
    QString m_shown;
    QString m_title;
    bool m_editable = true;
    bool m_tooLong = false;
    // The document holds m_whole one character for each of its own, a line
    // break of any kind as one paragraph separator.
    bool m_mapped = false;
};

// A text the user changed in a text edit, as it goes back to its owner: the
// given text with the span that differs between what the document showed
// and what it holds now put in its place (shown and now are the document's
// raw texts: a paragraph separator for each line break). The rest keeps its
// characters and line breaks; a line break typed is lineBreak.
QString textWithEdit(const QString &given, const QString &shown, const QString &now, const QString &lineBreak);
// A plain text as a text edit's document holds it: every line break (CR LF,
// CR, LF, U+2029, and Qt's frame marks) one paragraph separator.
QString asDocumentHolds(const QString &text);

// Edits a view's cell in a LongLineEdit, from its WholeTextRole where the
// cell shows a beginning only, else from its edit role; an edit left
// untouched writes nothing back, a changed one its text to the edit role
// (the cell then shows it itself).
class LongTextDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int WholeTextRole = Qt::UserRole + 64;

    explicit LongTextDelegate(QObject *parent = nullptr);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
};
