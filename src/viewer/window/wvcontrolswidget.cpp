/*
 * Builds and runs the viewer's floating controls panel, a tool window. Six titled groups
 * (channels, live enhancement, its parameters, scale, pages, metadata) and any modifier boxes
 * stack in a frame inside a scroll area. The window fills the panel through the setters,
 * onViewChanged and onPageChanged. The panel answers user actions only with signals and never
 * changes the image itself. A box's resizedMinimum, the "more..." link and showing the panel all
 * go through boxResizedMinimum. It sums the visible boxes' minimum heights into the frame, then
 * fits the panel's and the frame's width to the scroll area.
 */
#include "wvcontrolswidget.h"

#include "d_group_box.h"
#include "dtreecolumns.h"
#include "subAreaLabel.h"
#include "tagvalueview.h"
#include "wvliveenhancement.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Every visible string is looked up in the "ControlsForm" translation context, the same context
// the QT_TRANSLATE_NOOP entries below are marked in.
QString formText(const char *text)
{
    return QCoreApplication::translate("ControlsForm", text);
}

// One label switches between these two links. Only its text matters: onExtChannels toggles on any
// activation and ignores the href.
const QString kMoreLink = QStringLiteral("<a href=\"#\">more...</a>");
const QString kLessLink = QStringLiteral("<a href=\"#\">less...</a>");
// The panel's minimum width, then the channel group's minimum height with the extra colour rows
// hidden and shown.
constexpr int kPanelWidth = 250;
constexpr int kChannelsHeight = 110;
constexpr int kChannelsExtendedHeight = 180;

struct ColourText {
    const char *name;
    const char *label;
    const char *tooltip;
};

// One entry per Colour, in enum order, so kColours[first + i] and m_rows[first + i] name the same
// row. The name prefixes the row's object names: "red" gives "redLabel", "redCheckBox" and
// "redCombo". The three extra colours have a null tooltip, which leaves their switch without one.
const ColourText kColours[WVControlsWidget::ColourCount] = {
    {"red", QT_TRANSLATE_NOOP("ControlsForm", "Red:"),
     QT_TRANSLATE_NOOP("ControlsForm", "Trigger visibility of the Red channel")},
    {"green", QT_TRANSLATE_NOOP("ControlsForm", "Green:"),
     QT_TRANSLATE_NOOP("ControlsForm", "Trigger visibility of the Green channel")},
    {"blue", QT_TRANSLATE_NOOP("ControlsForm", "Blue:"),
     QT_TRANSLATE_NOOP("ControlsForm", "Trigger visibility of the Blue channel")},
    {"yellow", QT_TRANSLATE_NOOP("ControlsForm", "Yellow:"), nullptr},
    {"magenta", QT_TRANSLATE_NOOP("ControlsForm", "Magenta:"), nullptr},
    {"cyan", QT_TRANSLATE_NOOP("ControlsForm", "Cyan:"), nullptr},
};

// Sets the object name and hands the widget back, so a widget can be created, named and stored in
// one expression.
template <typename T>
T *named(T *widget, const QString &objectName)
{
    widget->setObjectName(objectName);
    return widget;
}

// The same margin on all four sides.
void setMargins(QLayout *layout, int spacing, int margin)
{
    layout->setSpacing(spacing);
    layout->setContentsMargins(margin, margin, margin, margin);
}

QPushButton *pushButton(const char *objectName, const char *text, QWidget *parent)
{
    auto *button = named(new QPushButton(formText(text), parent), QString::fromLatin1(objectName));
    // As narrow as the text allows: the style's wide minimum for push
    // buttons made three in a row overrun the panel.
    const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    // Example: a 20-pixel text with a 6-pixel button margin gives a minimum of 20 + 12 + 4 = 36
    // pixels.
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 2 * margin + 4);
    return button;
}

// A widget is never given less height than its contents need: the fixed
// minimums below were made for a smaller font.
void raiseMinimumHeight(QWidget *widget)
{
    widget->setMinimumHeight(std::max(widget->minimumHeight(), widget->minimumSizeHint().height()));
}

