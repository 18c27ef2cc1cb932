// docs/contract.md against the code: the command table and the members the record writers
// emit, in order.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dispatch.hpp"
#include "core/records.hpp"

using namespace sweepwell;

namespace {

// If the document cannot be opened, getline fails at once and the result is empty, which
// CommandsAreTheTable reports through its first assertion.
std::vector<std::string> doc_lines() {
    std::ifstream in(SWEEPWELL_CONTRACT_DOC);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The backquoted name in table column `col` (0-based) of a row "| a | b | ...".
std::string cell_name(const std::string& row, size_t col) {
    // Skipping col+1 pipes leaves start just past the pipe that opens column col; for col 1 on "|
    // a | `b` |" two pipes are passed and the cell is " `b` ".
    size_t start = 0;
    for (size_t i = 0; i <= col; ++i) {
        start = row.find('|', start);
        if (start == std::string::npos) return "";
        ++start;
    }
    const size_t end = row.find('|', start);
    const std::string cell = row.substr(start, end - start);
    const size_t a = cell.find('`'), b = cell.find('`', a + 1);
    // Header and separator rows yield "" here, as does any cell with text before its first
    // backquote, so only rows whose cell starts with a backquoted name are taken.
    if (a == std::string::npos || b == std::string::npos || cell.find_first_not_of(' ') != a) return "";
    return cell.substr(a + 1, b - a - 1);
}

// Names in column `col` of the rows below the heading `heading`, up to the next heading.
std::vector<std::string> table_names(const std::vector<std::string>& lines, const std::string& heading, size_t col) {
    std::vector<std::string> names;
    bool in = false;
    for (const auto& l : lines) {
        // A heading must match the whole line to open the section, and the next line starting with
        // '#' of any level closes it, so only that section's table is read.
        if (l.starts_with("#")) {
            if (in) break;
            in = l == heading;
            continue;
        }
        if (in && l.starts_with("|"))
            if (auto n = cell_name(l, col); !n.empty()) names.push_back(n);
    }
    return names;
}

std::vector<std::string> member_names(const std::string& json) {
    std::vector<std::string> keys;
    // ordered_json keeps members in the order the writer emitted them; plain json would hand them
    // back sorted, and the order check would mean nothing.
    const auto parsed = nlohmann::ordered_json::parse(json);
    for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
    return keys;
}

}  // namespace

TEST(ContractDoc, CommandsAreTheTable) {
    const auto lines = doc_lines();
    ASSERT_FALSE(lines.empty()) << SWEEPWELL_CONTRACT_DOC;
    const auto names = command_names();
    // Both the set of names and their order must match the table rows.
    EXPECT_EQ(table_names(lines, "## Commands", 0), std::vector<std::string>(names.begin(), names.end()));
}

TEST(ContractDoc, RecordMembersInOrder) {
    const auto lines = doc_lines();
    // Default-built records are enough: only member names and their order are compared, never
    // values.
    const std::map<std::string, std::string> records = {
        {"ProjectInfo", to_json(ProjectInfo{})},
        {"ProjectSizeUpdate", to_json(ProjectSizeUpdate{})},
        {"AppConfig", to_json(AppConfig{})},
    };
    for (const auto& [name, json] : records)
        EXPECT_EQ(table_names(lines, "### `" + name + "`", 1), member_names(json)) << name;
}
