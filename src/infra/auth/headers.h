// The request headers that the credential checks read, apart from any HTTP framework.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace auth {

class RequestHeaders {
public:
    virtual ~RequestHeaders() = default;
    // The first value of the header, its name matched without regard to case; empty when absent.
    virtual std::string Get(std::string_view name) const = 0;
};

// Headers held as a plain list of name and value pairs, in the order they were received.
class HeaderList : public RequestHeaders {
public:
    HeaderList() = default;
    HeaderList(std::initializer_list<std::pair<std::string, std::string>> fields) : fields_(fields) {}
    void Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
    std::string Get(std::string_view name) const override;

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace auth
