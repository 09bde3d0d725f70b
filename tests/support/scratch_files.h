// Real files for the tests that write and read them: a path of its own in GoogleTest's
// temporary folder, and a file's bytes read or written whole.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace quorvax::test {

// A fresh path ending in name: the process and a count make it unique, so cases that run side
// by side, or one case asking twice, never share a file.
inline std::string scratch_path(const std::string& name) {
    static int count = 0;
    return ::testing::TempDir() + "quorvax_" + std::to_string(::getpid()) + "_" +
           std::to_string(count++) + "_" + name;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace quorvax::test
