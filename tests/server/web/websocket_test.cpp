#include "server/web/websocket.h"

#include <gtest/gtest.h>

#include <boost/beast/websocket.hpp>

#include "server/httpclient.h"

namespace {

namespace websocket = boost::beast::websocket;

TEST(Websocket, HandlerTakesTheConnectionOver) {
    web::Engine e;
    
    e.Add("GET", "/ws", [](web::Context& c) -> errors::Err {
        auto ws = web::UpgradeWebsocket(c);
        if (ws.err) return ws.err;
        // An echo of one message, on this worker.
        boost::beast::flat_buffer buf;
        ws.value->read(buf);
        ws.value->text(true);
        ws.value->write(buf.data());
        return nullptr;
    });
    testhttp::TestServer server(e);

    boost::asio::io_context ioc;
    websocket::stream<boost::asio::ip::tcp::socket> client(ioc);
    client.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), server.Port()});
    websocket::permessage_deflate pmd;
    pmd.client_enable = true;
    client.set_option(pmd);
    websocket::response_type res;
    client.handshake(res, "127.0.0.1", "/ws?id=u1");
    EXPECT_EQ(res.result_int(), 101u);
    client.write(boost::asio::buffer(std::string("hello")));
    boost::beast::flat_buffer buf;
    client.read(buf);
    EXPECT_EQ(boost::beast::buffers_to_string(buf.data()), "hello");
    boost::beast::error_code ec;
    client.close(websocket::close_code::normal, ec);

    // A plain request to the socket's route is refused and the connection goes on.
    testhttp::Client plain(server.Port());
    EXPECT_EQ(plain.Do("GET", "/ws").status, 400);
    EXPECT_EQ(plain.Do("GET", "/other").status, 404);
}

}  // namespace
