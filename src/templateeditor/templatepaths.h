// Where the notebook finds its templates by name: the bundled default and
// the one loaded last. The start-up, the window and the template editor all
// open the same one.
#pragma once

#include <QString>

// "Configs/Last Config File", by default the bundled "morvex.cix".
QString lastTemplatePath();
// The bundled "morvex.cix" in the templates folder.
QString defaultTemplatePath();
