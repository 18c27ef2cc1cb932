#pragma once
// Reading a call's arguments, with the error texts the page expects:
// invalid args `key` for command `name`: <reason>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch.hpp"
#include "records.hpp"

namespace sweepwell {

std::expected<std::string, std::string> read_string_arg(std::string_view command, std::string_view key,
                                                        const CallArgs& args);
std::expected<std::vector<std::string>, std::string> read_string_list_arg(std::string_view command,
                                                                          std::string_view key,
                                                                          const CallArgs& args);
std::expected<AppConfig, std::string> read_config_arg(std::string_view command, std::string_view key,
                                                      const CallArgs& args);

// The reader's words for a value that did not fit: "integer `5`", "map", "sequence", ...
std::string describe_json_value(const nlohmann::json& value);

}  // namespace sweepwell