// Dark text on the combos, so the channel names read on the panel's
// translucent background.
QPalette comboPalette(QPalette palette)
{
    // Each colour group gets the same two colours, so an inactive or disabled panel shows its
    // combos as an active one does.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Text, Qt::black);
        palette.setColor(group, QPalette::ButtonText, QColor(128, 128, 128));
    }
    return palette;
}

} // namespace

// The Tool flag is added to whatever flags the caller passes. buildForm must run first, because it
// creates the panel layout the scroll area joins and the frame the scroll area takes over.
// m_scrollArea is null until just after, which is why fitPanelWidth, fitFormWidth and the event
// handlers check it.
WVControlsWidget::WVControlsWidget(QWidget *parent, Qt::WindowFlags flags) : QWidget(parent, flags | Qt::Tool)
{
    setObjectName(QStringLiteral("ControlWidget"));
    buildForm();

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("scrollArea"));
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setWidget(m_baseFrame);
    layout()->addWidget(m_scrollArea);

    // The parameters group appears only once setEnhancementControlsWidget gets a widget, and the
    // extra colour rows only after the "more..." link. The 0.7 opacity lets the image show through
    // the panel.
    m_enhanceParamsGroup->hide();
    m_exChannelsWidget->hide();
    setWindowOpacity(0.7);

    // Picking from any combo reports all six channels. Toggling any row's switch runs the
    // visibility walk over every row.
    for (ColourRow &row : m_rows) {
        connect(row.combo, &QComboBox::activated, this, &WVControlsWidget::onChannelsChanged);
        connect(row.check, &QCheckBox::stateChanged, this, &WVControlsWidget::onChannelsVisChanged);
    }
    connect(m_moreChannelsLabel, &QLabel::linkActivated, this, &WVControlsWidget::onExtChannels);
    connect(m_enhanceCombo, &QComboBox::activated, this, &WVControlsWidget::onEnhancementChanged);
    connect(m_zoomOutBtn, &QPushButton::released, this, &WVControlsWidget::onZoomOutReleased);
    connect(m_zoomInBtn, &QPushButton::released, this, &WVControlsWidget::onZoomInReleased);
    connect(m_zoom11Btn, &QPushButton::released, this, &WVControlsWidget::onZoom11Released);
    connect(m_thumbLabel, &DSubAreaLabel::areaPositionChanged, this, &WVControlsWidget::onThumbAreaPosChanged);
    connect(m_thumbLabel, &DSubAreaLabel::areaPositionSelected, this, &WVControlsWidget::onThumbAreaPosSelected);
    connect(m_pageSlider, &QSlider::valueChanged, this, &WVControlsWidget::onSliderValueChanged);
    connect(m_pageMinsBtn, &QPushButton::released, this, &WVControlsWidget::onPrevPageReleased);
    connect(m_pagePlusBtn, &QPushButton::released, this, &WVControlsWidget::onNextPageReleased);
    connect(m_pageZeroBtn, &QPushButton::released, this, &WVControlsWidget::onInitPageReleased);

    // Mouse presses, releases and moves that reach these groups or the frame are taken by
    // eventFilter and not passed on. Resizes of the frame keep it as wide as the viewport.
    for (DGroupBox *group :
         {m_chanGroup, m_enhanceGroup, m_enhanceParamsGroup, m_scaleGroup, m_pagesGroup, m_metaGroup}) {
        group->installEventFilter(this);
        connect(group, &DGroupBox::resizedMinimum, this, &WVControlsWidget::boxResizedMinimum);
    }
    m_scrollArea->widget()->installEventFilter(this);

    // One palette, taken from the enhancement combo, serves all seven combos.
    const QPalette palette = comboPalette(m_enhanceCombo->palette());
    m_enhanceCombo->setPalette(palette);
    for (ColourRow &row : m_rows)
        row.combo->setPalette(palette);
}

