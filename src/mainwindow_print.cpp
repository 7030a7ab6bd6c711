// The print command: the annotation table of the selected images, shown in a
// window of its own from which it is printed, saved or copied.
#include "mainwindow.h"

#include "formcontroller.h"
#include "qtorprinter.h"

void MainWindow::printFiles()
{
    if (!maybeSave())
        return;
    if (!m_printer)
        m_printer = std::make_unique<QTorPrinter>(this, m_form.get());
    // Each image's sidecar is read into values of its own: the form stays
    // as it is.
    m_printer->buildTables(selectedFiles());
    m_printer->showPreview(m_currentFolder);
}
