#pragma once
// Reading the small JSON files the program keeps or looks at (package.json, config.json)
// without ever hanging on them or holding more than a few MiB for one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sweepwell {

inline constexpr std::size_t kMaxJsonFileBytes = 4u << 20;
inline constexpr std::size_t kMaxJsonDepth = 256;

// The whole content of the file at `path` when it is a regular file (after following
// links) of at most `max_bytes`; nullopt when it cannot be opened or read, is anything
// else (a FIFO, a device, a folder), or is larger. Never blocks on a FIFO or a device.
std::optional<std::string> read_whole_file(const std::string& path, std::size_t max_bytes = kMaxJsonFileBytes);

// Whether arrays and objects in the JSON text nest deeper than `limit`. Strings are
// skipped, so brackets inside them do not count. Cheap on any text.
bool json_nests_deeper_than(std::string_view text, std::size_t limit = kMaxJsonDepth);

}  // namespace sweepwell
