/*
 * Builds the fixed error texts behind CommandError. Each factory formats one message, and the
 * private constructor means no other text can be made. Example: invalid_args("scan_directory",
 * "path", "x") gives "invalid args `path` for command `scan_directory`: x".
 */
#include "errors.hpp"

#include <cstring>

namespace sweepwell {

CommandError CommandError::invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
    std::string out = "invalid args `";
    out.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return CommandError(std::move(out));
}

CommandError CommandError::command_not_found(std::string_view name) {
    return CommandError("Command " + std::string(name) + " not found");
}

CommandError CommandError::path_does_not_exist() { return CommandError("Path does not exist"); }

CommandError CommandError::channel_closed() { return CommandError("receiving on a closed channel"); }

CommandError CommandError::os(int err) {
    return CommandError(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

CommandError CommandError::unknown_data_folder() { return CommandError("unknown path"); }

CommandError CommandError::serialize_store(std::string_view why) {
    return CommandError("Failed to serialize store. " + std::string(why));
}

CommandError CommandError::no_thread(std::string_view why) {
    return CommandError("could not start the command: " + std::string(why));
}

// The text of the caught exception is passed on unchanged, with no prefix.
CommandError CommandError::internal(std::string_view why) { return CommandError(std::string(why)); }

}  // namespace sweepwell
