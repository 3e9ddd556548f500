// Reads a file, or bytes already in memory, through one reusable buffer in
// large blocks, so the readers never copy a whole file and never build a
// stream object per line. Both sources go through the same buffer, so the
// line and byte handling is one implementation whatever the source.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

class BlockReader {
public:
    static constexpr size_t kDefaultBlockSize = size_t{1} << 20;

    explicit BlockReader(const std::string& path, size_t blockSize = kDefaultBlockSize);
    // Reads `bytes`, which must outlive the reader.
    explicit BlockReader(std::string_view bytes, size_t blockSize = kDefaultBlockSize);

    bool isOpen() const { return fromMemory_ || file_.is_open(); }

    // Next line without its line feed; the last line may lack one.
    // False once the file is exhausted. The view lives until the next call.
    bool nextLine(std::string_view& line);

    // Next byte (0–255) without consuming it, or -1 at end of file.
    int peek();
    // Next byte (0–255), consumed, or -1 at end of file.
    int get();
    // Copies up to `count` bytes to `out`; returns how many there were.
    size_t read(char* out, size_t count);

private:
    bool refill(); // keeps unread bytes, appends more; false when nothing new came
    size_t fetch(char* out, size_t count); // from the source, bypassing the buffer

    std::filebuf file_;
    std::string_view memory_; // what is left of an in-memory source
    bool fromMemory_ = false;
    std::vector<char> buffer_;
    size_t begin_ = 0;   // first unread byte
    size_t end_ = 0;     // one past the last buffered byte
    size_t scanned_ = 0; // bytes after begin_ already known to hold no line feed
    bool atEnd_ = false;
};
