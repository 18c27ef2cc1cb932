#pragma once
// The three records that cross to the page, and their compact JSON forms: members in a
// fixed order, every member present, "/" and non-ASCII unescaped, u64 exact.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sweepwell {

struct ProjectInfo {
    std::string path;
    std::string name;
    std::uint64_t size = 0;
    std::string sizeFormatted;
    std::uint64_t lastModified = 0;
    std::string lastModifiedFile;
    std::string nodeModulesPath;
    // Why the folder belongs to an installed program rather than a project; none for a
    // project's own folder.
    std::optional<std::string> inUseBy;
};

struct ProjectSizeUpdate {
    std::string nodeModulesPath;
    std::uint64_t size = 0;
    std::string sizeFormatted;
    std::uint64_t sharedSize = 0;  // the part of `size` in files with more than one link
};

// Payload of "delete-progress": how the removal of one input path ended.
struct DeleteProgress {
    std::string nodeModulesPath;        // the input text, unchanged
    bool removed = true;                // false exactly when the path is reported as failed
    std::uint64_t freed = 0;            // bytes that left the disk: allocated blocks
    std::optional<std::string> reason;  // why it failed
};

struct AppConfig {
    std::optional<std::string> lastScanPath;
};

// Appends `text` (valid UTF-8) as a JSON string literal.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

std::string to_json(const ProjectInfo& p);
std::string to_json(const ProjectSizeUpdate& u);
std::string to_json(const AppConfig& c);
std::string to_json(const DeleteProgress& d);

}  // namespace sweepwell
