// What the template editor's two field dialogs share: the "Title Select"
// group with its title edit (and, in the field editor, the tag name), the "Widget Select" group of the eight input
// kinds a field can be given, and the Ok and Cancel buttons. Each dialog
// says what Ok does.
#pragma once

#include <QList>
#include <QWidget>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

struct FormKind;

// The kinds the dialogs offer, in the order of their buttons: the form's
// kinds that have a label for the editor ("files" and "graphics" have none).
const QList<const FormKind *> &editorKinds();

// The index of a "formelement" text among the offered kinds; -1 for another.
int editorKindIndex(const QString &formElement);

class FieldDialog : public QWidget {
    Q_OBJECT
public:
    QLineEdit *titleEdit() const { return m_titleEdit; }
    // What the dialog says of a paste it did not take; hidden otherwise.
    QLabel *note() const { return m_note; }
    // Only in dialogs built with a tag name.
    QLineEdit *tagEdit() const { return m_tagEdit; }
    // The kind button of an index among editorKinds().
    QRadioButton *kindButton(int index) const;
    QPushButton *okButton() const { return m_ok; }

public slots:
    // The user typed in the title edit.
    void tChanged() { m_titleTyped = true; }
    // The user typed in the tag name edit.
    void tagChanged() { m_tagTyped = true; }
    // The user clicked the kind button of an index (even the checked one).
    void notifyRadio(int index);

protected:
    // A separate window of its own (parent: the editor that opened it), freed
    // when closed.
    explicit FieldDialog(QWidget *parent);
    // Lays the groups and buttons out; the title edit starts with title,
    // and a tag name edit below it with *tag when tag is given. Ok is the
    // caller's to connect.
    void buildDialog(const QString &title, const QString *tag = nullptr);
    // Checks the kind button of an index without counting as the user's choice.
    void preselectKind(int index);
    // An information box on the dialog; it stays open.
    void tell(const QString &title, const QString &text);
    // Yes or No, No the default; true on Yes.
    bool ask(const QString &title, const QString &text);

    bool titleTyped() const { return m_titleTyped; }
    bool tagTyped() const { return m_tagTyped; }
    bool kindClicked() const { return m_kindClicked; }
    // The "formelement" text of the kind clicked last.
    QString clickedKind() const;

private:
    QGroupBox *buildKindGroup();
    QGroupBox *buildTitleGroup(const QString &title, const QString *tag);

    QLineEdit *m_titleEdit = nullptr;
    QLineEdit *m_tagEdit = nullptr;
    // Why a paste into either edit was not taken.
    QLabel *m_note = nullptr;
    QList<QRadioButton *> m_kindButtons;
    QButtonGroup *m_kindGroup = nullptr;
    QPushButton *m_ok = nullptr;
    bool m_titleTyped = false;
    bool m_tagTyped = false;
    bool m_kindClicked = false;
    int m_kind = -1;
};
