/*
 * Moves database cells into typed C++ targets and steps through a result held in memory.
 * Rows::Next advances the cursor, Rows::Scan pairs the current row's cells with the targets, and
 * ScanCell picks a converter by the target's type. The wrappers toPlain and toOptional settle NULL
 * before a converter runs. A null error means success throughout, and a failed conversion comes
 * back with its column's index and name.
 */
#include "data/datamysql/rows.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "data/datamysql/sqlerrors.h"
#include "infra/textfmt/textfmt.h"

namespace datamysql {
namespace {

std::string describe(const Cell& c) {
    switch (c.kind) {
        case Cell::Kind::Null: return "NULL";
        case Cell::Kind::Int: return "integer " + std::to_string(c.i);
        case Cell::Kind::UInt: return "integer " + std::to_string(c.u);
        case Cell::Kind::Double: return "number " + textfmt::FormatFloat(c.d);
        case Cell::Kind::Bytes: return "text " + textfmt::Quote(c.s);
        case Cell::Kind::Time: return "time " + c.t.RFC3339Nano();
    }
    return "value";
}

errors::Err convertError(const Cell& c, const char* to) {
    if (c.kind == Cell::Kind::Null) return errors::New(std::string("converting NULL to ") + to + " is unsupported");
    return errors::New("converting " + describe(c) + " to " + to + " is unsupported");
}

errors::Err toString(const Cell& c, std::string& out) {
    switch (c.kind) {
        case Cell::Kind::Bytes: out = c.s; return nullptr;
        case Cell::Kind::Int: out = std::to_string(c.i); return nullptr;
        case Cell::Kind::UInt: out = std::to_string(c.u); return nullptr;
        case Cell::Kind::Double: out = textfmt::FormatFloat(c.d); return nullptr;
        case Cell::Kind::Time: out = c.t.RFC3339Nano(); return nullptr;
        case Cell::Kind::Null: break;
    }
    return convertError(c, "string");
}

errors::Err toInt64(const Cell& c, int64_t& out) {
    switch (c.kind) {
        case Cell::Kind::Int: out = c.i; return nullptr;
        case Cell::Kind::UInt:
            // A value above 9223372036854775807 is refused here, because the cast would otherwise
            // turn it into a different, negative number.
            if (c.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) break;
            out = static_cast<int64_t>(c.u);
            return nullptr;
        case Cell::Kind::Bytes: {
            int64_t v = 0;
            const char* end = c.s.data() + c.s.size();
            auto [p, ec] = std::from_chars(c.s.data(), end, v);
            // The whole text must be one decimal integer: "12a" leaves p short of the end, and "
            // 12" or "+12" fails at once, as from_chars skips no spaces and takes no plus sign.
            // Parsing into v leaves out untouched on failure.
            if (ec != std::errc() || p != end || c.s.empty()) break;
            out = v;
            return nullptr;
        }
        default: break;
    }
    return convertError(c, "int64");
}

errors::Err toInt32(const Cell& c, int32_t& out) {
    int64_t v = 0;
    // Goes through toInt64 so both widths accept the same forms, then checks the range before
    // narrowing: 2147483648 passes the first step and fails here. The error names int32 in either
    // case.
    if (toInt64(c, v) || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        return convertError(c, "int32");
    }
    out = static_cast<int32_t>(v);
    return nullptr;
}

// Only 0 and 1 (or their text forms) are truth values; a raw BIT byte is not.
errors::Err toBool(const Cell& c, bool& out) {
    if (c.kind == Cell::Kind::Int && (c.i == 0 || c.i == 1)) { out = c.i == 1; return nullptr; }
    if (c.kind == Cell::Kind::UInt && c.u <= 1) { out = c.u == 1; return nullptr; }
    // The match is exact, so "tRUE", "yes" or "1 " is an error rather than false.
    if (c.kind == Cell::Kind::Bytes) {
        static const char* const kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
        static const char* const kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
        for (const char* t : kTrue) if (c.s == t) { out = true; return nullptr; }
        for (const char* f : kFalse) if (c.s == f) { out = false; return nullptr; }
    }
    return convertError(c, "bool");
}

errors::Err toDouble(const Cell& c, double& out) {
    switch (c.kind) {
        case Cell::Kind::Double: out = c.d; return nullptr;
        case Cell::Kind::Int: out = static_cast<double>(c.i); return nullptr;
        case Cell::Kind::UInt: out = static_cast<double>(c.u); return nullptr;
        case Cell::Kind::Bytes: {
            if (c.s.empty()) break;
            char* end = nullptr;
            // strtod sets errno on a range error but doesn't clear it on success, so an old ERANGE
            // would make a good number fail below.
            errno = 0;
            double v = std::strtod(c.s.c_str(), &end);
            // Text left over after the number, as in "1.5x", is refused, and so is "1e999", which
            // overflows. Leading spaces do pass, unlike in toInt64, because strtod skips them.
            if (end != c.s.c_str() + c.s.size() || errno == ERANGE) break;
            out = v;
            return nullptr;
        }
        default: break;
    }
    return convertError(c, "double");
}

// Text is not parsed as a time: only a cell that already holds one is accepted.
errors::Err toTime(const Cell& c, instant::Time& out) {
    if (c.kind == Cell::Kind::Time) { out = c.t; return nullptr; }
    return convertError(c, "time");
}

// NULL empties the optional, which keeps it distinct from a stored zero or empty text. The value
// is converted into a local first, so a failed conversion leaves the target as it was.
template <class T, class F>
errors::Err toOptional(const Cell& c, std::optional<T>& out, F convert) {
    if (c.kind == Cell::Kind::Null) { out.reset(); return nullptr; }
    T v{};
    if (auto err = convert(c, v)) return err;
    out = std::move(v);
    return nullptr;
}

// A plain target: NULL gives the type's empty value.
template <class T, class F>
errors::Err toPlain(const Cell& c, T& out, F convert) {
    if (c.kind == Cell::Kind::Null) { out = T{}; return nullptr; }
    return convert(c, out);
}

}  // namespace

// The visitor is instantiated for each pointer type that Dest can hold, and the constexpr chain
// selects the converter at compile time. A discard target accepts every cell, NULL included. An
// integer 2 read into a bool at index 3 gives "sql: Scan error on column index 3", then the column
// name and "converting integer 2 to bool is unsupported".
errors::Err ScanCell(const Cell& cell, Dest dest, size_t index, const std::string& column) {
    errors::Err err = std::visit(
        [&](auto* p) -> errors::Err {
            using P = std::remove_pointer_t<decltype(p)>;
            if constexpr (std::is_same_v<P, std::string>) return toPlain(cell, *p, toString);
            else if constexpr (std::is_same_v<P, int64_t>) return toPlain(cell, *p, toInt64);
            else if constexpr (std::is_same_v<P, int32_t>) return toPlain(cell, *p, toInt32);
            else if constexpr (std::is_same_v<P, bool>) return toPlain(cell, *p, toBool);
            else if constexpr (std::is_same_v<P, double>) return toPlain(cell, *p, toDouble);
            else if constexpr (std::is_same_v<P, instant::Time>) return toPlain(cell, *p, toTime);
            else if constexpr (std::is_same_v<P, std::optional<std::string>>) return toOptional(cell, *p, toString);
            else if constexpr (std::is_same_v<P, std::optional<int64_t>>) return toOptional(cell, *p, toInt64);
            else if constexpr (std::is_same_v<P, std::optional<int32_t>>) return toOptional(cell, *p, toInt32);
            else if constexpr (std::is_same_v<P, std::optional<bool>>) return toOptional(cell, *p, toBool);
            else if constexpr (std::is_same_v<P, std::optional<double>>) return toOptional(cell, *p, toDouble);
            else if constexpr (std::is_same_v<P, std::optional<instant::Time>>) return toOptional(cell, *p, toTime);
            else return nullptr;  // Discard
        },
        dest);
    if (!err) return nullptr;
    return errors::New("sql: Scan error on column index " + std::to_string(index) + ", name " +
                       textfmt::Quote(column) + ": " + err->Text());
}

// next_ is the current row's index plus one, with 0 meaning not started. With two rows the calls
// leave it at 1, 2 and 3, returning true, true and false; further calls stay at 3, so the cursor
// can't run on.
bool Rows::Next() {
    if (next_ > rows_.size()) return false;
    ++next_;
    return next_ <= rows_.size();
}

errors::Err Rows::Scan(std::initializer_list<Dest> dests) {
    // Covers both ends: before the first Next, and after Next has returned false.
    if (next_ == 0 || next_ > rows_.size()) return errors::New("sql: Scan called without calling Next");
    const auto& row = rows_[next_ - 1];
    // Checked before any conversion, so a wrong number of targets writes to none of them.
    if (dests.size() != row.size()) {
        return errors::New("sql: expected " + std::to_string(row.size()) + " destination arguments in Scan, not " +
                           std::to_string(dests.size()));
    }
    size_t i = 0;
    for (const Dest& d : dests) {
        // The first failure ends the scan, and targets to its left already hold this row's values.
        // Callers should use none of them after an error.
        if (auto err = ScanCell(row[i], d, i, i < columns_.size() ? columns_[i] : std::string())) return err;
        ++i;
    }
    return nullptr;
}

// Reads a single row and ignores any after it. Each call advances the cursor, so a second call on
// a one-row result reports no rows.
errors::Err Row::Scan(std::initializer_list<Dest> dests) {
    if (err_) return err_;
    if (!rows_.Next()) {
        // The result's own error goes first, so that a failed read is not mistaken for a row that
        // doesn't exist.
        if (rows_.Err()) return rows_.Err();
        return ErrNoRows();
    }
    return rows_.Scan(dests);
}

}  // namespace datamysql
