#include "common/scope_exit.h"
#include "common/text.h"
#include "engine/net/async_network.h"
#include "tests/engine/http/loopback.h"

namespace {

using enum HttpCloseReason;
using Connection = NetworkTest;

TEST_F(Connection, SaysWhyItRefusesAResponse) {
  const struct {
    std::string response;
    HttpCloseReason reason;
    int parameter;
    std::vector<int> statuses;
  } cases[] = {
      {Response(200, "Content-Encoding: deflate\r\n", "fine"), None, 0, {200}},
      {Response(404), StatusRefused, 404, {}},
      {Response(407), StatusRefused, 407, {}},
      {Response(200, "Transfer-Encoding: deflate, Chunked\r\n"), EncodedBody, 0, {200}},
      {Response(200, "Content-Encoding: GZIP\r\n"), EncodedBody, 0, {200}},
      {Response(302), NoLocation, 0, {302}},
      {Response(301, "Location: /relative\r\n"), BadUrl, 0, {301}},
      {"SSH-2.0-server\r\n\r\n", BadHeader, 0, {}},
      {"HTTP/1.1 200 OK\r\nEndless: " + std::string(64 * 1024 - 26, 'x'), BadHeader, 0, {}},
      {"HTTP/1.1 200 OK\r\nContent-Le", ClosedByServer, 0, {}},
      {"", ClosedByServer, 0, {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.response.substr(0, 60));
    const LoopbackServer server{test.response};
    HttpConnection connection;
    Request(connection, server.Url());
    const Reports reports = AwaitClose(connection);
    EXPECT_EQ(reports.reason, test.reason);
    EXPECT_EQ(connection.GetCloseParam(), test.parameter);
    EXPECT_EQ(reports.statuses, test.statuses);
    EXPECT_EQ(reports.data, test.reason == None ? "fine" : "");
  }
}

TEST_F(Connection, PutsTheBodyAtItsOffset) {
  const std::tuple<std::string, uint64_t, std::string> cases[] = {
      {Response(206, "Content-Range: bytes 4-9/10\r\n", "456789"), 4, "456789"},
      {Response(206, "Content-Range: bytes 2-9/10\r\n", "23456789"), 2, "23456789"},
      {Response(200, "", "0123456789"), 4, "456789"},
      {Response(200, "Content-Range: bytes 0-9/10\r\n", "0123456789"), 4, "456789"},
      {Response(200, "Content-Range: bytes 4-9/10\r\n", "456789"), 4, "456789"},
      {Response(200, "", "0123456789") + "surplus", 4, "456789"},
  };
  for (const auto& [response, offset, data] : cases) {
    const LoopbackServer server{response};
    HttpConnection connection;
    Request(connection, server.Url(), 4);
    const Reports reports = AwaitClose(connection);
    EXPECT_EQ(reports.first_offset, offset) << response;
    EXPECT_EQ(reports.data, data) << response;
    EXPECT_TRUE(connection.IsBodyComplete());
  }
}

// Wine holds the close event back until all data has been read; Windows does not, so the test brings its own.
TEST_F(Connection, LosesNothingWhenTheCloseOvertakesTheData) {
  const std::string body{AsText(RandomBytes(40000))};
  const LoopbackServer server{Response(200, "", body)};
  CAsyncNetwork& network = CAsyncNetwork::Instance();
  network.StartTrafficControl();
  const ScopeExit release{[&] { network.StopTrafficControl(); }};

  HttpConnection connection;
  Request(connection, server.Url());
  ASSERT_TRUE(WaitUntil([&] {
    u_long waiting = 0;
    return connection.IOCtl(FIONREAD, &waiting) && waiting > body.size() && connection.IsPausedByTrafficControl();
  }));
  network.Run([&] { static_cast<AsyncSocket&>(connection).OnClose(0); });
  EXPECT_EQ(connection.GetReceivedBytes(), 0u);

  network.StopTrafficControl();
  const Reports reports = AwaitClose(connection);
  EXPECT_EQ(reports.reason, None);
  EXPECT_TRUE(reports.data == body);
}

TEST_F(Connection, FollowsFourRedirectsButNotFive) {
  const LoopbackServer server{[&](Client& client) {
    const int left = LeadingInt(client.ReadRequest().substr(strlen("GET /")));
    const std::string location = Format("Location: %s/%d\r\n", server.Url(L""), left - 1);
    client.Write(left == 0 ? Response(200, "", "arrived") : Response(301 + left % 3, location, "moved"));
  }};
  HttpConnection connection;
  Request(connection, server.Url(L"/4"));
  const Reports reports = AwaitClose(connection);
  EXPECT_EQ(reports.connects, 1);
  EXPECT_EQ(reports.statuses, (std::vector{302, 301, 303, 302, 200}));
  EXPECT_EQ(reports.data, "arrived");
  EXPECT_EQ(connection.GetRedirectUrls().at(0), Format("%s/3", server.Url(L"")));

  connection.Reset();
  Request(connection, server.Url(L"/5"));
  EXPECT_EQ(AwaitClose(connection).reason, TooManyRedirects);

  connection.Reset();
  connection.SetFollowRedirect(false);
  Request(connection, server.Url(L"/1"));
  EXPECT_EQ(AwaitClose(connection).statuses, (std::vector{302, 302}));
  EXPECT_EQ(connection.GetCloseParam(), 302);
}

TEST_F(Connection, KeepsABodyInMemoryOnlyBelowTheCap) {
  const std::pair<std::string, HttpCloseReason> cases[] = {
      {Response(200, "", "123456789"), None},
      {Response(200, "", "1234567890"), BodyTooLarge},
      {"HTTP/1.1 200 OK\r\n\r\n1234567890", BodyTooLarge},
  };
  for (const auto& [response, reason] : cases) {
    const LoopbackServer server{response};
    HttpConnection connection;
    connection.SetMaxBodySize(10);
    Request(connection, server.Url(), 0, HttpBodyMode::InMemory);
    EXPECT_EQ(AwaitClose(connection).reason, reason) << response;
    if (reason != None) continue;
    EXPECT_EQ(AsText(connection.ReadBody(4)), "1234");
    EXPECT_EQ(AsText(connection.ReadBody(100)), "56789");
  }
}

TEST_F(Connection, TimesOutOnSilence) {
  const std::pair<std::string, HttpCloseReason> cases[] = {
      {"HTTP/1.1 200", HeaderTimeout},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\npart", BodyTimeout},
  };
  for (const auto& [start, reason] : cases) {
    const LoopbackServer server{[response = start](Client& client) {
      client.ReadRequest();
      client.Write(response);
      client.WaitForHangUp();
    }};
    HttpConnection connection;
    Request(connection, server.Url());
    if (reason == BodyTimeout) AwaitMessage(HttpMsgData);
    connection.SetTimeout(0, 0, 50);
    EXPECT_EQ(AwaitClose(connection).reason, reason);
  }
}

TEST_F(Connection, ReportsAServerThatCannotBeReached) {
  HttpConnection connection;
  Request(connection, L"http://127.0.0.1:9/");
  EXPECT_EQ(AwaitClose(connection).reason, ConnectFailed);
  EXPECT_EQ(connection.GetCloseParam(), WSAECONNREFUSED);

  connection.Reset();
  EXPECT_FALSE(connection.Init(L"no url", 0, 1, 7));
  EXPECT_EQ(AwaitClose(connection).reason, BadUrl);
}

TEST_F(Connection, PostsOnlyTheNewFormAfterReset) {
  Transcript requests;
  const LoopbackServer server{[&](Client& client) {
    requests.Add(client.ReadRequest());
    client.Write(Response(200));
  }};
  HttpConnection connection;
  for (const std::string& value : {std::string(300000, 'a'), std::string{"second"}}) {
    ASSERT_TRUE(connection.Init(server.Url(), 0, 0, 0) && connection.AsyncConnect(kLoopback));
    ASSERT_TRUE(connection.Post(std::vector<NameValuePair>{{"info", value}}));
    EXPECT_EQ(AwaitClose(connection).statuses, std::vector{200});
    const std::string request = requests.Get().back();
    EXPECT_EQ(request.size() - request.find("\r\n\r\n") - 4, 89 + 4 + value.size() + 46);
    connection.Reset();
  }
}

}  // namespace
