// Small helpers for tests that need files on disk.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

// A file in a per-test temporary directory, removed with it.
class TempFiles {
public:
    // Needs a running test, as current_test_info() is null outside one. The process id keeps test
    // processes running side by side apart.
    TempFiles() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        // Parameterized tests have '/' in their names, which would nest directories and leave the
        // outer ones behind on removal.
        for (char& c : name)
            if (c == '/') c = '_';
        dir_ = std::filesystem::temp_directory_path() / ("softview_" + name + "_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    ~TempFiles() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string write(const std::string& name, std::string_view bytes) const {
        std::string path = (dir_ / name).string();
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the path is returned. Folders within name must already exist.
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};

inline std::string assetPath(const std::string& name) { return std::string(SOFTVIEW_SOURCE_DIR) + "/assets/" + name; }

// A file that cannot be opened reads as an empty string.
inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
