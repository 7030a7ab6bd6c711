// The window's centre: the form in a scroll area between two rows of
// buttons. The upper row runs the commands over images (the window connects
// them); the lower row ticks and unticks the form's selection boxes and
// clears the form, which this panel does itself.
#pragma once

#include <QWidget>

#include <array>

class FormController;
class QPushButton;

class FormPanel : public QWidget {
    Q_OBJECT
public:
    enum Button { Save, BatchSave, Upload, Statistics, Print, CheckAll, UncheckAll, ClearForm, ButtonCount };

    FormPanel(FormController *form, QWidget *parent);

    QPushButton *button(Button which) const { return m_buttons[which]; }

    // The upper row's states for this many selected images, and whether
    // the form has something to save; true when a batch save is offered.
    bool updateButtons(int selectedFiles, bool offersSave);

public slots:
    // Every enabled selection box ticked, or unticked.
    void checkAll();
    void uncheckAll();
    // Every field back to its template's default.
    void clearForm();

private:
    FormController *m_form;
    std::array<QPushButton *, ButtonCount> m_buttons{};
};
