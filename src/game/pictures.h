// The eleven pictures, named by id; the shell turns an id into pixels.
#pragma once

namespace quorvax {

enum class PictureId : unsigned char {
    title, advance, ziki, spare, teki1, teki2, teki3, ufo, bunker, blast1, blast2
};
inline constexpr int picture_count = 11;

// "title", "advance", "ziki", ... as used in resource names and the state dump.
const char* picture_name(PictureId id);

}  // namespace quorvax
