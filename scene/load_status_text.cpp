/*
 * Puts a load's outcome into words, with the system's own text for result.error when opening or
 * reading failed.
 */
#include "scene/load_status_text.h"

#include <cstring>

std::string describeLoadEnd(const LoadResult& result) {
    switch (result.status) {
    case LoadStatus::Complete:
        return {};
    case LoadStatus::CannotOpen:
        return std::strerror(result.error);
    case LoadStatus::ReadError:
        return std::string("read error: ") + std::strerror(result.error) + "; kept what came before it";
    case LoadStatus::OutOfMemory:
        return "out of memory; the load was abandoned";
    case LoadStatus::Cancelled:
        return "the load was abandoned on a quit request";
    }
    // Reached only when the status matches none of the cases above.
    return "unknown outcome";
}
