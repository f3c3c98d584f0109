/*
 * Each shared error is a function-local static, built once on first use, so that comparing
 * pointers can identify it.
 */
#include "domain/domain.h"

namespace domain {

const errors::Err& ErrCacheMiss() {
    static const errors::Err miss =
        std::make_shared<errors::TextError>("cache miss: key not found", "domain.errorString");
    return miss;
}

const errors::Err& ErrNoRows() {
    static const errors::Err err = errors::New("sql: no rows in result set");
    return err;
}

bool IsNoRows(const errors::Err& err) {
    if (!err) return false;
    const errors::Err inner = errors::GetOriginalError(err);
    // The text comparison also accepts a separately built error with the same words.
    return inner == ErrNoRows() || (inner && inner->Text() == ErrNoRows()->Text());
}

const errors::Err& ErrEmailInUse() {
    static const errors::Err err = errors::NewValidationError("email", "Email is already in use");
    return err;
}

bool IsEmailInUse(const errors::Err& err) {
    // Compares identity only: another validation error with equal field and text gives false.
    return err && errors::GetOriginalError(err) == ErrEmailInUse();
}

}  // namespace domain
