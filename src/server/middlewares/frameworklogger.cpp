/*
 * Passes the web framework's log calls on to the program's logger: the level is translated, and
 * each JSON field is turned into a typed field in the order given. Without a logger the call does
 * nothing.
 */
#include "server/middlewares/frameworklogger.h"

#include "server/web/http.h"

namespace middlewares {

namespace {

logger::Level ToLevel(web::Level level) {
    switch (level) {
        case web::Level::Debug: return logger::Level::Debug;
        case web::Level::Info: return logger::Level::Info;
        case web::Level::Warn: return logger::Level::Warning;
        case web::Level::Error: return logger::Level::Error;
    }
    // Reached only by a value outside the four enumerators.
    return logger::Level::Info;
}

}  // namespace

void frameworkLogger::Log(web::Level level, const std::string& message, const nlohmann::ordered_json& fields) {
    if (!log_) return;
    if (fields.empty()) {
        log_->Log(ToLevel(level), message);
        return;
    }
    logger::Fields out;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const auto& v = it.value();
        // The unsigned test must stay before the integer one: is_number_integer is also true for
        // unsigned numbers, and one above INT64_MAX would not fit int64_t.
        if (v.is_string()) out.emplace_back(it.key(), v.get<std::string>());
        else if (v.is_boolean()) out.emplace_back(it.key(), v.get<bool>());
        else if (v.is_number_unsigned()) out.emplace_back(it.key(), v.get<uint64_t>());
        else if (v.is_number_integer()) out.emplace_back(it.key(), v.get<int64_t>());
        else if (v.is_number_float()) out.emplace_back(it.key(), v.get<double>());
        else if (v.is_null()) out.emplace_back(it.key(), nullptr);
        else out.emplace_back(it.key(), logger::RawJSON{web::EncodeJSON(nlohmann::json(v))});
    }
    log_->WithFields(std::move(out)).Log(ToLevel(level), message);
}

}  // namespace middlewares
