#pragma once
// Reading a call's arguments. A value that does not fit is a CommandError::invalid_args
// whose reason names what was found and what was expected.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch.hpp"
#include "errors.hpp"
#include "records.hpp"

namespace sweepwell {

Result<std::string> read_string_arg(std::string_view command, std::string_view key,
                                                        const CallArgs& args);
Result<std::vector<std::string>> read_string_list_arg(std::string_view command,
                                                                          std::string_view key,
                                                                          const CallArgs& args);
Result<AppConfig> read_config_arg(std::string_view command, std::string_view key,
                                                      const CallArgs& args);

// The reader's words for a value that did not fit: "integer `5`", "map", "sequence", ...
std::string describe_json_value(const nlohmann::json& value);

}  // namespace sweepwell
