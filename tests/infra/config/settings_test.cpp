// The README's table of settings against the keys the configuration reader looks up: an operator
// must find every setting there once, and nothing there that the service does not read.
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infra/config/config.h"

namespace config {
namespace {

// One table row: the key without its backticks, the other cells in column order, and the 1-based
// README line used in failure messages.
struct Row {
    std::string key;
    std::vector<std::string> cells;  // the cells after the key's
    int line = 0;
};

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Splits a row at each unescaped '|', so "| `a` | x\|y |" gives "`a`" and "x|y". A cell is stored
// only when its closing '|' is met, so text after the last one is dropped and a row has to end
// with a '|'.
std::vector<std::string> cellsOf(const std::string& line) {
    std::vector<std::string> cells;
    std::string cur;
    for (size_t i = 1; i < line.size(); ++i) {  // past the leading '|'
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
            cur += '|';
            ++i;
        } else if (line[i] == '|') {
            cells.push_back(trim(cur));
            cur.clear();
        } else {
            cur += line[i];
        }
    }
    return cells;
}

// The rows of the table under the heading "### Settings" (up to the next heading).
std::vector<Row> settingsTable(std::string& problem) {
    std::ifstream in(std::string(SOURCE_ROOT) + "/README.md");
    if (!in) {
        problem = "README.md cannot be read";
        return {};
    }
    std::vector<Row> rows;
    std::string line;
    bool inside = false, found = false;
    for (int n = 1; std::getline(in, line); ++n) {
        // A line starting with '#' at any level ends the section, unless it is the wanted heading
        // itself.
        if (line.rfind("#", 0) == 0) {
            inside = trim(line) == "### Settings";
            found = found || inside;
            continue;
        }
        if (!inside || line.rfind("|", 0) != 0) continue;
        auto cells = cellsOf(line);
        if (cells.empty()) continue;
        const std::string& first = cells[0];
        // The size test comes first, since front() and back() need a non-empty string, and it also
        // demands at least one character between the backticks.
        if (first.size() < 3 || first.front() != '`' || first.back() != '`') continue;  // header, rule
        // "`db.host`" has 9 characters, so substr(1, 7) leaves "db.host".
        rows.push_back({first.substr(1, first.size() - 2), {cells.begin() + 1, cells.end()}, n});
    }
    // On success the caller's string is left untouched, so it must be passed in empty.
    if (!found) problem = "README.md has no heading \"### Settings\"";
    return rows;
}

TEST(SettingsTableTest, NamesEverySettingOnceAndOnlyThoseRead) {
    std::string problem;
    auto rows = settingsTable(problem);
    ASSERT_EQ(problem, "");
    ASSERT_FALSE(rows.empty());

    std::set<std::string> read;
    for (const auto& k : SettingKeys()) read.insert(k);
    // With no keys to compare against, each row would be reported as unread, so the test stops
    // here instead.
    ASSERT_FALSE(read.empty());

    std::map<std::string, int> listed;
    for (const auto& r : rows) {
        // ADD_FAILURE does not stop the test, so one run reports the faults of the whole table.
        if (listed.count(r.key))
            ADD_FAILURE() << "README.md:" << r.line << ": `" << r.key << "` is listed again (first on line "
                          << listed[r.key] << ")";
        listed[r.key] = r.line;
        if (!read.count(r.key)) ADD_FAILURE() << "README.md:" << r.line << ": `" << r.key << "` is read by nothing";
        // Setting, type, default, required, what it does.
        if (r.cells.size() != 4) {
            ADD_FAILURE() << "README.md:" << r.line << ": `" << r.key << "` has " << r.cells.size() + 1
                          << " cells, not 5";
            continue;
        }
        // The default, cells[1], is not checked and may be blank.
        EXPECT_NE(r.cells[0], "") << "README.md:" << r.line << ": `" << r.key << "` names no type";
        EXPECT_NE(r.cells[3], "") << "README.md:" << r.line << ": `" << r.key << "` says nothing of what it does";
        EXPECT_TRUE(r.cells[2] == "yes" || r.cells[2] == "no")
            << "README.md:" << r.line << ": `" << r.key << "` required is \"" << r.cells[2] << "\", not yes or no";
    }
    // The reverse direction: keys the reader looks up that no row has named.
    for (const auto& k : read)
        if (!listed.count(k)) ADD_FAILURE() << "`" << k << "` is read by the configuration but missing from README.md";
}

}  // namespace
}  // namespace config
