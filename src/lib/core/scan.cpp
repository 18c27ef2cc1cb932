#include "scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "file_text.hpp"
#include "in_use.hpp"
#include "scan_registry.hpp"
#include "measure.hpp"
#include "path_text.hpp"
#include "records.hpp"
#include "scan_cancel.hpp"

namespace sweepwell {
namespace {

std::string join(const std::string& folder, std::string_view name) {
    std::string p = folder;
    if (!p.empty() && p.back() != '/') p.push_back('/');
    p.append(name);
    return p;
}

}  // namespace

std::string get_project_name(const std::string& folder) {
    const std::string file = join(folder, "package.json");
    std::optional<std::string> text;
    if ((text = read_whole_file(file)) && is_valid_utf8(*text) &&
        // A byte-order mark is not JSON; the parser would otherwise skip it.
        !text->starts_with("\xEF\xBB\xBF") && !json_nests_deeper_than(*text)) {
        const auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
        if (value.is_object()) {
            const auto it = value.find("name");
            if (it != value.end() && it->is_string()) return it->get<std::string>();
        }
    }
    const std::string_view base = last_component(folder);
    if (base.empty() || base == ".") return "Unknown";
    return lossy_utf8(base);
}

std::pair<std::uint64_t, std::string> get_last_modified(const std::string& folder, const std::atomic<bool>* stop) {
    struct Visitor {
        std::uint64_t best = 0;
        bool have = false;
        std::string best_path;
        bool visit(const WalkEntry& e) {
            if (e.depth == 0) {
                const std::string_view base = last_component(e.name);
                return base != "node_modules" && base != ".git";
            }
            if (e.name == "node_modules" || e.name == ".git") return false;
            if (e.kind == EntryKind::directory) return true;
            if (e.kind != EntryKind::regular || e.name == ".DS_Store") return false;
            struct stat st;
            const std::string name(e.name);
            if (::fstatat(e.parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
            if (st.st_mtim.tv_sec < 0) return false;
            const std::uint64_t ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000u +
                                     static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000u;
            if (!have || ms >= best) {  // ties go to the file met later
                have = true;
                best = ms;
                best_path = e.path();
            }
            return false;
        }
    };
    Visitor v;
    walk(folder, v, 3, stop);
    if (!v.have) return {0, std::string()};
    std::string_view rel = v.best_path;
    if (rel.starts_with(folder)) {
        rel.remove_prefix(folder.size());
        while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    }
    return {v.best, lossy_utf8(rel)};
}

Result<void> scan_directory(Host& host, const std::string& root) {
    struct stat st;
    if (::stat(root.c_str(), &st) != 0) return std::unexpected(CommandError::path_does_not_exist());
    const ScanPriority background;
    const InUsePlaces in_use = InUsePlaces::from_system();
    const auto reported = ScanRegistry::instance().begin_scan();
    const ScanTicket ticket;
    const ScanTicket::OnThisThread mine(ticket);
    const std::atomic<bool>* stop = &ticket.flag();

    std::vector<std::string> found = find_node_modules(
        root,
        [&](const std::string& node_modules) {
            const std::string folder = parent_path(node_modules);
            ProjectInfo info;
            auto [modified, file] = get_last_modified(folder, stop);
            info.lastModified = modified;
            info.lastModifiedFile = std::move(file);
            info.path = lossy_utf8(folder);
            info.name = get_project_name(folder);
            info.nodeModulesPath = lossy_utf8(node_modules);
            if (const auto reason = in_use.reason_for(node_modules)) info.inUseBy = std::string(*reason);
            reported->add(info.nodeModulesPath, node_modules);
            if (!ticket.cancelled()) host.emit("project-found", to_json(info));
        },
        stop);
    if (!ticket.cancelled()) {
        host.emit("scan-found-complete", "null");
        measure_all(host, std::move(found), ticket);
    }
    host.emit("scan-complete", "null");
    return {};
}

}  // namespace sweepwell