void WVControlsWidget::buildForm()
{
    // The bold font set here is inherited by every child widget, and addModifierBox copies it to
    // boxes added later.
    resize(kPanelWidth, 798);
    setMinimumWidth(kPanelWidth);
    QFont bold = font();
    bold.setWeight(QFont::Bold);
    setFont(bold);
    setWindowTitle(formText("Controls"));

    auto *baseLayout = named(new QVBoxLayout(this), QStringLiteral("baseLayout"));
    setMargins(baseLayout, 2, 2);
    // Created as the panel's child; the constructor then hands it to the scroll area, which
    // reparents it.
    m_baseFrame = named(new QFrame(this), QStringLiteral("baseFrame"));
    m_baseFrame->setFrameShape(QFrame::StyledPanel);
    m_baseFrame->setFrameShadow(QFrame::Raised);
    m_baseFrame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_mainLayout = named(new QVBoxLayout(m_baseFrame), QStringLiteral("mainLayout"));
    setMargins(m_mainLayout, 2, 2);

    // Channels
    m_chanGroup = addGroup("chanGroup", formText("Channels"), kChannelsHeight);
    auto *chanLayout = named(new QVBoxLayout(m_chanGroup), QStringLiteral("verticalLayout_3"));
    setMargins(chanLayout, 4, 6);
    // The Red, Green and Blue rows always show. Yellow, Magenta and Cyan sit in their own widget,
    // which the "more..." link toggles.
    chanLayout->addWidget(buildColourRows("rgbChannelsWidget", "gridLayout_2", Red));
    m_moreChannelsLabel = named(new QLabel(kMoreLink, m_chanGroup), QStringLiteral("moreChannelsLabel"));
    m_moreChannelsLabel->setTextFormat(Qt::RichText);
    m_moreChannelsLabel->setCursor(Qt::PointingHandCursor);
    chanLayout->addWidget(m_moreChannelsLabel);
    m_exChannelsWidget = buildColourRows("exChannelsWidget", "gridLayout", Yellow);
    chanLayout->addWidget(m_exChannelsWidget);

    // Live enhancement and its parameters
    m_enhanceGroup = addGroup("enhanceGroup", formText("Live enhancement"), 42);
    auto *enhanceGrid = named(new QGridLayout(m_enhanceGroup), QStringLiteral("gridLayout1"));
    setMargins(enhanceGrid, 2, 4);
    enhanceGrid->addWidget(named(new QLabel(formText("Enhancement:"), m_enhanceGroup), QStringLiteral("enhanceLabel")),
                           0, 0);
    m_enhanceCombo = named(new QComboBox(m_enhanceGroup), QStringLiteral("enhanceCombo"));
    enhanceGrid->addWidget(m_enhanceCombo, 0, 1);
    m_enhanceParamsGroup = addGroup("enhanceParamsGroup", formText("Enhancement Parameters"), 24);
    m_enhanceLayout = named(new QVBoxLayout(m_enhanceParamsGroup), QStringLiteral("enhanceLayout"));
    setMargins(m_enhanceLayout, 2, 4);

    // Overview and zoom
    m_scaleGroup = addGroup("scaleGroup", formText("Scale"), 250);
    auto *scaleGrid = named(new QGridLayout(m_scaleGroup), QStringLiteral("gridLayout2"));
    setMargins(scaleGrid, 2, 4);
    // The 200 × 200 thumbnail sits in the middle column, and the zoom row below spans all three
    // columns.
    m_thumbLabel = named(new DSubAreaLabel(m_scaleGroup), QStringLiteral("thumbLabel"));
    m_thumbLabel->setFixedSize(200, 200);
    m_thumbLabel->setAlignment(Qt::AlignCenter);
    m_thumbLabel->setText(QString());
    scaleGrid->addWidget(m_thumbLabel, 0, 1);
    auto *zoomFrame = named(new QFrame(m_scaleGroup), QStringLiteral("frame"));
    zoomFrame->setFrameShape(QFrame::NoFrame);
    auto *zoomLayout = named(new QHBoxLayout(zoomFrame), QStringLiteral("hboxLayout"));
    setMargins(zoomLayout, 2, 0);
    m_zoomOutBtn = pushButton("zoomOutBtn", "(-)", zoomFrame);
    m_zoom11Btn = pushButton("zoom11Btn", "1:1", zoomFrame);
    m_zoomInBtn = pushButton("zoomInBtn", "(+)", zoomFrame);
    for (QPushButton *b : {m_zoomOutBtn, m_zoom11Btn, m_zoomInBtn})
        zoomLayout->addWidget(b);
    scaleGrid->addWidget(zoomFrame, 1, 0, 1, 3);

    // Pages
    m_pagesGroup = addGroup("pagesGroup", formText("Pages"), 68);
    auto *pagesGrid = named(new QGridLayout(m_pagesGroup), QStringLiteral("gridLayout3"));
    setMargins(pagesGrid, 2, 4);
    m_pageSlider = named(new QSlider(Qt::Horizontal, m_pagesGroup), QStringLiteral("horizontalSlider"));
    // There are no page steps until setNumPages sets the range.
    m_pageSlider->setMaximum(0);
    pagesGrid->addWidget(m_pageSlider, 0, 0, 1, 3);
    m_pageZeroBtn = pushButton("pageZeroBtn", "Initial", m_pagesGroup);
    m_pageMinsBtn = pushButton("pageMinsBtn", "<", m_pagesGroup);
    m_pagePlusBtn = pushButton("pagePlusBtn", ">", m_pagesGroup);
    pagesGrid->addWidget(m_pageZeroBtn, 1, 0);
    pagesGrid->addWidget(m_pageMinsBtn, 1, 1);
    pagesGrid->addWidget(m_pagePlusBtn, 1, 2);

    // Metadata
    m_metaGroup = addGroup("metaGroup", formText("Metadata"), 50);
    auto *metaLayout = named(new QVBoxLayout(m_metaGroup), QStringLiteral("vboxLayout"));
    setMargins(metaLayout, 2, 2);
    m_metaEdit = named(new QTreeWidget(m_metaGroup), QStringLiteral("metaEdit"));
    m_metaEdit->setMinimumHeight(50);
    m_metaEdit->setFrameShape(QFrame::Box);
    m_metaEdit->setFrameShadow(QFrame::Plain);
    m_metaEdit->setLineWidth(0);
    m_metaEdit->setAlternatingRowColors(true);
    m_metaEdit->setSelectionMode(QAbstractItemView::MultiSelection);
    m_metaEdit->setIndentation(5);
    m_metaEdit->setProperty("undoRedoEnabled", false);
    m_metaEdit->setProperty("readOnly", true);
    m_metaEdit->setHeaderLabels({formText("Name"), formText("Value")});
    tagvalue::offerWholeTexts(m_metaEdit);
    metaLayout->addWidget(m_metaEdit);
}

