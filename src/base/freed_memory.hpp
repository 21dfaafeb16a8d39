#pragma once

namespace morvek::base {

// Has the allocator give a large block back to the system when it is freed, instead of keeping
// it for later: memory that a flood of large requests made the process take goes with them.
// Where the allocator does so of itself, nothing changes.
void give_back_freed_memory();

}  // namespace morvek::base
