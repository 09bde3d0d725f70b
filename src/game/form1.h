// Form1: every object of the window, the ten timers and the 38 form variables, in one place.
//
// Positions are single-precision twips (15 to a pixel), origin at the client area's top left.
// Colours are &H00BBGGRR& values. The layout below is the state when the window is created;
// Form Load then sets the variables and lays the field out.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "game/pictures.h"
#include "core/scheduler.h"
#include "core/text_measurer.h"

namespace quorvax {

// The window's outer size: the logic bounds and centres by these, not by the client area.
inline constexpr float W = 6390;
inline constexpr float H = 5895;
inline constexpr float client_width = 6300;
inline constexpr float client_height = 5235;
inline constexpr float twips_per_pixel = 15;

inline constexpr std::uint32_t black = 0x000000;
inline constexpr std::uint32_t red = 0x0000FF;
inline constexpr std::uint32_t yellow = 0x00FFFF;
inline constexpr std::uint32_t green = 0x00FF00;
inline constexpr std::uint32_t white = 0xFFFFFF;

struct ImageCtl {
    float Left, Top, Width, Height;
    bool Visible;
    PictureId Picture;
    bool operator==(const ImageCtl&) const = default;
};

// A filled white rectangle (the shots).
struct ShapeCtl {
    float Left, Top, Width, Height;
    bool Visible;
    bool operator==(const ShapeCtl&) const = default;
};

enum class Align : std::uint8_t { left, right };

struct LabelCtl {
    float Left, Top, Width, Height;
    bool Visible;
    std::string Caption;  // UTF-8
    std::uint32_t ForeColor;
    LabelFont Font;
    Align Alignment;
    bool operator==(const LabelCtl&) const = default;
};

struct LineCtl {
    float X1, Y1, X2, Y2;
    bool Visible;
    std::uint32_t BorderColor;
    bool operator==(const LineCtl&) const = default;
};

struct MenuCtl {
    bool Enabled;
    bool operator==(const MenuCtl&) const = default;
};

inline constexpr LabelFont small_font{9.0f, false};
inline constexpr LabelFont banner_font{20.25f, true};

struct Form1 {
    // Images.
    ImageCtl Title{0, 360, 6300, 4800, true, PictureId::title};
    ImageCtl Advance{0, 360, 6300, 4800, true, PictureId::advance};
    std::array<ImageCtl, 2> Image1{{{480, 4995, 195, 120, true, PictureId::spare},
                                    {720, 4995, 195, 120, true, PictureId::spare}}};
    ImageCtl Img_ufo{6240, 360, 315, 180, false, PictureId::ufo};
    std::array<ImageCtl, 5> Teki3{{{120, 1440, 255, 240, false, PictureId::teki3},
                                   {1560, 1440, 255, 240, false, PictureId::teki3},
                                   {1200, 1440, 255, 240, false, PictureId::teki3},
                                   {840, 1440, 255, 240, false, PictureId::teki3},
                                   {480, 1440, 255, 240, false, PictureId::teki3}}};
    std::array<ImageCtl, 5> Teki2{{{120, 1080, 255, 240, false, PictureId::teki2},
                                   {480, 1080, 255, 240, false, PictureId::teki2},
                                   {840, 1080, 255, 240, false, PictureId::teki2},
                                   {1200, 1080, 255, 240, false, PictureId::teki2},
                                   {1560, 1080, 255, 240, false, PictureId::teki2}}};
    std::array<ImageCtl, 5> Teki1{{{120, 720, 255, 240, false, PictureId::teki1},
                                   {480, 720, 255, 240, false, PictureId::teki1},
                                   {840, 720, 255, 240, false, PictureId::teki1},
                                   {1200, 720, 255, 240, false, PictureId::teki1},
                                   {1560, 720, 255, 240, false, PictureId::teki1}}};
    std::array<ImageCtl, 5> Image15{{{555, 3960, 480, 315, true, PictureId::bunker},
                                     {1755, 3960, 480, 315, true, PictureId::bunker},
                                     {2955, 3960, 480, 315, true, PictureId::bunker},
                                     {4155, 3960, 480, 315, true, PictureId::bunker},
                                     {5355, 3960, 480, 315, true, PictureId::bunker}}};
    ImageCtl Ziki{120, 4440, 330, 210, true, PictureId::ziki};
    ImageCtl Bakuha2{960, 4800, 480, 315, false, PictureId::blast2};
    ImageCtl Bakuha1{960, 4800, 480, 315, false, PictureId::blast1};
    ImageCtl Bakuha0{960, 4800, 480, 315, false, PictureId::bunker};

