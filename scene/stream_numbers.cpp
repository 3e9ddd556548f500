/*
 * Turns number text into float and int32 values with the results formatted stream extraction
 * gives. scanStreamFloat first marks off the characters a stream would consume and then converts
 * that span, so a failed conversion still reports where reading stopped. LongFloatText takes a
 * number one character at a time, and convert() passes either the kept text or a shortened
 * equivalent back through scanStreamFloat, so both routes round alike. parseWholeFloat and
 * parsePositiveCount add the rule that no character may be left over.
 */
#include "scene/stream_numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace {

// The stream hands the characters it accepted to strtof in the "C" locale and
// reports overflow as ±FLT_MAX with failbit. from_chars rounds the same way
// but signals every out-of-range result alike, so those rare cases go to
// strtof itself.
ScannedFloat convertOutOfRange(const char* begin, const char* end) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    thread_local std::string text;
    // strtof needs a terminated string, which the scanned span is not. The buffer is per thread,
    // so concurrent parsers do not share it.
    text.assign(begin, end);
    char* stop = nullptr;
    float value = strtof_l(text.c_str(), &stop, cLocale);
    // Forty nines and a bare "e" arrive here as out of range, yet strtof stops before the "e", so
    // the number fails with 0.
    if (stop != text.c_str() + text.size()) return {0.0f, false, end};
    if (std::isinf(value)) {
        float max = std::numeric_limits<float>::max();
        return {value > 0 ? max : -max, false, end};
    }
    return {value, true, end};
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

ScannedFloat scanStreamFloat(const char* p, const char* end) {
    const char* start = p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    bool sawDigit = false, sawPoint = false, sawExponent = false;
    while (p < end) {
        char c = *p;
        if (isDigit(c)) {
            sawDigit = true;
            ++p;
        } else if (c == '.' && !sawPoint && !sawExponent) {
            sawPoint = true;
            ++p;
        } else if ((c == 'e' || c == 'E') && !sawExponent && sawDigit) {
            sawExponent = true;
            ++p;
            if (p < end && (*p == '+' || *p == '-')) ++p;
        } else {
            break;
        }
    }
    // Everything in [start, p) was consumed, whether or not it converts.
    const char* digits = (start < p && *start == '+') ? start + 1 : start;
    float value = 0.0f;
    // Starts at digits because from_chars accepts no leading plus sign.
    auto [stop, error] = std::from_chars(digits, p, value, std::chars_format::general);
    // For "1e", p is past the "e" but from_chars stops after the "1", so the text fails instead of
    // giving 1.
    if (error == std::errc() && stop == p) return {value, true, p};
    if (error == std::errc::result_out_of_range) return convertOutOfRange(start, p);
    return {0.0f, false, p};
}

std::optional<int32_t> parseLeadingInt(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && isStreamSpace(*p)) ++p;
    SpanSource in{p, end};
    int32_t value = 0;
    if (!readDecimalInt32(in, value)) return std::nullopt;
    return value;
}

void LongFloatText::append(char c) {
    // The fields below are updated from the first character on, since the final length is not
    // known yet.
    if (++consumed_ <= kKeepText) text_.push_back(c);
    if (c == '-' || c == '+') {
        if (sawExponent_) exponentNegative_ = c == '-';
        else negative_ = c == '-';
    } else if (c == '.') {
        sawPoint_ = true;
    } else if (c == 'e' || c == 'E') {
        sawExponent_ = true;
    } else if (sawExponent_) {
        sawExponentDigit_ = true;
        if (exponent_ < 100'000'000) exponent_ = exponent_ * 10 + (c - '0'); // far past any float either way
    } else {
        sawDigit_ = true;
        // 0.00123 leaves digits "123" with leadingZeros_ 2, read by convert() as 0.123e-2; 12.5
        // leaves "125" with integerDigits_ 2, read as 0.125e2.
        const bool significant = c != '0' || !digits_.empty() || sticky_;
        if (!significant) {
            if (sawPoint_) ++leadingZeros_;
            return;
        }
        if (!sawPoint_) ++integerDigits_;
        if (digits_.size() < kKeepDigits) digits_.push_back(c);
        else if (c != '0') sticky_ = true;
    }
}

ScannedFloat LongFloatText::convert() const {
    if (consumed_ <= kKeepText) return scanStreamFloat(text_.data(), text_.data() + text_.size());
    // The shapes that fail convert the same whatever their length.
    if (!sawDigit_ || (sawExponent_ && !sawExponentDigit_)) return {0.0f, false, nullptr};
    std::string digest = negative_ ? "-" : "";
    if (digits_.empty()) {
        digest += "0";
    } else {
        // 0.<digits> × 10^e: beyond ±10^8 the value is infinite or zero
        // either way, so the sums cannot overflow in 64 bits.
        int64_t e = (integerDigits_ > 0 ? integerDigits_ : -leadingZeros_) +
                    (exponentNegative_ ? -exponent_ : exponent_);
        e = std::clamp<int64_t>(e, -100'000'000, 100'000'000);
        // The extra 1 stands for dropped nonzero digits, so a prefix exactly halfway between two
        // floats is not rounded as a tie.
        digest += "0." + digits_ + (sticky_ ? "1" : "") + "e" + std::to_string(e);
    }
    ScannedFloat result = scanStreamFloat(digest.data(), digest.data() + digest.size());
    // It points into digest, which is destroyed on return.
    result.next = nullptr;
    return result;
}

std::optional<float> parseWholeFloat(std::string_view text) {
    const char* end = text.data() + text.size();
    ScannedFloat scanned = scanStreamFloat(text.data(), end);
    if (text.empty() || !scanned.ok || scanned.next != end) return std::nullopt;
    return scanned.value;
}

std::optional<int32_t> parsePositiveCount(std::string_view text) {
    std::optional<int32_t> count = parseLeadingInt(text);
    // parseLeadingInt alone would take " 7", "+7" and "7x"; the digit search rejects them.
    if (!count || *count < 1 || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return count;
}
