// The 16 x 16 pictures of the catalogue entries, drawn by the program: a coloured tile with
// the system's initials, and a generic tile for each "Other".
#pragma once

#include "wizard/Controls.h"

#include <QIcon>

namespace dbw::gui {

QIcon cataloguePicture(wizard::ImageBox::Pictures list, int index, const QString& name);

} // namespace dbw::gui
