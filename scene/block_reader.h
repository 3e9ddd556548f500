// Reads a file, a pipe, a device or bytes already in memory once, front to
// back, through one buffer of fixed size, so the readers never copy a whole
// source, never build a stream object per line, and never hold more of a
// line than the buffer. Every source goes through the same buffer, so the
// line and byte handling is one implementation whatever the source.
//
// An error from the system ends the data where it happened, exactly as if
// the source had ended there; status() tells the two apart afterwards.
#pragma once

#include "scene/scene.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <memory>
#include <string_view>

class BlockReader {
public:
    // Bytes after the lines given that may be read (never used), so a
    // parser can look at sixteen bytes at a time.
    static constexpr size_t kLinePadding = 16;

    // Opens `path` without blocking: a FIFO with no writer yet is waited for
    // in short slices in which `check` is asked, like any source that has
    // nothing to read yet. `check` may be empty; it must outlive the reader.
    BlockReader(const std::string& path, size_t blockSize, const LoadCheck& check);
    // Reads `bytes`, which must outlive the reader.
    BlockReader(std::string_view bytes, size_t blockSize, const LoadCheck& check);
    // Reads `length` bytes of the regular file open as `fd` from `offset`
    // (fewer where the file ends first), with pread, so that readers of
    // several ranges can share one descriptor. `fd` must outlive the
    // reader, which does not close it.
    BlockReader(int fd, uint64_t offset, uint64_t length, size_t blockSize, const LoadCheck& check);
    ~BlockReader();
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    bool isOpen() const { return fd_ >= 0 || fromMemory_; }
    // How the data ended so far: Complete while nothing went wrong.
    LoadResult status() const { return status_; }
    uint64_t bytesRead() const { return bytesRead_; }
    // A regular file opened by path: its descriptor and its size when it was opened.
    bool isRegularFile() const { return regularFile_; }
    int fd() const { return fd_; }
    uint64_t fileBytes() const { return fileBytes_; }

    enum class Lines { Some, TooLong, End };
    // Some: [begin, end) holds one or more whole lines, each ending in a
    // line feed (a last line that has none in the source gets one), and
    // kLinePadding more bytes after `end` may be read. Say how far they were
    // used with consumeLinesTo before asking again.
    // TooLong: the next line does not fit in the buffer. Nothing is
    // consumed; read it with peek() and get(), and finish with skipLine().
    // End: no more data.
    Lines nextLines(const char*& begin, const char*& end);
    // Everything before `upTo`, a line's start within the last lines given, is used.
    void consumeLinesTo(const char* upTo);
    // Discards everything up to and including the next line feed.
    void skipLine();

    // Next byte (0–255) without consuming it, or -1 at the end of the data.
    int peek() { return begin_ < end_ ? static_cast<unsigned char>(buffer_[begin_]) : peekSlow(); }
    // Next byte (0–255), consumed, or -1 at the end of the data.
    int get() {
        int byte = peek();
        if (byte >= 0) ++begin_;
        return byte;
    }
    // Copies up to `count` bytes to `out`; returns how many there were.
    size_t read(char* out, size_t count);

private:
    int peekSlow();
    bool refill(); // keeps unread bytes, appends more; false when nothing new came
    size_t fetch(char* out, size_t count); // from the source, bypassing the buffer
    bool waitUntilReadable();              // false when the check asked to stop
    bool askCheck();                       // true when the check asks to stop
    void endWith(LoadStatus status, int error = 0);

    const LoadCheck& check_;
    int fd_ = -1;
    bool ownsFd_ = true;
    bool waitBeforeRead_ = false; // pipes, FIFOs, terminals: poll first, so a stop request is heard
    bool regularFile_ = false;
    uint64_t fileBytes_ = 0;
    bool inRange_ = false;        // reads [position_, position_ + rangeLeft_) with pread
    uint64_t position_ = 0;
    uint64_t rangeLeft_ = 0;
    std::string_view memory_;     // what is left of an in-memory source
    bool fromMemory_ = false;
    size_t capacity_;         // bytes the buffer holds, not counting a line feed after the last
    // Left uninitialised: a small file touches only the pages it fills,
    // and every byte a caller may see is written first (see refill).
    std::unique_ptr<char[]> buffer_;
    size_t begin_ = 0;   // first unread byte
    size_t end_ = 0;     // one past the last buffered byte
    size_t scanned_ = 0; // bytes after begin_ already known to hold no line feed
    bool atEnd_ = false;
    uint64_t bytesRead_ = 0;
    LoadResult status_;
};
