#include "common/format.h"
#include "deployment.h"
#include "engine/http/body_skipper.h"
#include "engine/http/http_request.h"
#include "engine/http/http_url.h"
#include "engine/http/response_header.h"
#include "engine/http/server_tags.h"
#include "tests/support/test_support.h"

namespace {

HttpResponseHeader HeaderWith(std::string_view lines) {
  HttpResponseHeader header;
  EXPECT_TRUE(header.Parse(AsBytes(Format("HTTP/1.1 200 OK\r\n%s\r\n\r\n", lines))));
  return header;
}

TEST(ResponseHeader, IsCompleteOnlyWithItsBlankLine) {
  const std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nbody\r\n\r\n";
  HttpResponseHeader header;
  for (size_t length = 0; length < 39; ++length) {
    EXPECT_TRUE(header.Parse(AsBytes(text).first(length)));
    EXPECT_FALSE(header.IsComplete());
  }
  EXPECT_TRUE(header.Parse(AsBytes(text)));
  EXPECT_TRUE(header.IsComplete() && header.IsHttp11());
  EXPECT_EQ(header.GetHeaderLength(), 39u);
  EXPECT_EQ(header.GetContentLength(), 10u);
}

TEST(ResponseHeader, ReadsOrRefusesTheStatusLine) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"HTTP/1.1 206 Partial 7", 206},
      {"http/1.0  404", 404},
      {"HTTP/1.0 abc", -1},
      {"HTTP/1.1", 0},
      {"HTTP/1.1 4294967496 OK", -1},
      {"HTTP/1", std::nullopt},
      {"ICY 200 OK now", std::nullopt},
      {"HTTP/1.1 200 OK\r\n: nameless", std::nullopt},
  };
  for (const auto& [line, status] : cases) {
    HttpResponseHeader header;
    const bool parsed = header.Parse(AsBytes(Format("%s\r\n\r\n", line)));
    EXPECT_EQ(parsed ? std::optional{header.GetStatusCode()} : std::nullopt, status) << line;
  }
}

TEST(ResponseHeader, TakesLengthsFromContentRangeFirst) {
  using Length = std::optional<uint64_t>;
  const struct {
    const char* lines;
    Length total;
    Length first;
    Length body;
  } cases[] = {
      {"Content-Length: 5000000000", 5000000000, {}, 5000000000},
      {"Content-Length: 100\r\nContent-Range: bytes 100-199/1000", 1000, 100, 100},
      {"Content-Length: 100\r\nContent-Range: bytes 100-199", {}, 100, 100},
      {"Content-Range: bytes */1000", 1000, {}, 1000},
      {"Content: 7\r\nContent-Length-Hint: 8", {}, {}, {}},
      {"Content-Length: 100\nServer: x", 100, {}, 100},
  };
  for (const auto& test : cases) {
    const HttpResponseHeader header = HeaderWith(test.lines);
    EXPECT_EQ(header.HasContentLength() ? header.GetContentLength() : Length{}, test.total) << test.lines;
    EXPECT_EQ(header.HasRange() ? header.GetRangeFrom() : Length{}, test.first) << test.lines;
    EXPECT_EQ(header.GetBodyLength(), test.body) << test.lines;
  }
}

TEST(ResponseHeader, FindsLinesByTheirWholeName) {
  const HttpResponseHeader header = HeaderWith(
      "set-cookie:  a  \r\nno colon\r\nSet-Cookie: b\r\nProxy-Connection-X: keep-alive\r\n"
      "Connection: keep-alive, Upgrade");
  EXPECT_EQ(header.GetValue("Set-Cookie"), "a");
  EXPECT_EQ(header.GetValues("Set-Cookie").size(), 2u);
  EXPECT_FALSE(header.HasValue("Proxy-Connection", "Keep-Alive"));
  EXPECT_TRUE(header.HasValue("Connection", "Keep-Alive"));
  EXPECT_FALSE(header.IsKeepAlive());
}

TEST(ServerTags, NameTheNetworkWithoutSeparators) {
  const std::pair<std::string, std::string> cases[] = {
      {"Powered-By-ChinaCache: x\r\nVia: v", "cc"},
      {"X-Cache: HIT from fastweb", "fw"},
      {Format("Set-Cookie: domain=%s", deployment::kVideoSiteDomain), deployment::kVideoSiteTag},
      {"X-Cache: MISS\r\nVia: 1.1 a:80 (b/2),c", "1.1 a_80 |b_2|_c"},
  };
  for (const auto& [lines, tag] : cases) EXPECT_EQ(ServerTagsOf(HeaderWith(lines)).cdn, tag);
  EXPECT_EQ(ServerTagsOf(HeaderWith("Server: web/1.2")).server, "web_1.2");
}

