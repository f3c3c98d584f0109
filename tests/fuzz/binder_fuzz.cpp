// The body binder: the first line is the Content-Type (JSON, XML, url-encoded or multipart form),
// the rest the body. A first line of "GET" binds the rest as the query of a request without body.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "infra/jsoncodec/jsoncodec.h"
#include "server/web/binder.h"
#include "server/web/engine.h"
#include "server/web/http.h"

namespace fuzzbind {

// Turns one fuzz input into a hand-built web::Request and binds it into a Form, whose members span
// narrow and wide integers, optionals, lists, free JSON and nested Place records. The target
// splits the input, fills either the query or the headers and body, and wraps the request in a
// Context for web::Bind. The binder's verdict is dropped, so a rejected input is as good as an
// accepted one.
struct Place {
    std::string Street;
    int32_t Number = 0;
};
JSONCODEC_RECORD(Place,
    JSONCODEC_FIELD(Street, "street", Empty),
    JSONCODEC_FIELD(Number, "number", Empty));

struct Form {
    std::string Name;
    int64_t Age = 0;
    // The narrow widths put range edges within a few digits: 65536 no longer fits Port, nor 128
    // Tiny.
    uint16_t Port = 0;
    int8_t Tiny = 0;
    double Score = 0;
    bool Active = false;
    std::optional<int64_t> Limit;
    std::optional<std::string> Note;
    std::vector<std::string> Tags;
    std::vector<uint32_t> IDs;
    jsoncodec::Any Extra;
    Place Home;
    std::vector<Place> Stops;
};
JSONCODEC_RECORD(Form,
    JSONCODEC_FIELD(Name, "name", Empty),
    JSONCODEC_FIELD(Age, "age", Empty),
    JSONCODEC_FIELD(Port, "port", Empty),
    JSONCODEC_FIELD(Tiny, "tiny", Empty),
    JSONCODEC_FIELD(Score, "score", Empty),
    JSONCODEC_FIELD(Active, "active", Empty),
    JSONCODEC_FIELD(Limit, "limit", Empty),
    JSONCODEC_FIELD(Note, "note", Empty),
    JSONCODEC_FIELD(Tags, "tags", Empty),
    JSONCODEC_FIELD(IDs, "ids", Empty),
    JSONCODEC_FIELD(Extra, "extra", Empty),
    JSONCODEC_FIELD(Home, "home", Never),
    JSONCODEC_FIELD(Stops, "stops", Empty));

}  // namespace fuzzbind

FUZZ_TARGET(binder) {
    static web::Engine engine;
    // Without a line break ctype is empty and the whole input is the body, so a bare "GET" still
    // becomes a POST.
    auto [ctype, rest] = fuzz::FirstLine(fuzz::Text(data, size));
    web::Request r;
    r.rawPath = r.path = "/fuzz";
    if (ctype == "GET") {
        r.method = "GET";
        r.rawQuery = std::string(rest);
        r.contentLength = 0;
    } else {
        r.method = "POST";
        r.headers.Add("Content-Type", std::string(ctype));
        r.body = std::string(rest);
        r.contentLength = r.body.size();
    }
    web::Context c(engine, std::move(r));
    // Fresh for each input, so no earlier bind leaves values behind.
    fuzzbind::Form form;
    (void)web::Bind(c, form);
    return 0;
}
