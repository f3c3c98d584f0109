// Rules that every repository shares: identifiers made on insert, optional values written as
// NULL, and the list reader over a result set.
//
// A repository holds only its executor (the pool or a transaction) and is made by a factory that
// repositories.cpp calls:
//
//   constexpr const char* kSelectZipcode = "SELECT a.zipcode_id, a.zipcode, (a.participating = b'1') ..."
//                                          " FROM tab_zipcode a WHERE a.zipcode = ?";
//   errors::Res<entity::Zipcode> zipcodeRepo::parseEntity(Scanner& row) {
//       entity::Zipcode z;
//       if (auto err = row.Scan({&z.ID, &z.Zipcode, &z.Participating})) return {{}, WRAP(err)};
//       return {z, nullptr};
//   }
//   auto row = conn->QueryRow(kSelectZipcode, {zipcode});   // the no-rows error shows at Scan
//   return parseEntity(row);
//   auto res = conn->Exec(kInsert, {NewUUID(), NullIfEmpty(name), active});   // res.value.LastInsertId
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "data/datamysql/rows.h"
#include "data/datamysql/sqlerrors.h"
#include "data/datamysql/value.h"
#include "infra/errors/errors.h"
#include "infra/instant/time.h"

namespace datamysql {

// A new version-4 UUID in its canonical lower-case form with hyphens (uuid::New).
std::string NewUUID();

// Optional values: NULL for the empty text, for an integer of 0 or less, for the zero time.
Value NullIfEmpty(const std::string& s);
Value NullIfNotPositive(int64_t v);
Value NullIfZero(const instant::Time& t);

// The placeholders of an IN list, one "?" per element: "?, ?, ?". An empty list gives "NULL",
// so that "x IN (NULL)" matches nothing instead of failing to parse.
std::string Placeholders(size_t n);

// The list reader: runs parseEntity on each row of a query's result, in order. A failed query
// returns its error wrapped once; a failed row ends the list, and the row reader's (already
// wrapped) error is wrapped once more; no rows give an empty list. A failure while fetching
// further rows ends the list as if the rows were exhausted. The wrapping names the calling
// function, as WRAP does.
//
//   errors::Res<std::vector<entity::Zipcode>> zipcodeRepo::parseSet(errors::Res<Rows> rows) {
//       return ReadSet<entity::Zipcode>(std::move(rows), parseEntity);
//   }
template <class T, class F>
errors::Res<std::vector<T>> ReadSet(errors::Res<Rows> rows, F&& parseEntity,
                                    std::source_location where = std::source_location::current()) {
    if (rows.err) return {{}, errors::Wrap(rows.err, where)};
    std::vector<T> out;
    while (rows.value.Next()) {
        errors::Res<T> one = parseEntity(static_cast<Scanner&>(rows.value));
        if (one.err) return {{}, errors::Wrap(one.err, where)};
        out.push_back(std::move(one.value));
    }
    return {std::move(out), nullptr};
}

}  // namespace datamysql