// Builds the three rows kColours[first .. first + 2] as a grid of label, switch and combo, and
// stores their widgets in m_rows. first is Red or Yellow. Each switch starts on, remembered keeps
// its default 0, and only the combo column stretches.
QWidget *WVControlsWidget::buildColourRows(const char *objectName, const char *gridName, int first)
{
    auto *rows = named(new QWidget(m_chanGroup), QString::fromLatin1(objectName));
    rows->setMinimumHeight(64);
    auto *grid = named(new QGridLayout(rows), QString::fromLatin1(gridName));
    setMargins(grid, 2, 0);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);
    for (int i = 0; i < 3; ++i) {
        const ColourText &text = kColours[first + i];
        const QString name = QString::fromLatin1(text.name);
        ColourRow &row = m_rows[first + i];
        row.label = named(new QLabel(formText(text.label), rows), name + QStringLiteral("Label"));
        row.check = named(new QCheckBox(rows), name + QStringLiteral("CheckBox"));
        row.check->setLayoutDirection(Qt::RightToLeft);
        row.check->setChecked(true);
        if (text.tooltip)
            row.check->setToolTip(formText(text.tooltip));
        row.combo = named(new QComboBox(rows), name + QStringLiteral("Combo"));
        row.combo->setMinimumSize(97, 20);
        raiseMinimumHeight(row.combo);
        grid->addWidget(row.label, i, 0);
        grid->addWidget(row.check, i, 1);
        grid->addWidget(row.combo, i, 2);
    }
    grid->setColumnStretch(2, 1);
    raiseMinimumHeight(rows);
    return rows;
}

