// Reference for the core's picture decoder: the eleven XPM files as Qt reads them, from
// resources compiled into the tests.
#pragma once

#include <QImage>

#include "game/pictures.h"

namespace quorvax {

// The picture for an id: read from ":/assets/<name>.xpm" on first use, then kept.
// Call from the GUI thread.
QImage picture_image(PictureId id);

// Reads ":/assets/<name>.xpm". A picture missing from the resources is a build fault,
// so this stops the program with a message naming the picture rather than return nothing.
QImage load_picture(const char* name);

}  // namespace quorvax
