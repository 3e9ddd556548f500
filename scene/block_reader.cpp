#include "scene/block_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr int kWaitSliceMs = 100; // how long a stop request may go unheard while a source is silent
constexpr size_t kMinBlockSize = 16;
// Large reads straight into the caller's memory go in slices this big, so
// the check is still asked now and then during a big texture.
constexpr size_t kDirectReadSlice = size_t{8} << 20;

} // namespace

BlockReader::BlockReader(const std::string& path, size_t blockSize, const LoadCheck& check)
    : check_(check), capacity_(std::max(blockSize, kMinBlockSize)), buffer_(std::make_unique_for_overwrite<char[]>(capacity_ + 1 + kLinePadding)) {
    // O_NONBLOCK so that opening a FIFO never waits for a writer; the wait
    // happens in waitUntilReadable, where it can be abandoned.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        endWith(LoadStatus::CannotOpen, errno);
        return;
    }
    struct stat info {};
    regularFile_ = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
    waitBeforeRead_ = !regularFile_;
    if (regularFile_) fileBytes_ = uint64_t(info.st_size);
}

// A range needs no buffer larger than itself and one byte more: with that
// byte, a last line without a line feed is never taken for one too long to
// hold, as it would not be in a buffer of the full size.
BlockReader::BlockReader(int fd, uint64_t offset, uint64_t length, size_t blockSize, const LoadCheck& check)
    : check_(check), fd_(fd), ownsFd_(false), inRange_(true), position_(offset), rangeLeft_(length),
      capacity_(size_t(std::clamp<uint64_t>(length + 1, kMinBlockSize, std::max(blockSize, kMinBlockSize)))),
      buffer_(std::make_unique_for_overwrite<char[]>(capacity_ + 1 + kLinePadding)) {}

// A source already in memory needs no buffer larger than itself.
BlockReader::BlockReader(std::string_view bytes, size_t blockSize, const LoadCheck& check)
    : check_(check), memory_(bytes), fromMemory_(true),
      capacity_(std::clamp(bytes.size(), kMinBlockSize, std::max(blockSize, kMinBlockSize))), buffer_(std::make_unique_for_overwrite<char[]>(capacity_ + 1 + kLinePadding)) {}

BlockReader::~BlockReader() {
    if (fd_ >= 0 && ownsFd_) ::close(fd_);
}

void BlockReader::endWith(LoadStatus status, int error) {
    atEnd_ = true;
    if (status_.status == LoadStatus::Complete) status_ = LoadResult{status, error};
}

bool BlockReader::askCheck() {
    if (check_ && check_(bytesRead_)) {
        endWith(LoadStatus::Cancelled);
        return true;
    }
    return false;
}

bool BlockReader::waitUntilReadable() {
    for (;;) {
        pollfd watch{fd_, POLLIN, 0};
        int ready = ::poll(&watch, 1, kWaitSliceMs);
        if (ready > 0) return true; // data, hang-up or error: read() tells which
        if (ready < 0 && errno != EINTR) return true;
        if (askCheck()) return false;
    }
}

size_t BlockReader::fetch(char* out, size_t count) {
    if (atEnd_ || askCheck()) return 0;
    if (fromMemory_) {
        size_t got = std::min(count, memory_.size());
        if (got > 0) std::memcpy(out, memory_.data(), got);
        memory_.remove_prefix(got);
        bytesRead_ += got;
        if (got == 0) atEnd_ = true;
        return got;
    }
    if (inRange_) count = size_t(std::min<uint64_t>(count, rangeLeft_));
    for (;;) {
        if (waitBeforeRead_ && !waitUntilReadable()) return 0;
        if (count == 0) { // the range's end
            atEnd_ = true;
            return 0;
        }
        ssize_t got = inRange_ ? ::pread(fd_, out, count, off_t(position_)) : ::read(fd_, out, count);
        if (got > 0 && inRange_) {
            position_ += uint64_t(got);
            rangeLeft_ -= uint64_t(got);
        }
        if (got > 0) {
            bytesRead_ += size_t(got);
            return size_t(got);
        }
        if (got == 0) {
            atEnd_ = true;
            return 0;
        }
        if (errno == EINTR || errno == EAGAIN) { // a signal, or poll's readiness was spurious
            if (askCheck()) return 0;
            continue;
        }
        endWith(LoadStatus::ReadError, errno);
        return 0;
    }
}

bool BlockReader::refill() {
    if (atEnd_) return false;
    if (begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == capacity_) return false; // full: the caller holds one line longer than the buffer
    size_t got = fetch(buffer_.get() + end_, capacity_ - end_);
    end_ += got;
    // The line feed a last line may get and the padding after it are read
    // by the parsers: they hold zeros, never whatever the memory held.
    std::memset(buffer_.get() + end_, 0, 1 + kLinePadding);
    return got > 0;
}

BlockReader::Lines BlockReader::nextLines(const char*& begin, const char*& end) {
    for (;;) {
        const char* from = buffer_.get() + begin_ + scanned_;
        if (const void* found = memrchr(from, '\n', end_ - begin_ - scanned_)) {
            begin = buffer_.get() + begin_;
            end = static_cast<const char*>(found) + 1;
            scanned_ = 0;
            return Lines::Some;
        }
        scanned_ = end_ - begin_;
        if (!refill()) {
            scanned_ = 0;
            if (begin_ == 0 && end_ == capacity_ && !atEnd_) return Lines::TooLong;
            if (begin_ == end_) return Lines::End;
            buffer_[end_] = '\n'; // the last line ends in a line feed too, for parsers that stop at one
            begin = buffer_.get() + begin_;
            end = buffer_.get() + end_ + 1;
            return Lines::Some;
        }
    }
}

void BlockReader::consumeLinesTo(const char* upTo) {
    begin_ = std::min(static_cast<size_t>(upTo - buffer_.get()), end_);
    scanned_ = 0;
}

void BlockReader::skipLine() {
    scanned_ = 0;
    for (;;) {
        if (const void* found = std::memchr(buffer_.get() + begin_, '\n', end_ - begin_)) {
            begin_ = static_cast<size_t>(static_cast<const char*>(found) - buffer_.get()) + 1;
            return;
        }
        begin_ = end_ = 0; // nothing buffered is kept, so a line of any length costs no memory
        if (!refill()) return;
    }
}

int BlockReader::peekSlow() {
    scanned_ = 0;
    if (begin_ == end_ && !refill()) return -1;
    return static_cast<unsigned char>(buffer_[begin_]);
}

size_t BlockReader::read(char* out, size_t count) {
    size_t buffered = std::min(count, end_ - begin_);
    if (buffered > 0) std::memcpy(out, buffer_.get() + begin_, buffered);
    begin_ += buffered;
    scanned_ = 0;
    size_t done = buffered;
    // Large remainders go straight from the source into the caller's memory.
    while (done < count && !atEnd_) done += fetch(out + done, std::min(count - done, kDirectReadSlice));
    return done;
}