// Each group is a direct child of the frame, so boxResizedMinimum finds it. It goes below the
// groups already added.
DGroupBox *WVControlsWidget::addGroup(const char *objectName, const QString &title, int minimumHeight)
{
    auto *group = named(new DGroupBox(m_baseFrame), QString::fromLatin1(objectName));
    group->setTitle(title);
    group->setMinimumHeight(minimumHeight);
    m_mainLayout->addWidget(group);
    return group;
}

// ---- filled by the window ----

void WVControlsWidget::setChannelNames(const QStringList &names, int r, int g, int b)
{
    // Only the first three rows get the caller's channels; the extra colours start at index 0, no
    // channel. Each row's remembered index starts at the same value it shows.
    const int selected[ColourCount] = {r, g, b, 0, 0, 0};
    for (int i = 0; i < ColourCount; ++i) {
        ColourRow &row = m_rows[i];
        // Every combo gets the full list, so an index names the same channel in all six.
        row.combo->clear();
        row.combo->insertItems(0, names);
        row.combo->setCurrentIndex(selected[i]);
        row.remembered = selected[i];
        // A new image shows its channels: every switch says so. Quietly,
        // since nothing is to be hidden or restored.
        const QSignalBlocker quiet(row.check);
        row.check->setChecked(true);
    }
}

void WVControlsWidget::setEnhancementNames(const QStringList &names, int index)
{
    m_enhanceCombo->clear();
    m_enhanceCombo->insertItems(0, names);
    m_enhanceCombo->setCurrentIndex(index);
}

void WVControlsWidget::addModifierBox(WVLiveEnhancement *modifier)
{
    // The box is parented to the frame so boxResizedMinimum counts it. At index 3 it lands after
    // the channel, enhancement and parameter groups and before the scale group, so each later
    // modifier box goes above the earlier ones. Ticking the box switches the modifier directly,
    // with no panel signal.
    auto *box = new DGroupBox(m_baseFrame);
    box->setTitle(modifier->name);
    box->setFlat(false);
    box->setCheckable(true);
    box->setChecked(modifier->enabled);
    m_mainLayout->insertWidget(3, box);
    connect(box, &QGroupBox::toggled, modifier, &WVLiveEnhancement::setEnabled);
    box->setFont(m_chanGroup->font());
    box->setPalette(m_chanGroup->palette());

    QWidget *params = modifier->controlsWidget();
    // A modifier without a parameter widget gets a bare title box. It has no layout, so
    // boxResizedMinimum leaves it at its own minimum.
    if (!params)
        return;
    auto *layout = new QVBoxLayout(box);
    setMargins(layout, 2, 2);
    layout->addWidget(params);
    const QLabel *reference = m_rows[Red].label;
    // The parameter labels take the font and palette of the Red row's label, so they match the
    // channel rows.
    for (QLabel *label : params->findChildren<QLabel *>()) {
        label->setFont(reference->font());
        label->setPalette(reference->palette());
    }
    raiseMinimumHeight(params);
    // 20 pixels are added to the parameters' height for the box's title line.
    box->setMinimumSize(params->minimumSize() + QSize(0, 20));
    params->show();
    // A disabled modifier starts folded to its title.
    box->setShrunk(!modifier->enabled);
    connect(box, &DGroupBox::resizedMinimum, this, &WVControlsWidget::boxResizedMinimum);
}

