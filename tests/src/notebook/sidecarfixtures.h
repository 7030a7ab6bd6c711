// The form core's fixtures (formfixtures.h) with the notebook's own: the
// form's rows and a form bound to its values.
#pragma once

#include "formfixtures.h"
#include "notebooktestsupport.h"
#include "templatefixtures.h"
