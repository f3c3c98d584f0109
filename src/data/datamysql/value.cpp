#include "data/datamysql/value.h"

#include <cstdio>

namespace datamysql {

std::string Value::TimeText(const instant::Time& t) {
    if (t.IsZero()) return "0000-00-00";
    instant::Civil c = t.UTC().ToCivil();
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                          c.minute, c.second);
    std::string out(buf, static_cast<size_t>(n));
    if (c.nanosecond != 0) {
        std::snprintf(buf, sizeof buf, ".%09d", c.nanosecond);
        std::string frac(buf);
        while (frac.back() == '0') frac.pop_back();
        out += frac;
    }
    return out;
}

}  // namespace datamysql
