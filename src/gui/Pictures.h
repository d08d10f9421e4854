// The 16 x 16 pictures of the catalogue entries, drawn by the program: a coloured tile with
// the system's initials, and a generic tile for each "Other". And the program's icon.
#pragma once

#include "wizard/Controls.h"

#include <QIcon>

namespace dbw::gui {

QIcon cataloguePicture(wizard::ImageBox::Pictures list, int index, const QString& name);

// The program's icon at 16 to 64 pixels, from the bitmaps built into the library (rendered from
// packaging/dbwizard.svg at build time). Its pixels are read here, not by Qt's picture readers:
// reading any picture makes Qt load every image format plugin first.
QIcon programIcon();

} // namespace dbw::gui
