#pragma once
// Project discovery: the scan command and the two helpers that describe a project.

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "host.hpp"

namespace sweepwell {

// The "name" string of folder/package.json, else the folder's own name, else "Unknown".
std::string get_project_name(const std::string& folder);

// The newest modification time (ms since the epoch) of the regular files up to three
// levels below `folder`, outside node_modules and .git, and that file's path relative to
// `folder`; {0, ""} when there is none. Gives up (with what it has) once `stop` reads true.
std::pair<std::uint64_t, std::string> get_last_modified(const std::string& folder,
                                                        const std::atomic<bool>* stop = nullptr);

// Walks `root` and returns the node_modules folders to report, in walk order, calling
// `found` for each as soon as it is met. Does not descend into a recorded folder: nothing
// below one can be reported. Ends early once `stop` reads true.
template <class F>
std::vector<std::string> find_node_modules(const std::string& root, F&& found,
                                           const std::atomic<bool>* stop = nullptr);

// The whole command: events to `host`; fails only with path_does_not_exist. Stops within
// a few milliseconds of cancel_running_scans(): no "project-found" or
// "project-size-updated" after that, "scan-complete" still last.
Result<void> scan_directory(Host& host, const std::string& root);

}  // namespace sweepwell

#include "scan_impl.hpp"
