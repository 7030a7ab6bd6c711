// The search dialog of the image-database client: find images by a tag
// query, look at an image's file name, thumbnail and tags, and download the
// image with its gobject document into a folder.
#pragma once

#include "ovaccess.h"
#include "ovdialogbase.h"
#include "ovimageresource.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTableWidget;

class OVAccessDialog : public OVDialogBase {
    Q_OBJECT
public:
    OVAccessDialog();

public slots:
    void onSearch();
    void onDownload();
    void onReject();
    void onAccept();

private:
    void buildForm();
    void onItemActivated(QListWidgetItem *item);
    void showTags(const OVImageResource &record, int choice);
    void onHttpReadProgress(int done, int total);
    // The client's failure, if any, in the progress label.
    void showStatus();
    void finishRequests();

    QLabel *statusLabel;
    QLineEdit *searchEdit;
    QPushButton *searchButton;
    QListWidget *imagesListWidget;
    QLabel *imageLabel;
    QLabel *fileNameLabel;
    QCheckBox *showTagsCheck;
    QTableWidget *TagsTableWidget;
    QPushButton *cancelButton;
    QPushButton *downloadButton;

    OVAccess m_access;
    QList<OVImageResource> m_images;
    int m_row = -1;
    int m_choice = 0;
    QString m_status; // what showStatus last put in the progress label
};
