// Where the readers' module is, and loading it in the reading child.
//
// It is looked for relative to the running program's real folder D (read
// from /proc/self/exe, so a symbolic link to a program changes nothing), in
// two places and nowhere else, the first that exists deciding:
//   D/SOFTVIEW_READERS_FROM_BIN  an installation, where it is "../lib/softview"
//                                from bin/ (and the tests in a build tree's
//                                tests/ folder, one down from where it keeps
//                                the module)
//   D/SOFTVIEW_READERS_IN_BUILD  a build tree, whose programs are at its top
// Neither the current directory nor the library path is searched. A module
// is loaded only when it and its folder belong to root or to the program's
// owner: a copy of a program run from /tmp/x/ looks in /tmp/lib/, which
// anyone may create.

#include "library_readers/reader_module.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace {

namespace fs = std::filesystem;

struct Loaded {
    const FlatReaders* readers = nullptr;
    std::string failure;
};

bool ownedByRootOr(const struct stat& info, uid_t owner) { return info.st_uid == 0 || info.st_uid == owner; }

// The module's path, or why there is none.
bool locate(fs::path& module, std::string& failure) {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    struct stat programInfo {};
    if (error || ::stat("/proc/self/exe", &programInfo) != 0) {
        failure = std::string(kReaderModuleFailure) + "cannot be looked for: /proc/self/exe: " +
                  (error ? error.message() : std::strerror(errno));
        return false;
    }
    const fs::path folder = program.parent_path();
    const fs::path places[] = {(folder / SOFTVIEW_READERS_FROM_BIN / SOFTVIEW_READERS_MODULE).lexically_normal(),
                               (folder / SOFTVIEW_READERS_IN_BUILD / SOFTVIEW_READERS_MODULE).lexically_normal()};
    for (const fs::path& place : places) {
        struct stat info {}, folderInfo {};
        if (::stat(place.c_str(), &info) != 0) continue;
        if (::stat(place.parent_path().c_str(), &folderInfo) != 0 || !ownedByRootOr(info, programInfo.st_uid) ||
            !ownedByRootOr(folderInfo, programInfo.st_uid)) {
            failure = std::string(kReaderModuleFailure) + place.string() +
                      " is refused: it or its folder belongs to neither root nor the program's owner";
            return false;
        }
        module = place;
        return true;
    }
    failure = std::string(kReaderModuleFailure) + "is missing: neither " + places[0].string() + " nor " +
              places[1].string() + " exists";
    return false;
}

Loaded load() {
    Loaded loaded;
    fs::path module;
    if (!locate(module, loaded.failure)) return loaded;
    // Never closed, as a child that ends saves nothing by it. Bound lazily:
    // most of the libraries' functions are never called.
    void* library = dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        loaded.failure = std::string(kReaderModuleFailure) + "cannot be loaded: " + (why ? why : module.string());
        return loaded;
    }
    const auto entry = reinterpret_cast<decltype(&softview_flat_readers)>(dlsym(library, kFlatReadersEntry));
    const FlatReaders* readers = entry ? entry() : nullptr;
    if (!readers || !readers->gltf || !readers->assimp)
        loaded.failure = std::string(kReaderModuleFailure) + module.string() + " is not softview's: it has no readers";
    else if (readers->version != kFlatReadersVersion)
        loaded.failure = std::string(kReaderModuleFailure) + module.string() + " is of another build (version " +
                         std::to_string(readers->version) + ", not " + std::to_string(kFlatReadersVersion) + ")";
    else
        loaded.readers = readers;
    return loaded;
}

} // namespace

const FlatReaders* flatReadersOnDemand(std::string& failure) {
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = load(); });
    if (!loaded.readers) failure = loaded.failure;
    return loaded.readers;
}
