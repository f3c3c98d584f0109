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
    // At most six fraction digits, cut as a DATETIME(6) column would: given more, MariaDB stores the
    // value cut but raises note 1265, which the strict session turns into an error after the write.
    const int micros = c.nanosecond / 1000;
    if (micros != 0) {
        std::snprintf(buf, sizeof buf, ".%06d", micros);
        std::string frac(buf);
        while (frac.back() == '0') frac.pop_back();
        out += frac;
    }
    return out;
}

}  // namespace datamysql
