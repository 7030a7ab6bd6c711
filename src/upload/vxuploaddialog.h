// The window that shows an upload: one row per file with its state, a text
// area for status lines and errors, a progress bar and a Cancel/Close button.
// It only shows what the pipeline hands it and reports the Cancel press.
#pragma once

#include "vxuploadentry.h"

#include <QDialog>

class QHBoxLayout;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTextBrowser;
class QVBoxLayout;

class QVXUploadDialog : public QDialog {
    Q_OBJECT
public:
    explicit QVXUploadDialog(QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    QTableWidget *filesTable;
    QTextBrowser *textBrowser;
    QProgressBar *progressBar;
    QPushButton *button;

signals:
    void cancelUpload();

public slots:
    void setLabelText(const QString &html);
    void setValue(int value);
    void setMaximum(int maximum);
    void setUploadList(const QVXUploadList *list);
    void setStatus(const QString &text);
    void setError(const QString &text);
    void buttonReleased();
    // The close box and Escape: Cancel while the run can be cancelled, the
    // database signal included (the window stays to show what became of
    // the files), else closing.
    void reject() override;

private:
    const QVXUploadList *m_list = nullptr;
};
