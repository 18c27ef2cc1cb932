/*
 * Finds node_modules folders with a walk whose visitor returns whether to enter each entry. A
 * node_modules directory is recorded and never entered, .git and non-directories are skipped, and
 * everything else is entered at any depth.
 */
#pragma once
#include <vector>

#include "path_text.hpp"
#include "walk.hpp"

namespace sweepwell {

template <class F>
std::vector<std::string> find_node_modules(const std::string& root, F&& found, const std::atomic<bool>* stop) {
    struct Visitor {
        std::vector<std::string>& list;
        F& found;
        bool visit(const WalkEntry& e) {
            if (e.depth == 0) {
                // The root is tested by its own last component.
                const std::string_view base = last_component(e.name);
                if (base == ".git") return false;
                if (base == "node_modules" && e.kind == EntryKind::directory) {
                    record(e.path());
                    return false;
                }
                return true;
            }
            if (e.name == ".git") return false;
            // Below the root the kind is checked first, so a node_modules that is not a directory
            // is never recorded.
            if (e.kind != EntryKind::directory) return false;
            if (e.name == "node_modules") {
                record(e.path());
                return false;
            }
            return true;
        }
        // `found` sees the path before it is moved into the list.
        void record(std::string path) {
            found(path);
            list.push_back(std::move(path));
        }
    };
    std::vector<std::string> list;
    Visitor v{list, found};
    walk(root, v, std::numeric_limits<unsigned>::max(), stop);
    return list;
}

}  // namespace sweepwell
