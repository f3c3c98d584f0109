// The frame's logger, writing through the program logger.
#pragma once

#include <memory>

#include "infra/logger/logger.h"
#include "server/web/engine.h"

namespace middlewares {

class frameworkLogger : public web::Logger {
public:
    explicit frameworkLogger(std::shared_ptr<logger::Logger> log) : log_(std::move(log)) {}
    using web::Logger::Log;
    // Each field becomes a field of the line; objects and lists are written as JSON.
    void Log(web::Level level, const std::string& message, const nlohmann::ordered_json& fields) override;

private:
    std::shared_ptr<logger::Logger> log_;
};

}  // namespace middlewares
