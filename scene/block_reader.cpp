#include "scene/block_reader.h"

#include <algorithm>
#include <cstring>

BlockReader::BlockReader(const std::string& path, size_t blockSize) : buffer_(std::max<size_t>(blockSize, 16)) {
    file_.open(path, std::ios::in | std::ios::binary);
    atEnd_ = !file_.is_open();
}

// A source already in memory needs no buffer larger than itself.
BlockReader::BlockReader(std::string_view bytes, size_t blockSize)
    : memory_(bytes), fromMemory_(true),
      buffer_(std::clamp<size_t>(bytes.size(), 16, std::max<size_t>(blockSize, 16))) {}

size_t BlockReader::fetch(char* out, size_t count) {
    if (fromMemory_) {
        size_t got = std::min(count, memory_.size());
        if (got > 0) std::memcpy(out, memory_.data(), got);
        memory_.remove_prefix(got);
        return got;
    }
    std::streamsize got = file_.sgetn(out, static_cast<std::streamsize>(count));
    return got > 0 ? static_cast<size_t>(got) : 0;
}

bool BlockReader::refill() {
    if (atEnd_) return false;
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2); // one line longer than a block
    size_t got = fetch(buffer_.data() + end_, buffer_.size() - end_);
    if (got == 0) {
        atEnd_ = true;
        return false;
    }
    end_ += got;
    return true;
}

bool BlockReader::nextLine(std::string_view& line) {
    for (;;) {
        const char* from = buffer_.data() + begin_ + scanned_;
        if (const void* found = std::memchr(from, '\n', end_ - begin_ - scanned_)) {
            const char* feed = static_cast<const char*>(found);
            line = std::string_view(buffer_.data() + begin_, static_cast<size_t>(feed - (buffer_.data() + begin_)));
            begin_ = static_cast<size_t>(feed - buffer_.data()) + 1;
            scanned_ = 0;
            return true;
        }
        scanned_ = end_ - begin_;
        if (!refill()) {
            if (begin_ == end_) return false;
            line = std::string_view(buffer_.data() + begin_, end_ - begin_);
            begin_ = end_;
            scanned_ = 0;
            return true;
        }
    }
}

int BlockReader::peek() {
    if (begin_ == end_ && !refill()) return -1;
    return static_cast<unsigned char>(buffer_[begin_]);
}

int BlockReader::get() {
    int byte = peek();
    if (byte >= 0) ++begin_;
    return byte;
}

size_t BlockReader::read(char* out, size_t count) {
    size_t buffered = std::min(count, end_ - begin_);
    if (buffered > 0) std::memcpy(out, buffer_.data() + begin_, buffered);
    begin_ += buffered;
    size_t done = buffered;
    // Large remainders go straight from the file into the caller's memory.
    while (done < count && !atEnd_) {
        size_t got = fetch(out + done, count - done);
        if (got == 0) {
            atEnd_ = true;
            break;
        }
        done += got;
    }
    return done;
}
