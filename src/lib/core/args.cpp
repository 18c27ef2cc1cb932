/*
 * Turns the JSON arguments of one call into typed values for the handlers, and any value that does
 * not fit into an invalid_args error whose reason names what was found and what was expected. Each
 * public reader first goes through member(), which rejects a bytes body and a missing key, then
 * checks the JSON type of what it got. read_config_arg also accepts an AppConfig written as a
 * one-element array. describe_json_value supplies the words for the found value.
 */
#include "args.hpp"

#include <charconv>

namespace sweepwell {
namespace {

using json = nlohmann::json;

CommandError wrap(std::string_view command, std::string_view key, std::string_view reason) {
    return CommandError::invalid_args(command, key, reason);
}

// Example: an integer 5 where a string was wanted gives "invalid type: integer `5`, expected a
// string".
std::string invalid_type(const json& found, std::string_view expected) {
    std::string out = "invalid type: " + describe_json_value(found) + ", expected ";
    out.append(expected);
    return out;
}

// The member named `key`, or the error for a bytes body or a missing member.
Result<const json*> member(std::string_view command, std::string_view key,
                                               const CallArgs& args) {
    // Checked first, so a binary call fails here even though its value still holds the default
    // empty object.
    if (args.bytes)
        return std::unexpected(wrap(command, key,
                                    "command " + std::string(command) + " expected a value for key " + std::string(key) +
                                        " but the IPC call used a bytes payload"));
    // A value that is not an object, such as an array or null, is reported as missing the key
    // rather than as a wrong type.
    if (args.value.is_object()) {
        const auto it = args.value.find(std::string(key));
        // The pointer points into args.value, so it is only valid while the caller's args lives.
        if (it != args.value.end()) return &*it;
    }
    return std::unexpected(wrap(command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
}

// lastScanPath from one JSON value: a string, or none for null.
std::expected<std::optional<std::string>, std::string> folder_from(const json& v) {
    // A null lastScanPath means no folder and is not an error; a number 3 fails with "invalid
    // type: integer `3`, expected a string".
    if (v.is_null()) return std::optional<std::string>{};
    if (v.is_string()) return std::optional<std::string>{v.get<std::string>()};
    return std::unexpected(invalid_type(v, "a string"));
}

}  // namespace

std::string describe_json_value(const json& v) {
    // Only booleans, numbers and strings show their value; arrays and objects are named only by
    // kind.
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case json::value_t::number_float: {
            char buf[64];
            const auto r = std::to_chars(buf, buf + sizeof buf, v.get<double>());
            std::string num(buf, r.ptr);
            // to_chars writes 2.0 as "2", so ".0" is added to give "floating point `2.0`"; texts
            // with an exponent, such as "1e+20", or with an 'n', such as "inf" and "nan", are left
            // as they are.
            if (num.find_first_of(".eEn") == std::string::npos) num += ".0";
            return "floating point `" + num + "`";
        }
        // The string is quoted by json_string, so the reason shows the text that was found.
        case json::value_t::string: return "string " + json_string(v.get_ref<const std::string&>());
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        case json::value_t::binary: return "byte array";
        case json::value_t::discarded: break;
    }
    return "value";
}

Result<std::string> read_string_arg(std::string_view command, std::string_view key,
                                                        const CallArgs& args) {
    auto m = member(command, key, args);
    if (!m) return std::unexpected(m.error());
    const json& v = **m;
    // No conversion is tried: a number 5 is rejected, not turned into "5".
    if (!v.is_string()) return std::unexpected(wrap(command, key, invalid_type(v, "a string")));
    return v.get<std::string>();
}

Result<std::vector<std::string>> read_string_list_arg(std::string_view command,
                                                                          std::string_view key,
                                                                          const CallArgs& args) {
    auto m = member(command, key, args);
    if (!m) return std::unexpected(m.error());
    const json& v = **m;
    if (!v.is_array()) return std::unexpected(wrap(command, key, invalid_type(v, "a sequence")));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const json& e : v) {
        // The first element that is not a string fails the whole list, and the reason names that
        // element: ["a", 1] gives "invalid type: integer `1`, expected a string".
        if (!e.is_string()) return std::unexpected(wrap(command, key, invalid_type(e, "a string")));
        out.push_back(e.get<std::string>());
    }
    return out;
}

Result<AppConfig> read_config_arg(std::string_view command, std::string_view key,
                                                      const CallArgs& args) {
    auto m = member(command, key, args);
    if (!m) return std::unexpected(m.error());
    const json& v = **m;
    // Holds either the folder or the reason text, so the object and array forms share the wrapping
    // at the end.
    std::expected<std::optional<std::string>, std::string> folder;  // error: the reason
    if (v.is_object()) {
        const auto it = v.find("lastScanPath");
        // An object without lastScanPath means no folder; other members are ignored.
        folder = it == v.end() ? std::optional<std::string>{} : folder_from(*it);
    } else if (v.is_array()) {
        // In the array form the single element is lastScanPath, so [] and ["a","b"] each get their
        // own length message.
        if (v.empty())
            return std::unexpected(wrap(command, key, "invalid length 0, expected struct AppConfig with 1 element"));
        if (v.size() > 1)
            return std::unexpected(
                wrap(command, key, "invalid length " + std::to_string(v.size()) + ", expected fewer elements in array"));
        folder = folder_from(v[0]);
    } else {
        return std::unexpected(wrap(command, key, invalid_type(v, "struct AppConfig")));
    }
    if (!folder) return std::unexpected(wrap(command, key, folder.error()));
    return AppConfig{std::move(*folder)};
}

}  // namespace sweepwell
