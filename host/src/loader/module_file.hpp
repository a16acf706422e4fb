// module_file.hpp - which file a module path names, and whether it is safe
// to load: loading runs the file's code as the user, so a module that
// another user could have written (or swapped in) is refused.
#pragma once

#include <string>

namespace penumbrascope::host {

// The path as a file: a bare name ("name.so") means the file in the current
// folder, never a search of the dynamic loader's library path.
std::string moduleFilePath(const std::string &path);

// False with a reason when `path` is not a regular file, or when a user
// other than us and root could change it: it, or any folder on its way, is
// owned by such a user or writable by others (a sticky folder, such as /tmp,
// only protects what is owned by us or root).
bool checkModuleFile(const std::string &path, std::string &error);

} // namespace penumbrascope::host
