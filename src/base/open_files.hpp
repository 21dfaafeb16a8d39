#pragma once

namespace morvek::base {

// Raises the soft limit on open files to the hard limit, so that a desktop
// session's low default does not cap the connections served; a no-op on Windows.
void raise_open_file_limit();

}  // namespace morvek::base
