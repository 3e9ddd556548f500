/*
 * Makes one temporary directory at the first request and hands back the same path until it is
 * removed. Ordinary removal deletes the whole tree, while on SIGINT or SIGTERM a handler unlinks
 * just the registered files and then the directory. A file is therefore registered before it is
 * written.
 */
#include "bench/bench.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace {

std::string scratch;

// Kept as fixed C strings so the signal handler only calls unlink and rmdir.
constexpr int kMaxInterruptFiles = 16;
char interruptFiles[kMaxInterruptFiles][4096];
volatile std::sig_atomic_t interruptFileCount = 0;
char interruptDir[4096];

void removeOnSignal(int signal) {
    for (int k = 0; k < interruptFileCount; ++k) unlink(interruptFiles[k]);
    rmdir(interruptDir);
    // With the default action restored, the raised signal ends the process, so its parent sees
    // death by that signal.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

std::string scratchDir() {
    if (!scratch.empty()) return scratch;
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) base = "/tmp";
    std::string pattern = (base / "softview-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("softview-bench: cannot make a scratch directory");
        std::exit(1);
    }
    scratch = pattern;
    std::snprintf(interruptDir, sizeof interruptDir, "%s", scratch.c_str());
    std::signal(SIGINT, removeOnSignal);
    std::signal(SIGTERM, removeOnSignal);
    return scratch;
}

void deleteOnInterrupt(const std::string& path) {
    // The longest path kept is 4095 bytes, leaving one for the terminator.
    if (interruptFileCount >= kMaxInterruptFiles || path.size() >= sizeof interruptFiles[0]) return;
    std::memcpy(interruptFiles[interruptFileCount], path.c_str(), path.size() + 1);
    // Raised after the copy, so the handler never meets a half-copied path.
    interruptFileCount = interruptFileCount + 1;
}

void removeScratchDir() {
    if (scratch.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(scratch, error);
    // Lets a later scratchDir() make a fresh directory.
    scratch.clear();
}