void WVControlsWidget::setThumbnail(const QPixmap &pixmap, int width, int height)
{
    // The empty rectangle marks no visible area until the next onViewChanged.
    m_thumbLabel->setPixmap(pixmap);
    m_thumbLabel->setImage(QSize(width, height), QRectF());
    m_thumbLabel->setOverlayEnabled(true);
}

void WVControlsWidget::setNumPages(int n)
{
    // Example: 5 pages give the slider the range 0..4, enable the three step buttons and title the
    // group "Page 1/5". A single page disables the buttons.
    m_numPages = n;
    {
        // A shorter range must not report a page of the image that is going.
        const QSignalBlocker block(m_pageSlider);
        m_pageSlider->setMaximum(qMax(n - 1, 0));
    }
    // Returns to page 0; onPageChanged does nothing when 0 is already current.
    onPageChanged(0);
    m_currentPage = 0;
    for (QPushButton *b : {m_pageMinsBtn, m_pagePlusBtn, m_pageZeroBtn})
        b->setEnabled(n > 1);
    setPagesTitle();
}

void WVControlsWidget::setMetadata(const QHash<QString, QVariant> &metadata)
{
    m_metaEdit->clear();
    QList<QTreeWidgetItem *> items;
    // A description may be megabytes of XML, and a key of a "key: value"
    // line as long: laid out whole, one row took minutes.
    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it)
        items.append(tagvalue::tagRow(it.key(), it.value().toString()));
    // Rows are added in one call, then sorted by name, since the hash gives no order.
    m_metaEdit->addTopLevelItems(items);
    m_metaEdit->sortItems(0, Qt::AscendingOrder);
    fitNameColumn(m_metaEdit);
}

void WVControlsWidget::setEnhancementControlsWidget(QWidget *w)
{
    // A replaced widget is taken out of the layout and hidden; nothing here deletes it.
    if (m_enhanceControls && m_enhanceControls != w) {
        m_enhanceLayout->removeWidget(m_enhanceControls);
        m_enhanceControls->hide();
    }
    m_enhanceControls = w;
    // The frame's minimum height becomes the five fixed groups, plus the parameters group sized to
    // the new widget when there is one. Modifier boxes count again only at the next
    // boxResizedMinimum.
    const int h = fixedGroupsHeight();
    if (!w) {
        m_enhanceParamsGroup->hide();
        m_baseFrame->setMinimumHeight(h);
        return;
    }
    m_enhanceLayout->addWidget(w);
    m_enhanceParamsGroup->setMinimumSize(w->minimumSize());
    m_baseFrame->setMinimumHeight(h + m_enhanceParamsGroup->minimumHeight());
    m_enhanceParamsGroup->show();
    w->show();
}

int WVControlsWidget::fixedGroupsHeight() const
{
    int h = 0;
    for (const DGroupBox *group : {m_chanGroup, m_enhanceGroup, m_scaleGroup, m_pagesGroup, m_metaGroup})
        h += group->minimumHeight();
    return h;
}

void WVControlsWidget::onViewChanged(double scale, QRectF r)
{
    // Example: scale 0.25 gives "Scale: [1:4]", 0.3 gives "[1:3]" (3.33 rounded) and 2 gives
    // "[2:1]". A zero or negative scale leaves the plain translated "Scale".
    QString title;
    if (scale > 0 && scale < 1)
        title = QString::asprintf("Scale: [1:%.0f]", 1.0 / scale);
    else if (scale >= 1)
        title = QString::asprintf("Scale: [%.0f:1]", scale);
    else
        title = formText("Scale");
    m_scaleGroup->setTitle(title);
    m_thumbLabel->setVisibleArea(r);
}

void WVControlsWidget::onViewChanged(double scale, int x, int y, int w, int h)
{
    onViewChanged(scale, QRectF(x, y, w, h));
}

// The window calls this; a repeat of the current page changes nothing. m_currentPage is set before
// the slider moves, so the slider's echo reaches onSliderValueChanged as the current page and is
// dropped rather than sent back as pageChanged.
void WVControlsWidget::onPageChanged(int page)
{
    if (page == m_currentPage)
        return;
    m_currentPage = page;
    setPagesTitle();
    m_pageSlider->setValue(page);
}