TEST(BodySkipper, EndsWithTheBodyHoweverItIsCut) {
  const std::pair<const char*, std::string> cases[] = {
      {"Server: x", ""},
      {"Content-Length: 5", "HTTP/"},
      {"Transfer-Encoding: chunked", "A;e=1\r\n0\r\n\r\n56789\r\n2\r\nab\r\n0\r\nTrailer: x\r\n\r\n"},
  };
  for (const auto& [lines, body] : cases) {
    const std::string stream = body + "next";
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
      BodySkipper skipper{HeaderWith(lines)};
      std::string rest{AsText(skipper.Skip(AsBytes(stream).first(cut)))};
      rest += AsText(skipper.Skip(AsBytes(stream).subspan(cut)));
      EXPECT_EQ(rest, "next") << lines << " cut at " << cut;
    }
  }
}

TEST(Request, HasItsLinesInOrder) {
  EXPECT_EQ(FormatRequest({.target = "/a", .host = "h", .range_end = 99}),
            "GET /a HTTP/1.1\r\nAccept: */*\r\nUser-Agent: Mozilla/4.0(compatible;MSIE 5.00;Windows 98)\r\nHost: h\r\n"
            "Connection: Close\r\nCache-Control: no-cache\r\n\r\n");
  EXPECT_EQ(FormatRequest({"http://h/a", "h", "Proxy-Authorization: X\r\n", "agent", "ref", 5000000000, 6000000000,
                           true, "form"}),
            "POST http://h/a HTTP/1.1\r\nProxy-Authorization: X\r\nAccept: */*\r\nUser-Agent: agent\r\nHost: h\r\n"
            "Range: bytes=5000000000-\r\nProxy-Connection: keep-alive\r\n"
            "Content-Type: multipart/form-data; boundary=---------------------------7d83e2d7a141e\r\n"
            "Content-Length: 4\r\nReferer: ref\r\nCache-Control: no-cache\r\n\r\nform");
}

TEST(Request, FormKeepsEveryByte) {
  using namespace std::string_literals;
  const NameValuePair form[] = {{"a", "b\0c"s}};
  EXPECT_EQ(FormatMultipartForm(form),
            "-----------------------------7d83e2d7a141e\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nb\0c\r\n"
            "-----------------------------7d83e2d7a141e--\r\n"s);
  EXPECT_EQ(FormatMultipartForm({}).size(), 46u);
}

std::optional<HttpUrl> Parse(const std::string& url) { return SplitUrl(DecodeUrl(url).value_or("")); }

TEST(Url, GivesHostPortAndPath) {
  const std::tuple<const char*, const char*, int, const char*> cases[] = {
      {"http://a.test", "a.test", 80, "/"},
      {"HTTP://a.test:8080/x/y.exe?k=v&l=w", "a.test", 8080, "/x/y.exe?k=v&l=w"},
      {"http://a.test/my%20file.exe", "a.test", 80, "/my%20file.exe"},
      {"http://a.test/my file.exe", "a.test", 80, "/my%20file.exe"},
      {"http://a.test/?q", "a.test", 80, "/?q"},
  };
  for (const auto& [url, host, port, path] : cases) {
    const HttpUrl parts = Parse(url).value_or(HttpUrl{});
    EXPECT_EQ(std::tie(parts.host, parts.port, parts.path), std::tie(host, port, path)) << url;
  }
  EXPECT_FALSE(SplitUrl("/relative"));
}

TEST(Url, CannotBreakTheRequestLine) {
  for (const std::string url : {"http://a.test/x%0d%0aEvil:%201", "http://a.test/x?%0D%0AEvil: 1",
                                "http://a.test/x#%250d%250a y", "http://a%0d%0ab.test/"}) {
    for (const std::optional<HttpUrl>& parts : {Parse(url), SplitUrl(url)}) {
      const std::string sent = parts ? parts->host + parts->path + parts->whole : "";
      EXPECT_EQ(sent.find_first_of(" \r\n"), sent.npos) << sent;
    }
  }
}

}  // namespace
