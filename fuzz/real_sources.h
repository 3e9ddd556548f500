// The same bytes through the sources a path can name: a regular file and a
// pipe, so the fuzz targets hold every source to the in-memory result.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

// One scratch file per process, rewritten for each input.
inline std::string writeScratchFile(std::string_view bytes) {
    static const std::string path = "/tmp/softview-fuzz-" + std::to_string(getpid()) + ".bin";
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    return path;
}

// Calls `load` with a /dev/fd path whose bytes a thread writes into a pipe.
template <typename Load>
void loadThroughPipe(std::string_view bytes, Load load) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) __builtin_trap();
    std::thread writer([fd = ends[1], bytes] {
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
            if (put <= 0) break;
            at += size_t(put);
        }
        close(fd);
    });
    load("/dev/fd/" + std::to_string(ends[0]));
    close(ends[0]); // before the join: a reader that stops early must not leave the writer blocked
    writer.join();
}
