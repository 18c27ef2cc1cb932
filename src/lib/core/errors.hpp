#pragma once
// Why a command failed. Work functions return these inside std::expected; the texts the
// page sees are made here and nowhere else.

#include <expected>
#include <string>
#include <string_view>

namespace sweepwell {

class CommandError {
public:
    // invalid args `key` for command `command`: <reason>
    static CommandError invalid_args(std::string_view command, std::string_view key, std::string_view reason);
    static CommandError command_not_found(std::string_view name);
    static CommandError path_does_not_exist();
    // A folder chooser that was never shown or whose answer was dropped.
    static CommandError channel_closed();
    // An operating system error number, as "No such file or directory (os error 2)".
    static CommandError os(int err);
    // The per-user data folder cannot be found (no home folder).
    static CommandError unknown_data_folder();
    static CommandError serialize_store(std::string_view why);
    // No thread could be started to run the command.
    static CommandError no_thread(std::string_view why);
    // Anything the command did not expect.
    static CommandError internal(std::string_view why);

    const std::string& text() const { return text_; }
    bool operator==(const CommandError&) const = default;

private:
    explicit CommandError(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

template <class T>
using Result = std::expected<T, CommandError>;

}  // namespace sweepwell
