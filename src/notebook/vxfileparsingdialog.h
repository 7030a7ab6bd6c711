// The dialog in which the user writes and tries the pattern that turns parts
// of an image's file name into tags: a regular expression with named groups,
// typed directly or as a simplified pattern of "%tag%" marks, matched against
// an example file name at every change.
#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QTableWidget;

class QVXFileNameParsingDialog : public QDialog {
    Q_OBJECT
public:
    explicit QVXFileNameParsingDialog(QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    // The tags offered for the simplified pattern; fillAutofillCombo shows them.
    QStringList autofillTags;
    void fillAutofillCombo();
    QString currentPattern() const;

    // A simplified pattern with its "%name%" marks turned into named groups of
    // word characters; everything else stays as it is.
    static QString expandSimplePattern(const QString &simple);

public slots:
    void setFileName(const QString &text);
    void setPattern(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void refresh();
    void parse_simple();
    void open_docs();
    void addAutofill(const QString &text);

private:
    QLineEdit *m_simpleEdit = nullptr;
    QComboBox *m_autofillCombo = nullptr;
    QComboBox *m_regExpEdit = nullptr;
    QLabel *m_helpLabel = nullptr;
    QLineEdit *m_fileNameEdit = nullptr;
    QTableWidget *m_tableWidget = nullptr;
    QDialogButtonBox *m_buttonBox = nullptr;
};
