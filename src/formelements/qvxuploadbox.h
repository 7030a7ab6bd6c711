// The form element of a "files" field: extra files that travel with the image,
// listed by bare file name (they must lie in the image's folder), and a Browse
// button to choose them. Its value is the names joined by ";".
#pragma once

#include <QStringList>
#include <QWidget>

class QListWidget;
class QPushButton;
class QVBoxLayout;

class QVXUploadBox : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
    Q_PROPERTY(QString filter READ filter WRITE setFilter)
    Q_PROPERTY(int maxFiles READ maxFiles WRITE setMaxFiles)
public:
    explicit QVXUploadBox(QWidget *parent = nullptr);

    // The entries joined by ";", no separator at the end.
    QString text() const;
    // The file-name part of every entry, joined by ";".
    QString fileNames() const;
    QStringList items() const;

    QString filter() const { return m_filter; }
    void setFilter(const QString &filter) { m_filter = filter; }
    // The most files kept from one Browse; 0 means no limit.
    int maxFiles() const { return m_maxFiles; }
    void setMaxFiles(int maxFiles) { m_maxFiles = maxFiles; }

    // The folder the files must lie in (the image's); Browse starts there.
    // Until one is set, no chosen file is taken.
    QString folder() const { return m_folder; }
    void setFolder(const QString &folder) { m_folder = folder; }

    // What Browse does with the files chosen in its dialog: replaces the list
    // with those that lie in the folder and announces the new text.
    void takeChosenFiles(const QStringList &files);

signals:
    void listChanged(const QString &text);

public slots:
    // Silent. Entries that name another folder are refused with a notification,
    // so a sidecar cannot make the program attach files from elsewhere.
    void setList(const QString &text);
    void onButton();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void warnRemoved(const QString &what);

    QListWidget *m_list = nullptr;
    QPushButton *m_button = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QString m_folder;
    QString m_filter;
    int m_maxFiles = 0;
};