    // Labels; Width and Height are those stored for the load-time caption.
    LabelCtl Label5{5040, 4995, 915, 180, true, "CREDIT\u3000\u223D", white, small_font, Align::left};
    LabelCtl Label4{240, 4995, 90, 180, true, "3", white, small_font, Align::left};
    LabelCtl Label{2040, 2160, 150, 405, true, "", red, banner_font, Align::left};  // the banner
    LabelCtl Lbl_score{6075, 120, 90, 180, true, "0", white, small_font, Align::right};
    LabelCtl Label3{4680, 120, 570, 180, true, "SCORE", white, small_font, Align::left};
    LabelCtl Label2{1110, 120, 90, 180, true, "1", white, small_font, Align::right};
    LabelCtl Label1{240, 120, 555, 180, true, "STAGE", white, small_font, Align::left};

    // Shapes and the ground line.
    std::array<ShapeCtl, 5> Shot2{{{120, 1800, 30, 100, false},
                                   {240, 1800, 30, 100, false},
                                   {360, 1800, 30, 100, false},
                                   {480, 1800, 30, 100, false},
                                   {600, 1800, 30, 100, false}}};
    ShapeCtl Shot1{480, 4560, 30, 105, false};
    LineCtl Line1{120, 4920, 6185, 4920, true, green};

    // Menu items that change or act.
    MenuCtl Gstart{true};
    MenuCtl End{true};

    // The ten timers, indexed by TimerId.
    Timers timers{{{false, 60},     // Tmr_bakuha2
                   {false, 60},     // Tmr_bakuha
                   {false, 1000},   // Tmr_dead
                   {false, 2000},   // Timer1
                   {true, 1},       // Ufo_mov
                   {false, 1500},   // Timer5
                   {false, 1000},   // Timer4
                   {false, 20},     // Timer3
                   {false, 801},    // Tmr_teki
                   {false, 20}}};   // Tmr_ziki

    // The 38 form variables, 16-bit, in their declared order.
    std::array<std::array<std::int16_t, 5>, 3> Teki_dead{};  // [0] Teki1, [1] Teki2, [2] Teki3
    std::array<std::int16_t, 5> Shot2_roll{};
    std::array<std::int16_t, 5> Bakuha_hit{};
    std::int16_t Bakuha_no = 0;
    std::int16_t Clear_wait = 0;
    std::int16_t Lives = 0;
    std::int16_t Ufo_roll = 0;
    std::int16_t Game_mode = 0;
    std::int16_t Stage_no = 0;
    std::int16_t Teki_dir = 0;
    std::int16_t Shot1_fly = 0;
    std::array<std::int16_t, 5> Shot2_fly{};

    bool operator==(const Form1&) const = default;
};

// The hit test: the shot's whole width strictly inside the target's, its top edge strictly
// between the target's top and bottom. Sums in single precision; visibility plays no part.
template <class S, class T>
bool hit(const S& s, const T& t) {
    const float s_right = s.Left + s.Width;
    const float t_right = t.Left + t.Width;
    const float t_bottom = t.Top + t.Height;
    return s.Left > t.Left && s_right < t_right && s.Top > t.Top && s.Top < t_bottom;
}

// One drawable object in stacking order, under the game's own name for it.
struct ObjectRef {
    enum class Kind : std::uint8_t { image, shape, label, line } kind;
    std::string_view name;  // "Teki1(0)", "Label", "Line1", ...
    const void* object;

    const ImageCtl& image() const { return *static_cast<const ImageCtl*>(object); }
    const ShapeCtl& shape() const { return *static_cast<const ShapeCtl*>(object); }
    const LabelCtl& label() const { return *static_cast<const LabelCtl*>(object); }
    const LineCtl& line() const { return *static_cast<const LineCtl*>(object); }
};

inline constexpr int object_count = 43;

// Every drawable object, topmost first: where two overlap, the earlier is drawn over the later.
std::array<ObjectRef, object_count> stacking_order(const Form1& f);

}  // namespace quorvax
