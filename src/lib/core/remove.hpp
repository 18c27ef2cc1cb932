#pragma once
// Removal of node_modules folders, relative to open folders and never through a link,
// never into another mount.

#include <functional>
#include <string>
#include <vector>

#include "records.hpp"

namespace sweepwell {

// Removes the paths, several folders at once, and returns, in input order and unchanged,
// the texts of the paths that could not be removed. A path that does not exist counts as
// removed. A path whose last component is not exactly "node_modules" is refused.
//
// A path that a scan of this process reported is removed only when it still names the
// folder that scan saw (same device and inode); otherwise nothing of it is touched. An
// entry that is a mount point or on another device is neither entered nor removed; its
// folder is then reported as failed and the rest of it is removed.
//
// `progress`, when given, is called once per input path as its removal ends, in the order
// they end, from any thread, before this returns.
std::vector<std::string> delete_node_modules(const std::vector<std::string>& paths,
                                             const std::function<void(const DeleteProgress&)>& progress = {});

}  // namespace sweepwell
