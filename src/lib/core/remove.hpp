#pragma once
// Removal of node_modules folders, relative to open folders and never through a link.

#include <string>
#include <vector>

namespace sweepwell {

// Removes each path in order and returns, in input order and unchanged, the texts of the
// paths that could not be removed. A path that does not exist counts as removed. A path
// whose last component is not exactly "node_modules" is refused: nothing is removed and
// it is reported as failed.
std::vector<std::string> delete_node_modules(const std::vector<std::string>& paths);

// Removes `path` and everything below it without following links: a link is removed
// itself, a regular file is not removed (the call fails). True when nothing is left.
bool remove_tree(const std::string& path);

}  // namespace sweepwell
