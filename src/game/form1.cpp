/*
 * Maps each TimerId to its table name and lists the form's 43 drawable objects topmost first. Each
 * ObjectRef holds a name and a pointer into the given Form1, so the returned array is valid only
 * while that form lives.
 */
#include "game/form1.h"

namespace quorvax {

const char* timer_name(TimerId id) {
    static const char* const names[timer_count] = {
        "Tmr_bakuha2", "Tmr_bakuha", "Tmr_dead", "Timer1", "Ufo_mov",
        "Timer5", "Timer4", "Timer3", "Tmr_teki", "Tmr_ziki"};
    const int i = static_cast<int>(id);
    // An id outside the table yields "?" instead of reading past names.
    return i >= 0 && i < timer_count ? names[i] : "?";
}

// Each helper tags a pointer with the Kind whose accessor will static_cast it back, so the tag and
// the member's type must match.
std::array<ObjectRef, object_count> stacking_order(const Form1& f) {
    using K = ObjectRef::Kind;
    auto img = [](std::string_view n, const ImageCtl& o) { return ObjectRef{K::image, n, &o}; };
    auto shp = [](std::string_view n, const ShapeCtl& o) { return ObjectRef{K::shape, n, &o}; };
    auto lbl = [](std::string_view n, const LabelCtl& o) { return ObjectRef{K::label, n, &o}; };
    // The order is the stacking and follows no grouping by type. For example, Image15(0) lies
    // between Teki1(1) and Teki1(0), and Shot2 and Teki3 run from index 4 down to 0, so entries
    // must not be sorted or regrouped.
    return {{
        img("Title", f.Title), img("Advance", f.Advance),
        lbl("Label5", f.Label5), lbl("Label4", f.Label4),
        img("Image1(1)", f.Image1[1]), img("Image1(0)", f.Image1[0]),
        ObjectRef{K::line, "Line1", &f.Line1},
        shp("Shot2(4)", f.Shot2[4]), shp("Shot2(3)", f.Shot2[3]), shp("Shot2(2)", f.Shot2[2]),
        shp("Shot2(1)", f.Shot2[1]), shp("Shot2(0)", f.Shot2[0]),
        img("Img_ufo", f.Img_ufo), shp("Shot1", f.Shot1), lbl("Label", f.Label),
        img("Teki3(4)", f.Teki3[4]), img("Teki3(3)", f.Teki3[3]), img("Teki3(2)", f.Teki3[2]),
        img("Teki3(1)", f.Teki3[1]), img("Teki3(0)", f.Teki3[0]),
        lbl("Lbl_score", f.Lbl_score), lbl("Label3", f.Label3),
        lbl("Label2", f.Label2), lbl("Label1", f.Label1),
        img("Image15(4)", f.Image15[4]), img("Image15(3)", f.Image15[3]),
        img("Image15(2)", f.Image15[2]), img("Image15(1)", f.Image15[1]),
        img("Teki2(4)", f.Teki2[4]), img("Teki2(3)", f.Teki2[3]), img("Teki2(2)", f.Teki2[2]),
        img("Teki2(1)", f.Teki2[1]), img("Teki2(0)", f.Teki2[0]),
        img("Teki1(4)", f.Teki1[4]), img("Teki1(3)", f.Teki1[3]), img("Teki1(2)", f.Teki1[2]),
        img("Teki1(1)", f.Teki1[1]),
        img("Image15(0)", f.Image15[0]), img("Teki1(0)", f.Teki1[0]), img("Ziki", f.Ziki),
        img("Bakuha2", f.Bakuha2), img("Bakuha1", f.Bakuha1), img("Bakuha0", f.Bakuha0),
    }};
}

}  // namespace quorvax
