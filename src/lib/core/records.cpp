/*
 * Writes the records as compact JSON, appending into one string. append_json_string does all
 * escaping. The member helpers write a quoted key, a colon, and then an escaped string, a decimal
 * number or null. Each to_json joins its members with commas in a fixed order. Keys are appended
 * raw, so they must never need escaping.
 */
#include "records.hpp"

namespace sweepwell {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    // Bytes that need no escape are copied as whole runs rather than one at a time.
    size_t run = 0;  // start of the pending unescaped run
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Only bytes below 0x20, the quote and the backslash are escaped. '/', 0x7F and every byte
        // from 0x80 up pass through, so text must already be valid UTF-8.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
    }
    // Flushes the last run, which is the whole text when nothing was escaped.
    out.append(text.substr(run));
    out.push_back('"');
}

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

namespace {
void member(std::string& out, std::string_view key, std::string_view text) {
    out.push_back('"');
    out.append(key);
    out += "\":";
    append_json_string(out, text);
}
void nullable_member(std::string& out, std::string_view key, const std::optional<std::string>& text) {
    // A present value is written as a string and an absent one as the literal null.
    if (text) return member(out, key, std::string_view(*text));
    out.push_back('"');
    out.append(key);
    out += "\":null";
}
void member(std::string& out, std::string_view key, std::uint64_t n) {
    out.push_back('"');
    out.append(key);
    out += "\":";
    // to_string writes the exact decimal of any u64, so large sizes lose no precision.
    out += std::to_string(n);
}
}  // namespace

std::string to_json(const ProjectInfo& p) {
    std::string out;
    // Only a capacity hint. The output is correct whatever the estimate.
    out.reserve(128 + p.path.size() * 2 + p.name.size() + p.lastModifiedFile.size());
    out.push_back('{');
    member(out, "path", p.path);
    out.push_back(',');
    member(out, "name", p.name);
    out.push_back(',');
    member(out, "size", p.size);
    out.push_back(',');
    member(out, "sizeFormatted", p.sizeFormatted);
    out.push_back(',');
    member(out, "lastModified", p.lastModified);
    out.push_back(',');
    member(out, "lastModifiedFile", p.lastModifiedFile);
    out.push_back(',');
    member(out, "nodeModulesPath", p.nodeModulesPath);
    out.push_back(',');
    nullable_member(out, "inUseBy", p.inUseBy);
    out.push_back('}');
    return out;
}

std::string to_json(const ProjectSizeUpdate& u) {
    std::string out;
    out.push_back('{');
    member(out, "nodeModulesPath", u.nodeModulesPath);
    out.push_back(',');
    member(out, "size", u.size);
    out.push_back(',');
    member(out, "sizeFormatted", u.sizeFormatted);
    out.push_back(',');
    member(out, "sharedSize", u.sharedSize);
    out.push_back('}');
    return out;
}

std::string to_json(const DeleteProgress& d) {
    std::string out = "{";
    member(out, "nodeModulesPath", d.nodeModulesPath);
    // One literal writes the boolean together with the commas around it.
    out += d.removed ? ",\"removed\":true," : ",\"removed\":false,";
    member(out, "freed", d.freed);
    out += ",\"reason\":";
    if (d.reason) append_json_string(out, *d.reason);
    else out += "null";
    out.push_back('}');
    return out;
}

std::string to_json(const AppConfig& c) {
    std::string out = "{";
    nullable_member(out, "lastScanPath", c.lastScanPath);
    out.push_back('}');
    return out;
}

}  // namespace sweepwell
