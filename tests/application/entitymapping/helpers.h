// Small helpers of the mapper tests.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "application/entitymapping/mapper.h"
#include "infra/jsoncodec/jsoncodec.h"

namespace entitymapping::testing {

// Turns values into JSON text and back, searches that text and builds fixed times for the mapper
// tests; a codec error fails the running test without stopping it.
template <class T>
std::string Json(const T& v) {
    auto [text, err] = jsoncodec::Marshal(v);
    EXPECT_EQ(err, nullptr) << errors::Text(err);
    return text;
}

// After a failed parse the caller still gets whatever v holds, which began value-initialised.
template <class T>
T Read(std::string_view json) {
    T v{};
    auto err = jsoncodec::Unmarshal(json, v);
    EXPECT_EQ(err, nullptr) << json << ": " << errors::Text(err);
    return v;
}

inline bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline instant::Time At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return instant::Time::FromCivil(y, mo, d, h, mi, s);
}

}  // namespace entitymapping::testing
