/*
 * Fills the status bar with three labels: the image text, the cursor position and the operation
 * text. clearImageTexts resets the first two.
 */
#include "viewerstatusbar.h"

#include <QLabel>

#include <utility>

namespace {

const QString kNoCursor = QStringLiteral("[0x0]");

} // namespace

ViewerStatusBar::ViewerStatusBar(const QString &info, QWidget *parent)
    : QStatusBar(parent)
    , m_info(new QLabel(info, this))
    , m_cursor(new QLabel(kNoCursor, this))
    , m_operation(new QLabel(this))
{
    // The labels are added left to right in this order, with minimum widths of 180, 200 and 200
    // pixels.
    const std::pair<QLabel *, int> labels[] = {{m_info, 180}, {m_cursor, 200}, {m_operation, 200}};
    for (const auto &[label, width] : labels) {
        label->setMinimumWidth(width);
        addWidget(label);
    }
}

void ViewerStatusBar::clearImageTexts()
{
    m_info->clear();
    m_cursor->setText(kNoCursor);
}
