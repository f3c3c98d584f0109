#include "infra/errors/errors.h"

#include <gtest/gtest.h>

#include "domain/domain.h"

namespace errors {
namespace {

struct Thing {
    Err Inner() { return WRAP(New("boom")); }
    Err Outer() { return WRAP(Inner(), "first", "second"); }
};

TEST(Errors, TextsOfEveryKind) {
    struct Row {
        Err err;
        std::string text;
    } rows[] = {
        {NewNotFoundError(), "404 - Not Found"},
        {NewHTTPError(400, "bad"), "400 - bad"},
        {NewNullArgumentError("user"), "Parameter user can't be null"},
        {NewNotAuthorizedError("nope"), "nope"},
        {std::make_shared<ApplicationError>("app", "path"), "app"},
        {NewValidationError("email", "bad"), "email: bad"},
        {domain::ErrCacheMiss(), "cache miss: key not found"},
    };
    for (const auto& r : rows) EXPECT_EQ(r.err->Text(), r.text);
}

TEST(Errors, WrapNamesTheCallerAndNests) {
    Thing t;
    Err e = t.Outer();
    EXPECT_EQ(e->Text(), "errors.Thing.Outer: first; second;  => errors.Thing.Inner => boom");
    EXPECT_EQ(GetOriginalError(e)->Text(), "boom");
    EXPECT_EQ(WRAP(nullptr, "x"), nullptr);
}

TEST(Errors, ValidationErrorNested) {
    ValidationError v("user", "invalid");
    v.AddError("name", "required");
    v.AddError("email", "bad");
    EXPECT_EQ(v.Text(), "user: invalid\n - name: required;\n - email: bad");
    EXPECT_EQ(ValidationError("f", "m").ToJSON(), R"({"field_name":"f","message":"m"})");
}

}  // namespace
}  // namespace errors
