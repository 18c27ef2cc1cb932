/*
 * Asks the host to show a folder chooser, then blocks on the future until the FolderAnswer
 * delivers a choice.
 */
#include "folder_pick.hpp"

#include "path_text.hpp"

namespace sweepwell {

Result<std::optional<std::string>> pick_folder(Host& host) {
    std::promise<FolderAnswer::Value> promise;
    std::future<FolderAnswer::Value> future = promise.get_future();
    host.choose_folder(FolderAnswer(std::move(promise)));
    try {
        FolderAnswer::Value chosen = future.get();
        if (!chosen) return std::optional<std::string>{};
        return std::optional<std::string>{lossy_utf8(*chosen)};
    } catch (const std::future_error&) {
        return std::unexpected(CommandError::channel_closed());
    }
}

}  // namespace sweepwell
