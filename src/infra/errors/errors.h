// Error values shared by every layer.
//
// Every operation hands back its result together with an error value; nothing is thrown across
// layers. An error value is a shared pointer to an immutable Error, nullptr meaning "no error".
// Errors are wrapped on their way up (WRAP records the calling function) and judged once, at the
// HTTP edge, after GetOriginalError has unwrapped them.
#pragma once

#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace errors {

class Error {
public:
    virtual ~Error() = default;
    // The error's text, as it is printed and logged.
    virtual std::string Text() const = 0;
    // A stable name of the error's kind, for diagnostic lines only.
    virtual std::string TypeName() const = 0;
};

using Err = std::shared_ptr<const Error>;

// A result and the error of the operation that produced it. Some operations hand back a partly
// filled value together with an error, so both members are always meaningful.
template <class T>
struct Res {
    T value{};
    Err err;
};

// Text of an error value; an absent error prints as "<nil>".
std::string Text(const Err& err);

// A plain error with a fixed text.
class TextError : public Error {
public:
    explicit TextError(std::string text, std::string type_name = "errors.errorString")
        : text_(std::move(text)), type_name_(std::move(type_name)) {}
    std::string Text() const override { return text_; }
    std::string TypeName() const override { return type_name_; }

private:
    std::string text_;
    std::string type_name_;
};

Err New(std::string text);
// printf-style text error.
Err Errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Any error that wraps another.
class ErrorWrapper : public Error {
public:
    // The innermost error that is not a wrapper.
    virtual Err GetOriginalError() const = 0;
};

class WrappedError : public ErrorWrapper {
public:
    WrappedError(Err original, std::string path, std::vector<std::string> messages)
        : originalError_(std::move(original)), path_(std::move(path)), messages_(std::move(messages)) {}
    std::string Text() const override;
    std::string TypeName() const override { return "errors.WrappedError"; }
    Err GetOriginalError() const override;
    const Err& Wrapped() const { return originalError_; }
    const std::string& Path() const { return path_; }
    const std::vector<std::string>& Messages() const { return messages_; }

private:
    Err originalError_;
    std::string path_;
    std::vector<std::string> messages_;
};

class HTTPError : public Error {
public:
    HTTPError(int status, std::string message) : Status(status), Message(std::move(message)) {}
    std::string Text() const override;
    std::string TypeName() const override { return "errors.HTTPError"; }
    int Status;
    std::string Message;
};

class ValidationError : public Error {
public:
    ValidationError() = default;
    ValidationError(std::string field, std::string message)
        : Field(std::move(field)), Message(std::move(message)) {}
    std::string Text() const override;
    std::string TypeName() const override { return "errors.ValidationError"; }
    // Appends a nested failure without nested failures of its own.
    void AddError(std::string field, std::string message);
    // JSON form: "field_name", "message", "errors", each left out when empty.
    std::string ToJSON() const;

    std::string Field;
    std::string Message;
    std::vector<ValidationError> Errors;
};

class NullArgumentError : public Error {
public:
    explicit NullArgumentError(std::string argument_name) : ArgumentName(std::move(argument_name)) {}
    std::string Text() const override { return "Parameter " + ArgumentName + " can't be null"; }
    std::string TypeName() const override { return "errors.NullArgumentError"; }
    std::string ArgumentName;
};

class ApplicationError : public Error {
public:
    ApplicationError(std::string message, std::string path)
        : Message(std::move(message)), Path(std::move(path)) {}
    std::string Text() const override { return Message; }
    std::string TypeName() const override { return "errors.ApplicationError"; }
    std::string Message;
    std::string Path;
};

class NotAuthorizedError : public Error {
public:
    explicit NotAuthorizedError(std::string message) : Message(std::move(message)) {}
    std::string Text() const override { return Message; }
    std::string TypeName() const override { return "errors.NotAuthorizedError"; }
    std::string Message;
};

std::shared_ptr<HTTPError> NewHTTPError(int status, std::string message);
std::shared_ptr<HTTPError> NewNotFoundError();
std::shared_ptr<ValidationError> NewValidationError(std::string field, std::string message);
std::shared_ptr<NullArgumentError> NewNullArgumentError(std::string argument_name);
std::shared_ptr<NotAuthorizedError> NewNotAuthorizedError(std::string message);

// Name of the operation at `where`: the last element of its namespace path, the type (when it is a
// member) and the function, joined by points ("datamysql.userRepo.GetByUUID"). Lambdas keep the
// enclosing function's name with a ".func" suffix.
std::string OperationName(const std::source_location& where);

// Wraps err with the name of the calling operation and the given notes; no error gives no error.
Err Wrap(Err err, const std::source_location& where, std::vector<std::string> messages = {});

// The innermost error that is not a wrapper (err itself when it is none).
Err GetOriginalError(const Err& err);

// The error as kind E, or nullptr.
template <class E>
const E* As(const Err& err) {
    return dynamic_cast<const E*>(err.get());
}

}  // namespace errors

// WRAP(err) or WRAP(err, "note", ...): wraps with the calling function's name.
#define WRAP(err, ...) ::errors::Wrap((err), std::source_location::current(), {__VA_ARGS__})
