/*
 * Serializes a game snapshot as one JSON object with a fixed key order. JsonWriter appends
 * straight into the caller's string and tracks only whether the next key needs a ", " separator.
 * It does not track depth, so each helper pairs every open with a close. dump_json writes the time
 * and the end flag, then the vars, timers and objects sections, each helper opening and closing
 * its own object.
 */
#include "script/state_dump.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <span>

namespace quorvax::script {

namespace {

// Every dump spaces alike: ", " between members, ": " after keys.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    // open sets first_ so the object's first key gets no separator. close clears it, because the
    // enclosing object already holds at least the key of the object just closed. For example,
    // after "vars": {...} the next key comes out as , "timers".
    void open() { out_ += '{'; first_ = true; }
    void close() { out_ += '}'; first_ = false; }
    // Every value goes through key, which is the only place separators are written.
    void key(std::string_view name) {
        if (!first_) out_ += ", ";
        first_ = false;
        append_json_string(out_, name);
        out_ += ": ";
    }
    // A key whose value is an object; the caller closes it.
    void open(std::string_view name) { key(name); open(); }

    void member(std::string_view name, bool value) { key(name); out_ += value ? "true" : "false"; }
    void member(std::string_view name, float value) { key(name); append_json_number(out_, value); }
    // Integer fields are cast to std::int64_t at the call sites, because a plain int would convert
    // equally well to bool, float or int64_t and the call would be ambiguous.
    void member(std::string_view name, std::int64_t value) { key(name); out_ += std::to_string(value); }
    void member(std::string_view name, std::string_view text) { key(name); append_json_string(out_, text); }
    void member(std::string_view name, std::span<const std::int16_t> values) {
        key(name);
        out_ += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) out_ += ", ";
            out_ += std::to_string(values[i]);
        }
        out_ += ']';
    }

private:
    std::string& out_;
    bool first_ = true;
};

void write_vars(JsonWriter& json, const Form1& f) {
    // Flattens the 3-by-5 grid row by row into one array: row 1, column 2 lands at index 7.
    std::array<std::int16_t, 15> teki_dead{};
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 5; ++c) teki_dead[row * 5 + c] = f.Teki_dead[row][c];
    json.open("vars");
    json.member("Teki_dead", teki_dead);
    json.member("Shot2_roll", f.Shot2_roll);
    json.member("Bakuha_hit", f.Bakuha_hit);
    json.member("Bakuha_no", std::int64_t{f.Bakuha_no});
    json.member("Clear_wait", std::int64_t{f.Clear_wait});
    json.member("Lives", std::int64_t{f.Lives});
    json.member("Ufo_roll", std::int64_t{f.Ufo_roll});
    json.member("Game_mode", std::int64_t{f.Game_mode});
    json.member("Stage_no", std::int64_t{f.Stage_no});
    json.member("Teki_dir", std::int64_t{f.Teki_dir});
    json.member("Shot1_fly", std::int64_t{f.Shot1_fly});
    json.member("Shot2_fly", f.Shot2_fly);
    json.close();
}

void write_timers(JsonWriter& json, const Form1& f) {
    json.open("timers");
    // Timers are keyed by timer_name in index order; each object has only Enabled and Interval.
    for (int i = 0; i < timer_count; ++i) {
        json.open(timer_name(TimerId(i)));
        json.member("Enabled", f.timers[i].Enabled);
        json.member("Interval", std::int64_t{f.timers[i].Interval});
        json.close();
    }
    json.close();
}

void write_box(JsonWriter& json, float left, float top, float width, float height, bool visible) {
    json.member("Left", left);
    json.member("Top", top);
    json.member("Width", width);
    json.member("Height", height);
    json.member("Visible", visible);
}

void write_objects(JsonWriter& json, const Form1& f) {
    using Kind = ObjectRef::Kind;
    json.open("objects");
    // Objects come in stacking_order and are keyed by their name; lines carry endpoints instead of
    // a box.
    for (const ObjectRef& o : stacking_order(f)) {
        json.open(o.name);
        switch (o.kind) {
            case Kind::image: {
                const ImageCtl& i = o.image();
                write_box(json, i.Left, i.Top, i.Width, i.Height, i.Visible);
                json.member("Picture", std::string_view{picture_name(i.Picture)});
                break;
            }
            case Kind::shape: {
                const ShapeCtl& s = o.shape();
                write_box(json, s.Left, s.Top, s.Width, s.Height, s.Visible);
                break;
            }
            case Kind::label: {
                const LabelCtl& l = o.label();
                write_box(json, l.Left, l.Top, l.Width, l.Height, l.Visible);
                json.member("Caption", std::string_view{l.Caption});
                json.member("ForeColor", std::int64_t{l.ForeColor});
                break;
            }
            case Kind::line: {
                const LineCtl& l = o.line();
                json.member("X1", l.X1);
                json.member("Y1", l.Y1);
                json.member("X2", l.X2);
                json.member("Y2", l.Y2);
                json.member("Visible", l.Visible);
                break;
            }
        }
        json.close();
    }
    // The two menu items follow the objects, inside the same "objects" section, and carry only
    // Enabled.
    json.open("Gstart");
    json.member("Enabled", f.Gstart.Enabled);
    json.close();
    json.open("End");
    json.member("Enabled", f.End.Enabled);
    json.close();
    json.close();
}

}  // namespace

void append_json_number(std::string& out, float value) {
    // Infinity and NaN have no JSON form, so they become null.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buf[32];
    // to_chars without a format gives the shortest text that reads back as the same float.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, ec == std::errc{} ? end : buf);
}

void append_json_string(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += hex[byte >> 4];
                    out += hex[byte & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

std::string dump_json(const Snapshot& state) {
    std::string out;
    // Reserved up front so the string does not regrow while the dump is built.
    out.reserve(8192);
    JsonWriter json(out);
    json.open();
    json.member("t", std::int64_t{state.now});
    json.member("ended", state.ended);
    write_vars(json, state.form);
    write_timers(json, state.form);
    write_objects(json, state.form);
    json.close();
    return out;
}

std::string dump_json(const Game& game) { return dump_json(game.snapshot()); }

}  // namespace quorvax::script
