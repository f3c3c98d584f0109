#include "server/web/websocket.h"

#include <boost/beast/websocket.hpp>

#include "server/web/engine.h"
#include "server/web/transport.h"

namespace web {

namespace websocket = boost::beast::websocket;

namespace {

bool HasToken(const std::string& list, std::string_view token) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string_view item(list.data() + start, (comma == std::string::npos ? list.size() : comma) - start);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (EqualFold(item, token)) return true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return false;
}

bool IsHandshake(const Request& r) {
    if (r.method != "GET") return false;
    bool connectionUpgrade = false;
    for (const auto& v : r.headers.Values("Connection")) connectionUpgrade = connectionUpgrade || HasToken(v, "upgrade");
    return connectionUpgrade && HasToken(r.headers.Get("Upgrade"), "websocket");
}

}  // namespace

errors::Res<std::shared_ptr<WebsocketStream>> UpgradeWebsocket(Context& c) {
    if (!IsHandshake(c.Req())) return {nullptr, NewFrameworkError(400, "Bad Request")};
    std::any taken = c.Hijack();
    auto* conn = std::any_cast<HijackedConn>(&taken);
    if (!conn || !conn->socket) return {nullptr, errors::New("websocket: the connection cannot be taken over")};
    auto ws = std::make_shared<WebsocketStream>(std::move(*conn->socket));
    websocket::permessage_deflate pmd;
    pmd.server_enable = true;
    ws->set_option(pmd);
    boost::beast::error_code ec;
    ws->accept(*conn->request, ec);
    if (ec) {
        boost::beast::error_code ignore;
        ws->next_layer().close(ignore);
        return {nullptr, errors::New("websocket: " + ec.message())};
    }
    c.Res().status = 101;
    return {ws, nullptr};
}

}  // namespace web
