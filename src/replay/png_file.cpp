/*
 * Writes a Frame as an 8-bit RGB PNG through libpng and deletes the file again if any step fails.
 * write_png opens the file, then flushes and closes it. encode does all the libpng work behind one
 * setjmp. Any libpng error comes back to that setjmp through on_png_error's longjmp, carrying its
 * message in the string passed in as the error pointer.
 */
#include "replay/png_file.h"

#include <png.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorvax {

namespace {

// libpng reports a fault by calling this; the message is kept and the write unwinds.
void on_png_error(png_structp png, png_const_charp message) {
    // This is the string encode passed to png_create_write_struct.
    auto* what = static_cast<std::string*>(png_get_error_ptr(png));
    *what = message;
    // Does not return: control resumes at the setjmp in encode with a nonzero value.
    png_longjmp(png, 1);
}

// Warnings are dropped; only errors stop the write.
void on_png_warning(png_structp, png_const_charp) {}

// Everything that touches setjmp lives here, with no object that has a destructor.
bool encode(std::FILE* file, const Frame& frame, std::string* what) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, what, on_png_error,
                                              on_png_warning);
    if (png == nullptr) {
        *what = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    static thread_local std::array<png_byte, Frame::width * 3> row;
    // Reached a second time, with a nonzero result, after on_png_error jumps back; a null info has
    // no message, so both cases fall back to "out of memory".
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        if (what->empty()) *what = "out of memory";
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, Frame::width, Frame::height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < Frame::height; ++y) {
        for (int x = 0; x < Frame::width; ++x) {
            // Bits 16–23 give red, 8–15 green and 0–7 blue; the top byte is dropped. For example,
            // 0xFF3366CC gives the bytes 0x33, 0x66, 0xCC.
            const std::uint32_t p = frame.pixels[y * Frame::width + x];
            row[x * 3] = static_cast<png_byte>(p >> 16);
            row[x * 3 + 1] = static_cast<png_byte>(p >> 8);
            row[x * 3 + 2] = static_cast<png_byte>(p);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::string write_png(const std::string& path, const Frame& frame, bool overwrite) {
    // "x": fails when the file exists, so nothing already there is lost.
    std::FILE* file = std::fopen(path.c_str(), overwrite ? "wb" : "wbx");
    if (file == nullptr) {
        if (errno == EEXIST) return "\"" + path + "\" already exists (--force replaces it)";
        return "cannot create \"" + path + "\": " + std::strerror(errno);
    }
    std::string what;
    const bool encoded = encode(file, frame, &what);
    // Flushing before closing makes a failed buffered write show up here; errno is saved because
    // fclose may change it.
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const int saved = errno;
    const bool closed = std::fclose(file) == 0;
    if (!encoded || !flushed || !closed) {
        std::remove(path.c_str());  // a half-written picture is worse than none
        return "cannot write \"" + path + "\": " +
               (!what.empty() ? what : std::string(std::strerror(saved)));
    }
    return {};
}

}  // namespace quorvax
