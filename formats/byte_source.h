// The bytes of a model file for readers that take them as records or as
// white-space separated words rather than as lines: pulled through the
// block reader (which asks the load's check at every refill) into a window
// of fixed size, so a record is read by copying its bytes once.
#pragma once

#include "scene/block_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

class ByteSource {
public:
    // The window holds at least what a reader looks at before it decides how to read.
    static constexpr size_t kSmallestWindow = 1024;

    // The window is left unset: only what the reader has written into it is
    // ever read, and a small file then touches a page or two of it rather
    // than having all of it cleared first.
    explicit ByteSource(BlockReader& reader, size_t windowBytes = size_t{1} << 16)
        : reader_(reader), windowSize_(std::max(windowBytes, kSmallestWindow)), window_(std::make_unique_for_overwrite<char[]>(windowSize_)) {}

    // Up to `count` bytes from the current place, without taking them;
    // fewer only at the end of the data. `count` at most the window.
    std::string_view look(size_t count) {
        if (end_ - begin_ < count) refill();
        return std::string_view(window_.get() + begin_, std::min(count, end_ - begin_));
    }

    // Copies the next `count` bytes to `out`; false, with nothing taken
    // that was not there, when the data ends first.
    bool take(void* out, size_t count) {
        if (count == 0) return true; // `out` may then be an empty array's null
        if (end_ - begin_ < count) {
            if (count > windowSize_) return takeLong(static_cast<char*>(out), count);
            refill();
            if (end_ - begin_ < count) {
                begin_ = end_;
                return false;
            }
        }
        std::memcpy(out, window_.get() + begin_, count);
        begin_ += count;
        return true;
    }

    size_t windowSize() const { return windowSize_; }

    // Takes `count` bytes that look() has shown.
    void skip(size_t count) { begin_ += std::min(count, end_ - begin_); }

    // The next byte, or -1 at the end of the data.
    int peek() {
        if (begin_ == end_ && !refill()) return -1;
        return static_cast<unsigned char>(window_[begin_]);
    }
    void skipByte() { ++begin_; }

    // The next word (bytes up to white space) after white space, cut to
    // `longest` bytes, the rest of it read past; empty at the end of the data.
    std::string_view word(size_t longest = 256) {
        int c;
        while ((c = peek()) >= 0 && isSpace(char(c))) skipByte();
        word_.clear();
        while ((c = peek()) >= 0 && !isSpace(char(c))) {
            if (word_.size() < longest) word_.push_back(char(c));
            skipByte();
        }
        return word_;
    }

    // The rest of the current line, without its line feed (and carriage
    // return), cut to `longest` bytes; false at the end of the data.
    bool line(std::string& out, size_t longest) {
        out.clear();
        int c = peek();
        if (c < 0) return false;
        while ((c = peek()) >= 0) {
            skipByte();
            if (c == '\n') break;
            if (out.size() < longest) out.push_back(char(c));
        }
        if (!out.empty() && out.back() == '\r') out.pop_back();
        return true;
    }

    static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f'; }

private:
    // Keeps what is unread, appends what the reader has; false when nothing came.
    bool refill() {
        if (begin_ > 0) {
            std::memmove(window_.get(), window_.get() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        const size_t got = reader_.read(window_.get() + end_, windowSize_ - end_);
        end_ += got;
        return got > 0;
    }

    bool takeLong(char* out, size_t count) {
        const size_t held = end_ - begin_;
        std::memcpy(out, window_.get() + begin_, held);
        begin_ = end_;
        return reader_.read(out + held, count - held) == count - held;
    }

    BlockReader& reader_;
    size_t windowSize_;
    std::unique_ptr<char[]> window_;
    size_t begin_ = 0, end_ = 0;
    std::string word_;
};