void WVControlsWidget::setPagesTitle()
{
    // Pages are shown counting from 1: index 2 of 7 pages reads "Page 3/7".
    m_pagesGroup->setTitle(formText("Page %1/%2").arg(m_currentPage + 1).arg(m_numPages));
}

// ---- user actions ----

void WVControlsWidget::emitChannels()
{
    // The arguments follow the Colour order; each is a combo index, with 0 meaning no channel.
    emit channelsChanged(m_rows[Red].combo->currentIndex(), m_rows[Green].combo->currentIndex(),
                         m_rows[Blue].combo->currentIndex(), m_rows[Yellow].combo->currentIndex(),
                         m_rows[Magenta].combo->currentIndex(), m_rows[Cyan].combo->currentIndex());
}

// The activated index is ignored, and all six current indices go out.
void WVControlsWidget::onChannelsChanged(int)
{
    emitChannels();
}

// Brings one row's combo in line with its switch. Off stores the combo's current index in
// remembered and shows 0; on shows remembered again. Example: Red at 2, switched off, stores 2 and
// moves to 0; switched back on, it moves to 2. Returns false when the combo already shows the
// target.
bool WVControlsWidget::applyChannelVisibility(ColourRow &row)
{
    int target = 0;
    if (row.check->isChecked())
        target = row.remembered;
    else
        row.remembered = row.combo->currentIndex();
    if (target == row.combo->currentIndex())
        return false;
    // setCurrentIndex does not emit activated, so onChannelsChanged does not also fire here.
    row.combo->setCurrentIndex(target);
    return true;
}

// Walks the rows in Colour order and stops at the first whose combo moved, sending one
// channelsChanged with all six indices. Rows after it are not visited on this call.
void WVControlsWidget::onChannelsVisChanged(int)
{
    for (ColourRow &row : m_rows) {
        if (applyChannelVisibility(row)) {
            emitChannels();
            return;
        }
    }
}

void WVControlsWidget::onExtChannels()
{
    // Example: hidden rows are shown, the link reads "less...", and the channel group needs 180
    // pixels instead of 110. boxResizedMinimum then grows the frame to match.
    const bool shown = !m_exChannelsWidget->isHidden();
    m_exChannelsWidget->setVisible(!shown);
    m_moreChannelsLabel->setText(shown ? kMoreLink : kLessLink);
    m_chanGroup->setMinimumHeight(shown ? kChannelsHeight : kChannelsExtendedHeight);
    boxResizedMinimum();
}

void WVControlsWidget::onEnhancementChanged(int)
{
    emit enhancementChanged(m_enhanceCombo->currentIndex());
}

void WVControlsWidget::onZoomOutReleased()
{
    // -1 is one step out, 1 one step in, 0 back to 1:1.
    emit zoomChanged(-1);
}

void WVControlsWidget::onZoomInReleased()
{
    emit zoomChanged(1);
}

void WVControlsWidget::onZoom11Released()
{
    emit zoomChanged(0);
}

void WVControlsWidget::onThumbAreaPosChanged(QPointF center)
{
    // Both thumbnail signals pass the centre through unchanged.
    emit visCenterChanged(center);
}

void WVControlsWidget::onThumbAreaPosSelected(QPointF center)
{
    emit visCenterSelected(center);
}

// The slider only asks for a page. The value is clamped to the last page and sent as pageChanged,
// and m_currentPage moves only when the window answers with onPageChanged.
void WVControlsWidget::onSliderValueChanged(int page)
{
    if (page == m_currentPage)
        return;
    emit pageChanged(page < m_numPages - 1 ? page : m_numPages - 1);
}

// The step buttons also leave m_currentPage alone, and send nothing past the last page or before
// the first.
void WVControlsWidget::onNextPageReleased()
{
    if (m_currentPage < m_numPages - 1)
        emit pageChanged(m_currentPage + 1);
}

