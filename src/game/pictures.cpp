/*
 * Turns a picture id into its name through a table kept in the enum's order.
 */
#include "game/pictures.h"

namespace quorvax {

const char* picture_name(PictureId id) {
    static const char* const names[picture_count] = {
        "title", "advance", "ziki", "spare", "teki1", "teki2",
        "teki3", "ufo", "bunker", "blast1", "blast2"};
    const int i = static_cast<int>(id);
    // An id outside the eleven entries gives "?".
    return i >= 0 && i < picture_count ? names[i] : "?";
}

}  // namespace quorvax
