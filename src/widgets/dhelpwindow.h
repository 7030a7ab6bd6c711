// The program's own window for its local HTML help pages (with their
// pictures and the links between them), for desktops that cannot open a page:
// no browser, no launcher, or no desktop at all.
#pragma once

#include <QWidget>

class QTextBrowser;

class DHelpWindow : public QWidget {
    Q_OBJECT
public:
    // A window of its own, owned by `parent`; it deletes itself when closed.
    explicit DHelpWindow(QWidget *parent = nullptr);

    void showPage(const QString &path);
    QTextBrowser *browser() const { return m_browser; }

private:
    QTextBrowser *m_browser = nullptr;
};

// Opens a local help page with the desktop's URL handler, or, where the
// desktop cannot, in the program's own help window (one per parent, reused).
// False only when the page is missing.
bool openHelpPage(const QString &path, QWidget *parent);
