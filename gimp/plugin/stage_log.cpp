// stage_log.cpp - the stage marks, appended to the named file one line at a
// time; a file that cannot be opened loses its marks and nothing else.
#include "stage_log.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace penumbrascope::gimp {

void markStage(const char *name) {
    static const char *const path = std::getenv("PENUMBRASCOPE_GIMP_STAGE_LOG");
    if (!path || !*path)
        return;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const double seconds = std::chrono::duration<double>(now).count();
    if (std::FILE *file = std::fopen(path, "a")) {
        std::fprintf(file, "%s %.6f %ld\n", name, seconds, static_cast<long>(::getpid()));
        std::fclose(file);
    }
}

} // namespace penumbrascope::gimp
