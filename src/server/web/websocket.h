// Websocket upgrade of a request: the handler takes the connection over from the transport and
// answers the handshake through Beast's websocket stream. The stream's operations then run on
// the transport's I/O threads.
#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "infra/errors/errors.h"
#include "server/web/http.h"

namespace web {

using WebsocketStream = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

// Checks the handshake, answers it (offering per-message compression) and returns the open
// stream. A request that is no websocket handshake gives the framework error 400 "Bad Request"
// and the connection stays with the transport. After a failed answer the connection is closed.
errors::Res<std::shared_ptr<WebsocketStream>> UpgradeWebsocket(Context& c);

}  // namespace web