void WVControlsWidget::onPrevPageReleased()
{
    if (m_currentPage != 0)
        emit pageChanged(m_currentPage - 1);
}

void WVControlsWidget::onInitPageReleased()
{
    if (m_currentPage != 0)
        emit pageChanged(0);
}

// ---- layout ----

void WVControlsWidget::boxResizedMinimum()
{
    // Each visible box adds its minimum height plus 5 pixels, and hidden boxes add nothing.
    // Example: visible boxes with minimums of 110, 42, 250, 68 and 50 give a frame minimum of 520
    // + 25 = 545.
    int height = 0;
    for (DGroupBox *box : m_baseFrame->findChildren<DGroupBox *>(Qt::FindDirectChildrenOnly)) {
        if (box->isHidden())
            continue;
        // A folded box, or one without contents, keeps its title line; an
        // open one gets what it holds.
        if (!box->isShrunk() && box->layout())
            raiseMinimumHeight(box);
        height += box->minimumHeight() + 5;
    }
    m_baseFrame->setMinimumHeight(height);
    fitPanelWidth();
    // Let the groups' layouts settle before the frame takes the viewport's width.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    fitFormWidth();
}

void WVControlsWidget::fitPanelWidth()
{
    if (!m_scrollArea)
        return;
    // The groups' titles and controls side by side, with room for the
    // scroll bar that a long panel shows.
    const int frame = m_baseFrame->minimumSizeHint().width();
    const int scrollBar = m_scrollArea->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scrollArea);
    const QMargins margins = layout()->contentsMargins();
    // Example: a frame hint 230 wide, a 16-pixel scroll bar, a 1-pixel scroll area frame and the
    // panel's 2-pixel margins need 230 + 16 + 2 + 4 = 252, which is above the 250 floor.
    const int needed =
        frame + scrollBar + 2 * m_scrollArea->frameWidth() + margins.left() + margins.right();
    setMinimumWidth(std::max(kPanelWidth, needed));
}

void WVControlsWidget::fitFormWidth()
{
    // With the horizontal scroll bar off, the frame is kept exactly as wide as the viewport; only
    // its height can exceed it.
    if (m_scrollArea)
        m_baseFrame->resize(m_scrollArea->viewport()->width(), m_baseFrame->height());
}

bool WVControlsWidget::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Resize:
        // Resizing the frame here sends another Resize only when its size really changes, so the
        // filter settles.
        if (m_scrollArea && watched == m_scrollArea->widget())
            fitFormWidth();
        break;
    // Returning true stops these mouse events at the filter: the groups and the frame never see
    // them, and the panel's own handlers run instead.
    case QEvent::MouseButtonPress:
        mousePressEvent(static_cast<QMouseEvent *>(event));
        return true;
    case QEvent::MouseButtonRelease:
        mouseReleaseEvent(static_cast<QMouseEvent *>(event));
        return true;
    case QEvent::MouseMove:
        mouseMoveEvent(static_cast<QMouseEvent *>(event));
        return true;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void WVControlsWidget::mousePressEvent(QMouseEvent *event)
{
    m_pressPos = event->position().toPoint();
    m_pressed = true;
}

void WVControlsWidget::mouseReleaseEvent(QMouseEvent *)
{
    m_pressed = false;
}

void WVControlsWidget::mouseMoveEvent(QMouseEvent *) {}

// resize clamps to the frame's minimum size, so a viewport shorter than the groups need leaves the
// frame taller, and the panel scrolls.
void WVControlsWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_scrollArea)
        m_baseFrame->resize(m_scrollArea->viewport()->size());
}

// Sizes are settled when the panel appears. The boxes are measured, the frame fills the viewport,
// pending layouts run, and then the frame's width is fitted to the viewport as it is after all
// that.
void WVControlsWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    boxResizedMinimum();
    if (m_scrollArea)
        m_baseFrame->resize(m_scrollArea->viewport()->size());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    fitFormWidth();
}
