/*
 * Builds error values and renders them as text or JSON. Wrap puts a WrappedError around an
 * existing error and labels it with the name that OperationName cuts out of the compiler's
 * function signature. Text() prints such a chain from the outermost wrapper inward, while
 * GetOriginalError follows it to the error at its core.
 */
#include "infra/errors/errors.h"

#include <cstdarg>
#include <cstdio>

#include "infra/textfmt/textfmt.h"

namespace errors {

std::string Text(const Err& err) { return err ? err->Text() : std::string("<nil>"); }

Err New(std::string text) { return std::make_shared<TextError>(std::move(text)); }

Err Errorf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = textfmt::VSprintf(format, args);
    va_end(args);
    return New(std::move(text));
}

// With path "a.F", notes "x" and "y" and an inner text "boom" this gives "a.F: x; y;  => boom";
// without notes, "a.F => boom". An inner wrapper adds its own path and arrow in turn.
std::string WrappedError::Text() const {
    std::string out = path_;
    if (!messages_.empty()) {
        out += ": ";
        for (const auto& m : messages_) {
            out += m;
            out += "; ";
        }
    }
    out += " => ";
    out += errors::Text(originalError_);
    return out;
}

Err WrappedError::GetOriginalError() const {
    // The recursion ends at the first error that is not an ErrorWrapper. A null original fails the
    // cast too and comes back as null.
    if (auto inner = dynamic_cast<const ErrorWrapper*>(originalError_.get())) {
        return inner->GetOriginalError();
    }
    return originalError_;
}

std::string HTTPError::Text() const { return std::to_string(Status) + " - " + Message; }

namespace {
// The part after the field name. Nested failures go through Text(), so they bring their own
// fields: message "bad" with failures a and b gives "bad", then " - a: ..." and " - b: ..." on
// lines of their own, parted by ";".
std::string messagePart(const ValidationError& e) {
    if (e.Errors.empty()) return e.Message;
    std::string out = e.Message + "\n - ";
    for (size_t i = 0; i < e.Errors.size(); ++i) {
        if (i > 0) out += ";\n - ";
        out += e.Errors[i].Text();
    }
    return out;
}
}  // namespace

std::string ValidationError::Text() const { return Field + ": " + messagePart(*this); }

void ValidationError::AddError(std::string field, std::string message) {
    Errors.emplace_back(std::move(field), std::move(message));
}

std::string ValidationError::ToJSON() const {
    std::string out = "{";
    bool first = true;
    // Puts name and value in as they stand: the name must need no escaping and the value must
    // already be JSON, which is why strings pass through JSONString first. With nothing to add the
    // result is "{}".
    auto member = [&](const char* name, const std::string& value) {
        if (!first) out += ",";
        first = false;
        out += "\"";
        out += name;
        out += "\":";
        out += value;
    };
    if (!Field.empty()) member("field_name", textfmt::JSONString(Field));
    if (!Message.empty()) member("message", textfmt::JSONString(Message));
    if (!Errors.empty()) {
        std::string list = "[";
        for (size_t i = 0; i < Errors.size(); ++i) {
            if (i > 0) list += ",";
            list += Errors[i].ToJSON();
        }
        list += "]";
        member("errors", list);
    }
    out += "}";
    return out;
}

std::shared_ptr<HTTPError> NewHTTPError(int status, std::string message) {
    return std::make_shared<HTTPError>(status, std::move(message));
}
std::shared_ptr<HTTPError> NewNotFoundError() { return NewHTTPError(404, "Not Found"); }
// Handed back as the concrete, non-const type, so a caller can still use AddError before passing
// it on as an Err, which is const.
std::shared_ptr<ValidationError> NewValidationError(std::string field, std::string message) {
    return std::make_shared<ValidationError>(std::move(field), std::move(message));
}
std::shared_ptr<NullArgumentError> NewNullArgumentError(std::string argument_name) {
    return std::make_shared<NullArgumentError>(std::move(argument_name));
}
std::shared_ptr<NotAuthorizedError> NewNotAuthorizedError(std::string message) {
    return std::make_shared<NotAuthorizedError>(std::move(message));
}

std::string OperationName(const std::source_location& where) {
    // g++ gives the whole signature: "Res<User> datamysql::userRepo::GetByUUID(const std::string&)".
    std::string sig = where.function_name();
    // Cut the parameter list: the first '(' outside template brackets after the name.
    int depth = 0;
    size_t name_end = sig.size();
    size_t name_start = 0;
    // One pass finds both ends of the name. Blanks and parentheses inside template brackets are
    // ignored, and the skip over "(anonymous namespace)" also keeps its inner blank from being
    // taken as the start of the name.
    for (size_t i = 0; i < sig.size(); ++i) {
        char c = sig[i];
        if (c == '<') ++depth;
        else if (c == '>') --depth;
        else if (c == '(' && depth == 0) {
            // "(anonymous namespace)" and "<lambda(...)>" do not end the name.
            if (sig.compare(i, 21, "(anonymous namespace)") == 0) { i += 20; continue; }
            name_end = i;
            break;
        } else if (c == ' ' && depth == 0) {
            name_start = i + 1;  // everything before the last blank is the return type
        }
    }
    std::string name = sig.substr(name_start, name_end - name_start);
    // Lambdas: "ns::type::Func()::<lambda(...)>" appears as "ns::type::Func" + suffix in g++;
    // the operator() of a lambda has the enclosing function's name in its signature.
    bool lambda = sig.find("<lambda") != std::string::npos;
    // Drop template arguments.
    std::string plain;
    depth = 0;
    for (char c : name) {
        if (c == '<') { ++depth; continue; }
        if (c == '>') { --depth; continue; }
        if (depth == 0) plain += c;
    }
    // "a::b::c::Type::Func" -> keep the last namespace, the type and the function.
    std::vector<std::string> parts;
    size_t pos = 0;
    while (true) {
        size_t next = plain.find("::", pos);
        parts.push_back(plain.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (next == std::string::npos) break;
        pos = next + 2;
    }
    std::vector<std::string> kept;
    for (auto& p : parts) {
        if (p.empty() || p == "(anonymous namespace)" || p == "{anonymous}") continue;
        kept.push_back(p);
    }
    // "a::b::c::Type::Func" has five parts, so the first two go and "c.Type.Func" is left. Shorter
    // names stay whole.
    if (kept.size() > 3) kept.erase(kept.begin(), kept.end() - 3);
    std::string out;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += ".";
        out += kept[i];
    }
    // The name was cut at the first parameter list, so "void b::T::Run()::<lambda()>" has given
    // "b.T.Run" and becomes "b.T.Run.func".
    if (lambda) out += ".func";
    return out;
}

Err Wrap(Err err, const std::source_location& where, std::vector<std::string> messages) {
    // Lets callers wrap a result without testing it first. Otherwise success would turn into a
    // non-null error whose text ends in "<nil>".
    if (!err) return nullptr;
    return std::make_shared<WrappedError>(std::move(err), OperationName(where), std::move(messages));
}

Err GetOriginalError(const Err& err) {
    if (auto w = dynamic_cast<const ErrorWrapper*>(err.get())) return w->GetOriginalError();
    return err;
}

}  // namespace errors
