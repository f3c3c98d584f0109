// Rows read from the server and the typed reading of their columns.
//
// A result is read whole before its statement is freed, so the connection is back in its pool
// before the caller looks at the first row. Scan reads the current row's columns, in order, into
// the given targets. A NULL reads as the target's empty value: the empty text, 0, false, the zero
// time (so a nullable column never fails a read, whichever statement selects it); optional
// targets read NULL as absent. A value that does not convert is an error whose text begins
// "sql: ". Defaults other than the empty value (a gender "U", say) are the statement's IFNULL.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "infra/errors/errors.h"
#include "infra/instant/time.h"

namespace datamysql {

// One column value of a fetched row.
struct Cell {
    enum class Kind { Null, Int, UInt, Double, Bytes, Time };
    Kind kind = Kind::Null;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    std::string s;      // texts, blobs, decimals and bit values as the server sends them
    instant::Time t;    // dates and times, in UTC; the all-zero date reads as the zero time

    static Cell Null() { return {}; }
    static Cell OfInt(int64_t v) { Cell c; c.kind = Kind::Int; c.i = v; return c; }
    static Cell OfUInt(uint64_t v) { Cell c; c.kind = Kind::UInt; c.u = v; return c; }
    static Cell OfDouble(double v) { Cell c; c.kind = Kind::Double; c.d = v; return c; }
    static Cell OfBytes(std::string v) { Cell c; c.kind = Kind::Bytes; c.s = std::move(v); return c; }
    static Cell OfTime(instant::Time v) { Cell c; c.kind = Kind::Time; c.t = v; return c; }
};

// Skips a column in Scan.
struct Discard {};
inline Discard discard;

// A Scan target.
using Dest = std::variant<std::string*, int64_t*, int32_t*, bool*, double*, instant::Time*,
                          std::optional<std::string>*, std::optional<int64_t>*, std::optional<int32_t>*,
                          std::optional<bool>*, std::optional<double>*, std::optional<instant::Time>*,
                          Discard*>;

// Reads one row into its targets. Both a single-row result and a result set positioned on a row
// are scanners, so a row reader serves single lookups and lists alike.
class Scanner {
public:
    virtual ~Scanner() = default;
    virtual errors::Err Scan(std::initializer_list<Dest> dests) = 0;
};

// Reads one column value into one target.
errors::Err ScanCell(const Cell& cell, Dest dest, size_t index, const std::string& column);

// The rows of a query.
class Rows : public Scanner {
public:
    Rows() = default;
    Rows(std::vector<std::string> columns, std::vector<std::vector<Cell>> rows, errors::Err fetchErr = nullptr)
        : columns_(std::move(columns)), rows_(std::move(rows)), fetchErr_(std::move(fetchErr)) {}

    // Moves to the next row; false when there is none.
    bool Next();
    errors::Err Scan(std::initializer_list<Dest> dests) override;
    // A failure while fetching the rows: the rows before it are there, the rest are not.
    const errors::Err& Err() const { return fetchErr_; }
    const std::vector<std::string>& Columns() const { return columns_; }
    size_t Size() const { return rows_.size(); }

private:
    std::vector<std::string> columns_;
    std::vector<std::vector<Cell>> rows_;
    errors::Err fetchErr_;
    size_t next_ = 0;  // index of the current row plus one; 0 before the first Next
};

// The first row of a query, or the query's error. The error shows when the row is scanned; a query
// without rows scans as ErrNoRows().
class Row : public Scanner {
public:
    Row(errors::Err err) : err_(std::move(err)) {}
    Row(Rows rows) : rows_(std::move(rows)) {}
    errors::Err Scan(std::initializer_list<Dest> dests) override;
    const errors::Err& Err() const { return err_; }

private:
    errors::Err err_;
    Rows rows_;
};

}  // namespace datamysql
