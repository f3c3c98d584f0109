/*
 * Pins down the no-rows error: the domain and storage accessors must yield equal values, and the
 * predicate must recognise it through wrapping or by its text alone.
 */
#include "domain/domain.h"

#include <gtest/gtest.h>

#include "data/datamysql/sqlerrors.h"

namespace domain {
namespace {

TEST(NoRows, TheStorageLayerHandsOutTheOneValue) { EXPECT_EQ(datamysql::ErrNoRows(), ErrNoRows()); }

TEST(NoRows, IsNoRowsLooksThroughWrappingAndMatchesTheText) {
    struct Case {
        const char* name;
        // Null is a legal input meaning no error, so the predicate must answer false for it.
        errors::Err err;
        bool want;
    };
    const Case cases[] = {
        {"none", nullptr, false},
        {"the value", ErrNoRows(), true},
        {"wrapped twice", WRAP(WRAP(ErrNoRows()), "note"), true},
        {"same text", errors::New("sql: no rows in result set"), true},
        {"same text wrapped", WRAP(errors::New("sql: no rows in result set")), true},
        {"other", errors::New("sql: database is closed"), false},
        {"other wrapped", WRAP(errors::New("Invalid token")), false},
        {"cache miss", ErrCacheMiss(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsNoRows(c.err), c.want) << c.name;
}

}  // namespace
}  // namespace domain
