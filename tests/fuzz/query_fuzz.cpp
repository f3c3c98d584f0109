// The query parser and its unescaping, as the context and the binder use them.
#include <string>

#include "fuzz/fuzz.h"
#include "server/web/http.h"

FUZZ_TARGET(query) {
    std::string_view text = fuzz::Text(data, size);
    (void)web::ParseQuery(text);
    std::string out;
    (void)web::UnescapeQuery(text, out);
    return 0;
}
